#pragma once
// Where a batch reads its inputs and puts its outputs. The disk store is the real one; tests,
// fuzzers and the dry run put their own in its place.

#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace velmora {

class FileStore {
 public:
  virtual ~FileStore() = default;
  // The whole content of the file; throws Failure naming the path when it cannot.
  virtual std::string ReadFile(const std::string& path) = 0;
  // Whether path is an existing regular file (a directory does not count).
  virtual bool IsFile(const std::string& path) = 0;
  // Writes bytes as the whole new content of path, replacing what is there; throws
  // Failure naming the path on failure, leaving the old content and no stray file.
  virtual void ReplaceFile(const std::string& path, std::string_view bytes) = 0;
  // Copies from to a new file to; never overwrites and never throws. True when copied.
  virtual bool CopyNewFile(const std::string& from, const std::string& to) = 0;

  // For a batch that reads files ahead of their turn: whether ReadFile and StampOf may be called
  // from several threads at once, also while one other thread writes; and the stamp of the file
  // at path as it is now (empty when there is none), which tells whether a file read earlier is
  // still the same. A store that cannot tell (the default) is only ever read in turn.
  virtual bool ReadsAhead() const { return false; }
  virtual std::optional<platform::FileStamp> StampOf(const std::string& path);
};

// The real file system. Outputs are written to a temporary file beside the target and renamed
// into place, so no half-written output is ever seen; side-file copies create their target
// exclusively.
class DiskFileStore : public FileStore {
 public:
  std::string ReadFile(const std::string& path) override;
  bool IsFile(const std::string& path) override;
  void ReplaceFile(const std::string& path, std::string_view bytes) override;
  bool CopyNewFile(const std::string& from, const std::string& to) override;
  bool ReadsAhead() const override { return true; }
  std::optional<platform::FileStamp> StampOf(const std::string& path) override;
};

// The name of a temporary file beside path: same directory, a leading dot, a random suffix.
std::string TemporaryNameFor(const std::string& path);

}  // namespace velmora
