#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/platform/files.h"
#include "core/platform/folders.h"
#include "core/platform/names.h"
#include "core/platform/windows_internal.h"

namespace velmora::platform {

bool ListFileNames(const std::string&, std::vector<std::string>*) {
  // A file may be asked for by its short (8.3) name, which a listing does not give.
  return false;
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAA found;
  const HANDLE find = FindFirstFileA(JoinPath(folder, "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return entries;  // the root of an empty drive
    throw Failure(folder, "Cannot read directory. " + windows::WindowsReason(err));
  }
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    // A name the ANSI code page cannot spell comes with '?' in it, which no name may hold; the
    // short name opens the same file.
    if (name.find('?') != std::string::npos && found.cAlternateFileName[0] != '\0') {
      name = found.cAlternateFileName;
    }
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
  } while (FindNextFileA(find, &found));
  const DWORD err = GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES)
    throw Failure(folder, "Cannot read directory. " + windows::WindowsReason(err));
  return entries;
}

}  // namespace velmora::platform
