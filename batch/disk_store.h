#pragma once
// The real file system as a batch's store, and reading a file whole into a buffer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_buffer.h"
#include "core/file_store.h"

namespace velmora {

// The real file system. Outputs and side-file copies become visible under their names only when
// whole (see platform::WriteFileWhole); a copy never replaces anything, and an output and its
// copies take the permission bits of their sources.
class DiskFileStore : public FileStore {
 public:
  // From this size on a regular file is mapped for reading rather than read.
  static constexpr std::size_t kMapFrom = std::size_t{8} << 20;

  std::string ReadFile(const std::string& path) override;
  ByteBuffer ReadBuffer(const std::string& path, ThreadShare threads) override;
  bool IsFile(const std::string& path) override;
  bool ListFileNames(const std::string& folder, std::vector<std::string>* names) override;
  // An output in pieces is streamed into the file on its way to path.
  bool WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override;
  std::shared_ptr<const platform::MappedFile> MapFile(const std::string& path) override;
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override;
  // The output and the copies are made whole first and given their names in one step, which an
  // interrupt does not cut: it comes before it, and none of them is left, or after it.
  bool WriteMap(const std::string& path, const Output& output, const std::string& source,
                std::vector<SideCopy>& copies, const Published& published = {}) override;
  CopyOutcome Copyable(const std::string& from) override;
  bool Exists(const std::string& path) override;
  bool ReadsAhead() const override { return true; }
  std::optional<platform::FileStamp> StampOf(const std::string& path) override;
  std::optional<int64_t> ModifiedTime(const std::string& path) override;
  std::string SameFileKey(const std::string& path) override;

  // Maps files from size bytes on instead (tests use small files).
  void MapFilesFrom(std::size_t size) { map_from_ = size; }
  // What WriteMap runs in its naming step, with interrupts held off, before the files are named,
  // and after once the step is over (tests aim signals at the step and at what follows it so).
  void PauseAroundNaming(std::function<void()> before, std::function<void()> after) {
    pause_before_ = std::move(before);
    pause_after_ = std::move(after);
  }

 private:
  // The first write into a folder removes the temporary files of ours there that nobody holds
  // (platform::RemoveAbandonedTemporaries): those of outputs and copies (converted names) and of
  // the file being written. Once for each folder written into.
  void RemoveAbandonedTemporaries(const std::string& path);

  std::size_t map_from_ = kMapFrom;
  std::function<void()> pause_before_, pause_after_;
  std::mutex folders_mutex_;
  std::set<std::string> folders_written_;
};

// The regular file at path read whole into a buffer that may be changed in place: a big file into
// memory from AllocateBig, with no zero-filling before the read, its pages faulted in on at most
// threads (0: one per CPU). Throws Failure naming the path when it cannot be read.
ByteBuffer ReadFileBuffer(const std::string& path, ThreadShare threads = ThreadShare());

// The name of a temporary file beside path: same directory, a leading dot, a random suffix.
std::string TemporaryNameFor(const std::string& path);
// The file name a temporary file's name (as TemporaryNameFor makes it, without the folder) stands
// for; empty when name is no such name.
std::string TemporaryTarget(const std::string& name);

}  // namespace velmora
