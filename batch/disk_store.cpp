/*
 * Reads inputs from the disk and hands outputs and side-file copies to the platform layer, which
 * names them once they are whole. A write first throws the output's own failure, then clears
 * abandoned temporaries from the target's folder, looks up the source's permission bits and only
 * then passes on the bytes or a producer of pieces. TemporaryNameFor and TemporaryTarget belong
 * together: the cleanup recognises by the second what the first has named, so their pattern must
 * change in both.
 */
#include "batch/disk_store.h"

#include "core/converted.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora {

std::string TemporaryNameFor(const std::string& path) {
  return Directory(path) + "." + FileName(path) + "." + platform::RandomSuffix() + ".tmp";
}

std::string TemporaryTarget(const std::string& name) {
  // "." NAME "." eight letters or digits ".tmp"
  constexpr std::size_t kSuffix = 1 + 8 + 4;
  // The length is tested first because the subtractions from size() would wrap around for a
  // shorter name. The least is 15: the leading dot, one character of the target's name and the 13
  // of kSuffix.
  if (name.size() < 2 + kSuffix || name[0] != '.' ||
      name.compare(name.size() - 4, 4, ".tmp") != 0 || name[name.size() - kSuffix] != '.') {
    return {};
  }
  for (std::size_t i = name.size() - kSuffix + 1; i < name.size() - 4; ++i) {
    const char c = name[i];
    // Capital letters are refused too, so a suffix containing one would make the cleanup pass the
    // file over.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return {};
  }
  // For ".a.npj.k3x9q0ab.tmp", 19 characters long, the dot before the suffix is at 19 - 13 = 6 and
  // the name is the 5 characters from 1 on: "a.npj".
  return name.substr(1, name.size() - 1 - kSuffix);
}

std::optional<platform::FileStamp> DiskFileStore::StampOf(const std::string& path) {
  const platform::Result<platform::FileStamp> stamp = platform::StampFile(path);
  if (!stamp) return std::nullopt;
  return *stamp;
}

ByteBuffer ReadFileBuffer(const std::string& path, ThreadShare threads) {
  ByteBuffer data;
  std::string rest;
  const std::size_t read = OrThrow(platform::ReadWholeFileInto(
      path,
      [&data, threads](std::size_t size) {
        // Allocated here because the size is known only once the platform has opened the file. The
        // memory is not zeroed, so whatever the read leaves unfilled must be cut off below.
        data = ByteBuffer::Uninitialized(size, true, threads);
        return data.data();
      },
      [&rest](std::string_view more) { rest.append(more); }));
  data.Truncate(read);
  if (rest.empty()) return data;
  // Bytes beyond the size first told were gathered in rest: with room for 100 and 20 more in rest,
  // the result is one string of 120 bytes. This rare case costs a copy; otherwise the buffer is
  // returned as it was read.
  std::string grown = data.TakeString();
  grown += rest;
  return ByteBuffer(std::move(grown));
}

std::string DiskFileStore::ReadFile(const std::string& path) {
  return OrThrow(platform::ReadWholeFile(path));
}

ByteBuffer DiskFileStore::ReadBuffer(const std::string& path, ThreadShare threads) {
  return ReadFileBuffer(path, threads);
}

std::shared_ptr<const platform::MappedFile> DiskFileStore::MapFile(const std::string& path) {
  auto mapped = platform::MapFile(path, map_from_);
  // A failure becomes null, without its reason, where ReadFile would throw.
  return mapped ? *std::move(mapped) : nullptr;
}

bool DiskFileStore::IsFile(const std::string& path) {
  return platform::IsRegularFile(path);
}

bool DiskFileStore::ListFileNames(const std::string& folder, std::vector<std::string>* names) {
  return platform::ListFileNames(folder, names);
}

void DiskFileStore::RemoveAbandonedTemporaries(const std::string& path) {
  const std::string folder = Directory(path);
  {
    const std::lock_guard<std::mutex> lock(folders_mutex_);
    // The folder is marked before it is cleaned, and the lock is let go before the slow part. A
    // second thread writing there therefore goes on at once, possibly while the first is still
    // cleaning.
    if (!folders_written_.insert(folder).second) return;
  }
  const std::string own = FileName(path);
  platform::RemoveAbandonedTemporaries(folder, [&own](const std::string& name) {
    const std::string target = TemporaryTarget(name);
    return !target.empty() && (HasConvertedPrefix(target) || target == own);
  });
}

bool DiskFileStore::WriteOutput(const std::string& path, const Output& output,
                                const std::string& source) {
  // Thrown before anything is touched: a failed output neither cleans the folder nor marks it as
  // done.
  output.ThrowIfFailed();
  RemoveAbandonedTemporaries(path);
  // -1 stands for no known permission bits: there is no source, or its bits cannot be had.
  const int mode = source.empty() ? -1 : platform::PermissionBits(source).value_or(-1);
  if (!output.InPieces()) {
    OrThrow(platform::WriteFileWhole(path, output.bytes(), mode, &TemporaryNameFor));
    return true;
  }
  const platform::PieceSource produce = [&output](const platform::PieceWrite& write) {
    return output.Produce(write);
  };
  std::vector<platform::FileCopy> none;
  return OrThrow(platform::MakeFilesTogether(path, &produce, mode, none, &TemporaryNameFor,
                                             platform::NamingStep(), output.Size()));
}

CopyOutcome DiskFileStore::CopyNewFile(const std::string& from, const std::string& to) {
  return CopyOutcomeOf(OrThrow(platform::CopyToNewFile(from, to, &TemporaryNameFor)));
}

bool DiskFileStore::WriteMap(const std::string& path, const Output& output,
                             const std::string& source, std::vector<SideCopy>& copies,
                             const Published& published) {
  output.ThrowIfFailed();
  RemoveAbandonedTemporaries(path);
  const int mode = source.empty() ? -1 : platform::PermissionBits(source).value_or(-1);
  // An output held whole is offered as a single piece, so both forms go through the same call and
  // are named together with the copies.
  const platform::PieceSource produce =
      output.InPieces() ? platform::PieceSource([&output](const platform::PieceWrite& write) {
        return output.Produce(write);
      })
                        : platform::PieceSource([&output](const platform::PieceWrite& write) {
                            write(output.bytes());
                            return true;
                          });
  // Kept in the order of copies, since the results are matched back by index.
  std::vector<platform::FileCopy> made;
  made.reserve(copies.size());
  for (const SideCopy& copy : copies) made.push_back({copy.from, copy.to});
  platform::NamingStep step;
  step.before = pause_before_;
  step.after = published;
  // On false the outcomes in copies stay as the caller left them, and pause_after_ does not run.
  if (!OrThrow(platform::MakeFilesTogether(path, &produce, mode, made, &TemporaryNameFor, step,
                                           output.Size()))) {
    return false;
  }
  if (pause_after_) pause_after_();
  for (std::size_t i = 0; i < copies.size(); ++i) copies[i].outcome = CopyOutcomeOf(made[i].result);
  return true;
}

CopyOutcome DiskFileStore::Copyable(const std::string& from) {
  return CopyOutcomeOf(platform::CopyableFile(from));
}

bool DiskFileStore::Exists(const std::string& path) {
  return platform::PathExists(path);
}

std::string DiskFileStore::SameFileKey(const std::string& path) {
  return platform::SameFileKey(path);
}

std::optional<int64_t> DiskFileStore::ModifiedTime(const std::string& path) {
  const platform::Result<int64_t> modified = platform::ModifiedTime(path);
  if (!modified) return std::nullopt;
  return *modified;
}

}  // namespace velmora
