#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/names.h"
#include "platform/wide.h"
#include "platform/windows_internal.h"

namespace velmora::platform {

bool ListFileNames(const std::string&, std::vector<std::string>*) {
  // A file may be asked for by its short (8.3) name, which a listing does not give.
  return false;
}

// One thread: the system tells every entry's kind with its name.
Result<std::vector<FolderEntry>> ListFolder(const std::string& folder, unsigned) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found;
  // The wide path of folder with "\*" added: WidePath would take a final "*" for a name.
  std::wstring pattern = windows::WidePath(folder);
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  const HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return entries;  // the root of an empty drive
    return Error(folder, "Cannot read directory. " + windows::Reason(err));
  }
  do {
    std::string name = Utf8FromWide(found.cFileName);
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    const DWORD attributes = found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry.kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? FolderEntry::Kind::Other
                                                             : FolderEntry::Kind::Folder;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      entry.kind = IsRegularFile(JoinPath(folder, name)) ? FolderEntry::Kind::File
                                                         : FolderEntry::Kind::Other;
    } else {
      entry.kind =
          attributes & FILE_ATTRIBUTE_DEVICE ? FolderEntry::Kind::Other : FolderEntry::Kind::File;
    }
    entry.name = std::move(name);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &found));
  const DWORD err = GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) {
    return Error(folder, "Cannot read directory. " + windows::Reason(err));
  }
  return entries;
}

}  // namespace velmora::platform
