#include "core/file_store.h"

#include "core/failure.h"
#include "core/platform.h"
#include "core/text.h"

namespace velmora {

std::string TemporaryNameFor(const std::string& path) {
  return Directory(path) + "." + FileName(path) + "." + platform::RandomSuffix() + ".tmp";
}

std::string TemporaryTarget(const std::string& name) {
  // "." NAME "." eight letters or digits ".tmp"
  constexpr std::size_t kSuffix = 1 + 8 + 4;
  if (name.size() < 2 + kSuffix || name[0] != '.' ||
      name.compare(name.size() - 4, 4, ".tmp") != 0 || name[name.size() - kSuffix] != '.') {
    return {};
  }
  for (std::size_t i = name.size() - kSuffix + 1; i < name.size() - 4; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return {};
  }
  return name.substr(1, name.size() - 1 - kSuffix);
}

std::optional<platform::FileStamp> FileStore::StampOf(const std::string&) {
  return std::nullopt;
}

std::optional<platform::FileStamp> DiskFileStore::StampOf(const std::string& path) {
  const platform::Result<platform::FileStamp> stamp = platform::StampFile(path);
  if (!stamp) return std::nullopt;
  return *stamp;
}

CopyOutcome CopyOutcomeOf(platform::CopyResult result) {
  switch (result) {
    case platform::CopyResult::Copied: return {SideFileResult::Copied, {}};
    case platform::CopyResult::TargetThere: return {SideFileResult::Kept, {}};
    case platform::CopyResult::NotAllowed: return {SideFileResult::NotCopied, "permission denied"};
    case platform::CopyResult::Link: return {SideFileResult::NotCopied, "a symbolic link"};
    case platform::CopyResult::NotRegular: return {SideFileResult::NotCopied, "not a regular file"};
    case platform::CopyResult::Gone: break;
  }
  return {SideFileResult::Absent, {}};
}

void FileStore::WriteMap(const std::string& path, const Output& output, const std::string& source,
                         std::vector<SideCopy>& copies, const Published& published) {
  WriteOutput(path, output, source);
  std::vector<std::string> named{path};
  for (SideCopy& copy : copies) {
    copy.outcome = CopyNewFile(copy.from, copy.to);
    if (copy.outcome.result == SideFileResult::Copied) named.push_back(copy.to);
  }
  if (published) published(named);
}

CopyOutcome FileStore::Copyable(const std::string& from) {
  return {IsFile(from) ? SideFileResult::Copied : SideFileResult::Absent, {}};
}

void FileStore::ReplaceFile(const std::string& path, std::string_view bytes) {
  WriteOutput(path, Output([bytes](const platform::PieceWrite& write) { write(bytes); }, 0),
              std::string());
}

std::optional<int64_t> FileStore::ModifiedTime(const std::string&) {
  return std::nullopt;
}

std::string DiskFileStore::ReadFile(const std::string& path) {
  return platform::ReadWholeFile(path).value();
}

ByteBuffer DiskFileStore::ReadBuffer(const std::string& path) {
  return platform::ReadWholeFileBuffer(path).value();
}

std::shared_ptr<const platform::MappedFile> DiskFileStore::MapFile(const std::string& path) {
  auto mapped = platform::MapFile(path, map_from_);
  return mapped ? std::move(mapped).value() : nullptr;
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
    if (!folders_written_.insert(folder).second) return;
  }
  const std::string own = FileName(path);
  platform::RemoveAbandonedTemporaries(folder, [&own](const std::string& name) {
    const std::string target = TemporaryTarget(name);
    return !target.empty() && (target.rfind("KW_", 0) == 0 || target == own);
  });
}

void DiskFileStore::WriteOutput(const std::string& path, const Output& output,
                                const std::string& source) {
  output.ThrowIfFailed();
  RemoveAbandonedTemporaries(path);
  const int mode = source.empty() ? -1 : platform::PermissionBits(source).value_or(-1);
  (output.InPieces()
       ? platform::WriteFileWholeInPieces(
             path, [&output](const platform::PieceWrite& write) { output.Produce(write); }, mode,
             &TemporaryNameFor)
       : platform::WriteFileWhole(path, output.bytes(), mode, &TemporaryNameFor))
      .value();
}

CopyOutcome DiskFileStore::CopyNewFile(const std::string& from, const std::string& to) {
  return CopyOutcomeOf(platform::CopyToNewFile(from, to, &TemporaryNameFor).value());
}

void DiskFileStore::WriteMap(const std::string& path, const Output& output,
                             const std::string& source, std::vector<SideCopy>& copies,
                             const Published& published) {
  output.ThrowIfFailed();
  RemoveAbandonedTemporaries(path);
  const int mode = source.empty() ? -1 : platform::PermissionBits(source).value_or(-1);
  const platform::PieceSource produce =
      output.InPieces() ? platform::PieceSource([&output](const platform::PieceWrite& write) {
        output.Produce(write);
      })
                        : platform::PieceSource([&output](const platform::PieceWrite& write) {
                            write(output.bytes());
                          });
  std::vector<platform::FileCopy> made;
  made.reserve(copies.size());
  for (const SideCopy& copy : copies) made.push_back({copy.from, copy.to});
  platform::NamingStep step;
  step.before = pause_before_;
  step.after = published;
  platform::MakeFilesTogether(path, &produce, mode, made, &TemporaryNameFor, step).value();
  if (pause_after_) pause_after_();
  for (std::size_t i = 0; i < copies.size(); ++i) copies[i].outcome = CopyOutcomeOf(made[i].result);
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
