#pragma once
// A regular file mapped into memory for reading, and copying out of it safely.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/result.h"

namespace velmora::platform {

// A regular file mapped read-only into memory, as it was when mapped: its bytes are read from the
// file itself, so a file cut short under the mapping makes reading past its new end fault. Read it
// only through CopyFromMapping. Unmapped when the last reference goes.
class MappedFile {
 public:
  MappedFile(const char* data, std::size_t size, const std::string& path, const FileStamp& stamp)
      : data_(data), size_(size), path_(path), stamp_(stamp) {}
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // Whether the file at path still has the stamp it had when mapped: nothing wrote to it since
  // (and the mapping shows what it showed then).
  bool Unchanged() const;

 private:
  const char* data_;
  std::size_t size_;
  std::string path_;
  FileStamp stamp_;
};

// The regular file at path mapped for reading when it is at least min_size bytes long. Fails when
// it is smaller, is no regular file, or cannot be opened or mapped: the caller then reads it as
// usual, which says what is wrong. Never null.
Result<std::shared_ptr<const MappedFile>> MapFile(const std::string& path, std::size_t min_size);

// Copies n bytes from src, inside a MappedFile, to dst. False when the file was cut short under
// the mapping and a byte asked for is gone (then dst holds an unspecified part of them); any other
// fault, and any fault outside such a copy, ends the process as it would without this function.
bool CopyFromMapping(void* dst, const void* src, std::size_t n);

}  // namespace velmora::platform
