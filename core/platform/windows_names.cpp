#include <windows.h>

#include <string>

#include "core/platform/names.h"

// A Windows shell hands "*.bms" to the program as it is; the C runtime's start-up expands such
// words (unquoted, '*' and '?' only) when this is set, as a POSIX shell would have. It stands in
// this source because every program links it.
extern "C" {
int _dowildcard = -1;
}

namespace velmora::platform {
namespace {

// The full path, "." and ".." resolved and every '/' turned into '\\'; the path itself when the
// system cannot say.
std::string FullPath(const std::string& path) {
  std::string out(MAX_PATH, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(out.size()), &out[0], nullptr);
    if (n == 0) return path;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.assign(n, '\0');
  }
  return path;
}

// path in upper case the way the file system compares names: as UTF-16 from the ANSI code page,
// mapped without regard to any user's locale, written back as UTF-8 (a key, never a name).
std::string FoldedForFileSystem(const std::string& path) {
  if (path.empty()) return path;
  const int wide_len =
      MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (wide_len <= 0) return path;
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &wide[0], wide_len);
  CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  const int len =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
  if (len <= 0) return path;
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, &out[0], len, nullptr, nullptr);
  return out;
}

}  // namespace

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

bool NamesIgnoreCase() {
  return true;
}

std::string NameKey(const std::string& name) {
  return FoldedForFileSystem(name);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsPathSeparator(folder.back())) return folder + name;
  return folder + '\\' + name;
}

std::string SpellingKey(const std::string& path) {
  // Links are rare on Windows and GetFullPathName does not resolve them; the long and the short
  // (8.3) spelling of a name are not matched either.
  return FoldedForFileSystem(FullPath(path));
}

std::string FollowLinks(const std::string& path) {
  return path;
}

std::string SameFileKey(const std::string& path) {
  // The volume and the file index name one file however the path is spelt.
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

bool FileNamesAreUtf8() {
  return false;  // the narrow file functions take names in the ANSI code page
}

}  // namespace velmora::platform
