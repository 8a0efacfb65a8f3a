#pragma once
// Where a batch reads its inputs and puts its outputs: the interface a converter reads through.
// The disk store (batch/disk_store.h) is the real one; tests, fuzzers and the dry run put their
// own in its place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_buffer.h"
#include "core/output.h"
#include "platform/platform.h"

namespace velmora {

class FileStore {
 public:
  virtual ~FileStore() = default;
  // The whole content of the file; throws Failure naming the path when it cannot.
  virtual std::string ReadFile(const std::string& path) = 0;
  // The same, in a buffer the converter may change in place, on at most threads (0: one per CPU).
  // A store that holds its files as strings need not give more than ReadFile; the disk store
  // reads big files without a copy.
  virtual ByteBuffer ReadBuffer(const std::string& path, unsigned threads) {
    (void)threads;
    return ByteBuffer(ReadFile(path));
  }
  // Whether path is an existing regular file (a directory does not count).
  virtual bool IsFile(const std::string& path) = 0;
  // The names of the regular files in folder (links to one included), from one look at it; false
  // when the store cannot list it so (the default): then IsFile answers for each name.
  virtual bool ListFileNames(const std::string& folder, std::vector<std::string>* names) {
    (void)folder;
    (void)names;
    return false;
  }
  // Writes output as the whole new content of path, replacing what is there: true. False when
  // the file output is made from changed meanwhile (Output::Produce), leaving path as it was.
  // Throws Failure naming the path on failure (or what output throws while it is produced),
  // leaving the old content and no stray file. Where files have permission bits, the new file
  // takes source's (none given: the system's default).
  virtual bool WriteOutput(const std::string& path, const Output& output,
                           const std::string& source) = 0;
  // WriteOutput of bytes the caller keeps until it returns, with no source.
  void ReplaceFile(const std::string& path, std::string_view bytes);
  // The file at path mapped for reading, for a converter that reads a big file in place; null when
  // the store has none to give (the default) or the file is not worth it: it is read then.
  virtual std::shared_ptr<const platform::MappedFile> MapFile(const std::string& path) {
    (void)path;
    return nullptr;
  }
  // Copies from to a new file to; never overwrites and never throws. True when copied. Only a
  // regular file is copied, not one reached through a link.
  virtual bool CopyNewFile(const std::string& from, const std::string& to) = 0;

  // For a batch that reads files ahead of their turn: whether ReadFile and StampOf may be called
  // from several threads at once, also while one other thread writes; and the stamp of the file
  // at path as it is now (empty when there is none), which tells whether a file read earlier is
  // still the same. A store that cannot tell (the default) is only ever read in turn.
  virtual bool ReadsAhead() const { return false; }
  virtual std::optional<platform::FileStamp> StampOf(const std::string& path);
  // When the regular file at path was last modified (nanoseconds since the epoch), or nothing
  // when there is no such file or the store cannot tell.
  virtual std::optional<int64_t> ModifiedTime(const std::string& path);
  // The same text for every spelling of one existing file or folder; empty when nothing is
  // there. A store that knows each file under one spelling only gives the path back.
  virtual std::string SameFileKey(const std::string& path) { return path; }
};

// A store that hands every call on to another; a store that adds to some steps derives from it
// and overrides only those.
class ForwardingFileStore : public FileStore {
 public:
  explicit ForwardingFileStore(FileStore& inner) : inner_(inner) {}
  std::string ReadFile(const std::string& path) override { return inner_.ReadFile(path); }
  ByteBuffer ReadBuffer(const std::string& path, unsigned threads) override {
    return inner_.ReadBuffer(path, threads);
  }
  bool IsFile(const std::string& path) override { return inner_.IsFile(path); }
  bool ListFileNames(const std::string& folder, std::vector<std::string>* names) override {
    return inner_.ListFileNames(folder, names);
  }
  bool WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override {
    return inner_.WriteOutput(path, output, source);
  }
  std::shared_ptr<const platform::MappedFile> MapFile(const std::string& path) override {
    return inner_.MapFile(path);
  }
  bool CopyNewFile(const std::string& from, const std::string& to) override {
    return inner_.CopyNewFile(from, to);
  }
  std::optional<int64_t> ModifiedTime(const std::string& path) override {
    return inner_.ModifiedTime(path);
  }
  std::string SameFileKey(const std::string& path) override { return inner_.SameFileKey(path); }
  bool ReadsAhead() const override { return inner_.ReadsAhead(); }
  std::optional<platform::FileStamp> StampOf(const std::string& path) override {
    return inner_.StampOf(path);
  }

 private:
  FileStore& inner_;
};

}  // namespace velmora
