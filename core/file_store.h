#pragma once
// Where a batch reads its inputs and puts its outputs: the interface a converter reads through.
// The disk store (batch/disk_store.h) is the real one; tests, fuzzers and the dry run put their
// own in its place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_buffer.h"
#include "core/explanation.h"
#include "core/output.h"
#include "platform/platform.h"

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
  // The same, in a buffer the converter may change in place, on threads' share.
  // A store that holds its files as strings need not give more than ReadFile; the disk store
  // reads big files without a copy.
  virtual ByteBuffer ReadBuffer(const std::string& path, ThreadShare threads) {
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
  // Copies from to a new file to, never replacing anything there; only a regular file itself is
  // copied, not one reached through a link. What became of it (see CopyOutcome); a copy that
  // cannot be made for any other reason (no space, no descriptors, an I/O error) throws Failure
  // naming the file, with nothing left at to.
  virtual CopyOutcome CopyNewFile(const std::string& from, const std::string& to) = 0;
  // A map's save: output written at path as WriteOutput writes it and each of copies made as
  // CopyNewFile makes it (its outcome set), and published, the moment they all have their names,
  // hears which. A store that can makes them all first and names them together, so that a
  // failure of any leaves none of them (the disk); the default writes and then copies. False, as
  // WriteOutput's, when the file output is made from changed meanwhile: nothing is made then.
  virtual bool WriteMap(const std::string& path, const Output& output, const std::string& source,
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
  ByteBuffer ReadBuffer(const std::string& path, ThreadShare threads) override {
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
  CopyOutcome CopyNewFile(const std::string& from, const std::string& to) override {
    return inner_.CopyNewFile(from, to);
  }
  bool WriteMap(const std::string& path, const Output& output, const std::string& source,
                std::vector<SideCopy>& copies, const Published& published = {}) override {
    return inner_.WriteMap(path, output, source, copies, published);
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

}  // namespace velmora
