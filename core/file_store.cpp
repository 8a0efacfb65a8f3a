/*
 * Supplies a store's default behaviour on top of the virtual calls that a concrete store
 * implements: a map's save runs WriteOutput and then CopyNewFile for each side file, and
 * ReplaceFile wraps borrowed bytes as an Output.
 */
#include "core/file_store.h"

namespace velmora {

std::optional<platform::FileStamp> FileStore::StampOf(const std::string&) {
  return std::nullopt;
}

CopyOutcome CopyOutcomeOf(platform::CopyResult result) {
  switch (result) {
    case platform::CopyResult::Copied: return {SideFileResult::Copied, {}};
    case platform::CopyResult::TargetThere: return {SideFileResult::Kept, {}};
    case platform::CopyResult::NotAllowed: return {SideFileResult::NotCopied, "permission denied"};
    case platform::CopyResult::Link: return {SideFileResult::NotCopied, "a symbolic link"};
    case platform::CopyResult::NotRegular: return {SideFileResult::NotCopied, "not a regular file"};
    // Gone shares the final return, which also covers a value outside the listed cases.
    case platform::CopyResult::Gone: break;
  }
  return {SideFileResult::Absent, {}};
}

bool FileStore::WriteMap(const std::string& path, const Output& output, const std::string& source,
                         std::vector<SideCopy>& copies, const Published& published) {
  if (!WriteOutput(path, output, source)) return false;
  std::vector<std::string> named{path};
  for (SideCopy& copy : copies) {
    copy.outcome = CopyNewFile(copy.from, copy.to);
    // Kept, absent and uncopied files stay out of the list: one copied of three gives published
    // two paths.
    if (copy.outcome.result == SideFileResult::Copied) named.push_back(copy.to);
  }
  if (published) published(named);
  return true;
}

CopyOutcome FileStore::Copyable(const std::string& from) {
  return {IsFile(from) ? SideFileResult::Copied : SideFileResult::Absent, {}};
}

void FileStore::ReplaceFile(const std::string& path, std::string_view bytes) {
  // The lambda only views the caller's bytes, hence 0 held, and a repeated call hands over the
  // same content.
  const Output output(
      [bytes](const platform::PieceWrite& write) {
        write(bytes);
        return true;
      },
      0, bytes.size());
  WriteOutput(path, output, std::string());
}

std::optional<int64_t> FileStore::ModifiedTime(const std::string&) {
  return std::nullopt;
}

}  // namespace velmora
