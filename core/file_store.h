#pragma once
// Where a batch reads its inputs and puts its outputs. The disk store is the real one; tests,
// fuzzers and the dry run put their own in its place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_buffer.h"
#include "core/explanation.h"
#include "core/output.h"
#include "core/platform.h"

namespace velmora {

// What became of a side file's copy: copied; kept (something is at the target already, and it is
// never replaced); not copied (reason says why: the side file may not be read, or is a link); or
// absent (nothing is there to copy).
struct CopyOutcome {
  SideFileResult result = SideFileResult::Copied;
  std::string reason;
};
// The same from what the system's copy said.
CopyOutcome CopyOutcomeOf(platform::CopyResult result);

// A side file's copy that a map's save asks for, and what became of it.
struct SideCopy {
  std::string from;
  std::string to;
  CopyOutcome outcome;
};

// Hears the paths a map's save gave names to, the moment it gave them: the output, then the
// copies made.
using Published = std::function<void(const std::vector<std::string>& paths)>;

class FileStore {
 public:
  virtual ~FileStore() = default;
  // The whole content of the file; throws Failure naming the path when it cannot.
  virtual std::string ReadFile(const std::string& path) = 0;
  // The same, in a buffer the converter may change in place. A store that holds its files as
  // strings need not give more than ReadFile; the disk store reads big files without a copy.
  virtual ByteBuffer ReadBuffer(const std::string& path) { return ByteBuffer(ReadFile(path)); }
  // Whether path is an existing regular file (a directory does not count).
  virtual bool IsFile(const std::string& path) = 0;
  // The names of the regular files in folder (links to one included), from one look at it; false
  // when the store cannot list it so (the default): then IsFile answers for each name.
  virtual bool ListFileNames(const std::string& folder, std::vector<std::string>* names) {
    (void)folder;
    (void)names;
    return false;
  }
  // Writes output as the whole new content of path, replacing what is there; throws Failure
  // naming the path on failure (or what output throws while it is produced), leaving the old
  // content and no stray file. Where files have permission bits, the new file takes source's
  // (none given: the system's default).
  virtual void WriteOutput(const std::string& path, const Output& output,
                           const std::string& source) = 0;
  // WriteOutput of bytes the caller keeps until it returns, with no source.
  void ReplaceFile(const std::string& path, std::string_view bytes);
  // The file at path mapped for reading, for a converter that reads a big file in place; null when
  // the store has none to give (the default) or the file is not worth it: it is read then.
  virtual std::shared_ptr<const platform::MappedFile> MapFile(const std::string& path) {
    (void)path;
    return nullptr;
  }
  // Copies from to a new file to, never replacing anything there; only a regular file itself is
  // copied, not one reached through a link. What became of it (see CopyOutcome); a copy that
  // cannot be made for any other reason (no space, no descriptors, an I/O error) throws Failure
  // naming the file, with nothing left at to.
  virtual CopyOutcome CopyNewFile(const std::string& from, const std::string& to) = 0;
  // A map's save: output written at path as WriteOutput writes it and each of copies made as
  // CopyNewFile makes it (its outcome set), and published, the moment they all have their names,
  // hears which. A store that can makes them all first and names them together, so that a
  // failure of any leaves none of them (the disk); the default writes and then copies.
  virtual void WriteMap(const std::string& path, const Output& output, const std::string& source,
                        std::vector<SideCopy>& copies, const Published& published = {});
  // What CopyNewFile would make of from with nothing at the target (the default: copied when it
  // is a file, else absent).
  virtual CopyOutcome Copyable(const std::string& from);
  // Whether anything at all is at path: a file, a folder, a link (the default: a file).
  virtual bool Exists(const std::string& path) { return IsFile(path); }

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
  ByteBuffer ReadBuffer(const std::string& path) override { return inner_.ReadBuffer(path); }
  bool IsFile(const std::string& path) override { return inner_.IsFile(path); }
  bool ListFileNames(const std::string& folder, std::vector<std::string>* names) override {
    return inner_.ListFileNames(folder, names);
  }
  void WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override {
    inner_.WriteOutput(path, output, source);
  }
  std::shared_ptr<const platform::MappedFile> MapFile(const std::string& path) override {
    return inner_.MapFile(path);
  }
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override {
    return inner_.CopyNewFile(from, to);
  }
  void WriteMap(const std::string& path, const Output& output, const std::string& source,
                std::vector<SideCopy>& copies, const Published& published = {}) override {
    inner_.WriteMap(path, output, source, copies, published);
  }
  CopyOutcome Copyable(const std::string& from) override { return inner_.Copyable(from); }
  bool Exists(const std::string& path) override { return inner_.Exists(path); }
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

// The real file system. Outputs and side-file copies become visible under their names only when
// whole (see platform::WriteFileWhole); a copy never replaces anything, and an output and its
// copies take the permission bits of their sources.
class DiskFileStore : public FileStore {
 public:
  // From this size on a regular file is mapped for reading rather than read.
  static constexpr std::size_t kMapFrom = std::size_t{8} << 20;

  std::string ReadFile(const std::string& path) override;
  ByteBuffer ReadBuffer(const std::string& path) override;
  bool IsFile(const std::string& path) override;
  bool ListFileNames(const std::string& folder, std::vector<std::string>* names) override;
  // An output in pieces is streamed into the file on its way to path.
  void WriteOutput(const std::string& path, const Output& output,
                   const std::string& source) override;
  std::shared_ptr<const platform::MappedFile> MapFile(const std::string& path) override;
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override;
  // The output and the copies are made whole first and given their names in one step, which an
  // interrupt does not cut: it comes before it, and none of them is left, or after it.
  void WriteMap(const std::string& path, const Output& output, const std::string& source,
                std::vector<SideCopy>& copies, const Published& published = {}) override;
  CopyOutcome Copyable(const std::string& from) override;
  bool Exists(const std::string& path) override;
  bool ReadsAhead() const override { return true; }
  std::optional<platform::FileStamp> StampOf(const std::string& path) override;
  std::optional<int64_t> ModifiedTime(const std::string& path) override;
  std::string SameFileKey(const std::string& path) override;

  // Maps files from size bytes on instead (tests use small files).
  void MapFilesFrom(std::size_t size) { map_from_ = size; }
  // The first write into a folder removes the temporary files of ours there that nobody holds
  // (platform::RemoveAbandonedTemporaries): those of outputs and copies ("KW_" names) and of the
  // file being written. with interrupts held off,
  // before they are named, and after once the step is over (tests aim signals at the step and at
  // what follows it so).
  void PauseAroundNaming(std::function<void()> before, std::function<void()> after) {
    pause_before_ = std::move(before);
    pause_after_ = std::move(after);
  }

 private:
  // Once for each folder written into.
  void RemoveAbandonedTemporaries(const std::string& path);

  std::size_t map_from_ = kMapFrom;
  std::function<void()> pause_before_, pause_after_;
  std::mutex folders_mutex_;
  std::set<std::string> folders_written_;
};

// The name of a temporary file beside path: same directory, a leading dot, a random suffix.
std::string TemporaryNameFor(const std::string& path);
// The file name a temporary file's name (as TemporaryNameFor makes it, without the folder) stands
// for; empty when name is no such name.
std::string TemporaryTarget(const std::string& name);

}  // namespace velmora
