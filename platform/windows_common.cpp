// What the Windows sources share: error texts, the long form of a path, looking at a file.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wide.h"
#include "platform/windows_internal.h"

namespace velmora::platform::windows {
namespace {

// The errno of the same meaning as a Windows error, 0 for none.
int ErrnoFor(DWORD code) {
  // Codes of like meaning share one errno, so a missing file and a missing drive read the same.
  // The 0 for an unlisted code makes Reason ask the system for its text.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return 0;
  }
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// path with '/' as '\', doubled separators joined and "." and ".." taken out lexically, from
// the root on: root is its first root_length characters ("C:\", "\\server\share\").
std::wstring Tidied(const std::wstring& path, std::size_t root_length) {
  // The root is kept apart from the parts, so ".." cannot climb above it: "C:\..\maps" becomes
  // "C:\maps".
  std::wstring root = path.substr(0, root_length);
  for (wchar_t& c : root) {
    if (c == L'/') c = L'\\';
  }
  std::vector<std::wstring> parts;
  std::size_t i = root_length;
  while (i <= path.size()) {
    std::size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    // Between doubled separators, and after a final one, the part is empty and is dropped below.
    const std::wstring part = path.substr(i, end - i);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::wstring out = root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += L'\\';
    out += parts[k];
  }
  // A final separator stays: "maps\" names the folder as "maps" does.
  if (!path.empty() && IsSeparator(path.back()) && !parts.empty()) out += L'\\';
  return out;
}

// The current folder, as the system gives it ("C:\maps").
std::wstring CurrentFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The result is the length without the NUL when the path fits, and the size needed with the
    // NUL when it does not. The folder may change between two calls, hence a few attempts.
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), &buf[0]);
    if (n == 0) return L".";
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.assign(n, L'\0');
  }
  return L".";
}

// The absolute form of wide (not in the "\\?\" form yet).
std::wstring Absolute(const std::wstring& wide) {
  const auto drive = [&wide](std::size_t i) {
    return i + 1 < wide.size() && wide[i + 1] == L':' &&
           ((wide[i] >= L'A' && wide[i] <= L'Z') || (wide[i] >= L'a' && wide[i] <= L'z'));
  };
  if (wide.size() >= 2 && IsSeparator(wide[0]) && IsSeparator(wide[1])) {
    // \\server\share\...: the root runs to the separator after the share.
    std::size_t end = 2;
    // In "\\server\share\maps" the first round leaves end at 9 and the second at 15, just past the
    // separator after the share. Without that separator end lies beyond the text, and one is added
    // below.
    for (int part = 0; part < 2 && end <= wide.size(); ++part) {
      while (end < wide.size() && !IsSeparator(wide[end])) ++end;
      ++end;
    }
    std::wstring path = wide;
    if (end > path.size()) {
      path += L'\\';  // "\\server\share" is the share's root
      end = path.size();
    }
    return Tidied(path, end);
  }
  // The root is the three characters "C:\"; a drive without the separator is relative and handled
  // further down.
  if (drive(0) && wide.size() >= 3 && IsSeparator(wide[2])) return Tidied(wide, 3);
  if (!wide.empty() && IsSeparator(wide[0])) {
    // "\maps": from the root of the current folder's drive.
    const std::wstring current = CurrentFolder();
    // With the current folder "D:\data", "\maps" becomes "D:\maps", which the second call takes by
    // the drive branch. A current folder on a share has no drive letter, and the path is then
    // given back as it came.
    if (current.size() >= 2 && current[1] == L':') return Absolute(current.substr(0, 2) + wide);
    return wide;
  }
  if (drive(0)) {
    // "D:maps": in drive D's current folder, which the system knows.
    std::wstring folder(MAX_PATH, L'\0');
    const std::wstring drive_only = wide.substr(0, 2);
    DWORD n = GetFullPathNameW(drive_only.c_str(), static_cast<DWORD>(folder.size()), &folder[0],
                               nullptr);
    // Here too a result that does not fit is the size needed, so the call is made once more with
    // that much room.
    if (n >= folder.size()) {
      folder.assign(n, L'\0');
      n = GetFullPathNameW(drive_only.c_str(), static_cast<DWORD>(folder.size()), &folder[0],
                           nullptr);
    }
    if (n == 0 || n >= folder.size()) return wide;
    folder.resize(n);
    if (!IsSeparator(folder.back())) folder += L'\\';
    // The folder now begins with a drive and a separator, so the second call only tidies: "D:maps"
    // with "D:\old" current gives "D:\old\maps".
    return Absolute(folder + wide.substr(2));
  }
  std::wstring folder = CurrentFolder();
  // A drive's root already ends in a separator ("C:\"), other folders do not.
  if (folder.empty() || !IsSeparator(folder.back())) folder += L'\\';
  return Absolute(folder + wide);
}

// Paths beginning with "\\?\" or "\\.\" are already in a form the system takes literally or as a
// device, so the callers leave them untouched.
bool IsLongForm(const std::wstring& wide) {
  return wide.size() >= 4 && wide[0] == L'\\' && wide[1] == L'\\' &&
         (wide[2] == L'?' || wide[2] == L'.') && wide[3] == L'\\';
}

}  // namespace

std::string Reason(DWORD code) {
  if (const int err = ErrnoFor(code)) return std::strerror(err);
  wchar_t* text = nullptr;
  // The system allocates the buffer and leaves its address in text. Inserts are ignored because a
  // message may hold places such as %1, for which there are no arguments here.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason =
      n > 0 && text != nullptr ? Utf8FromWide(std::wstring_view(text, n)) : std::string();
  // Freed only after reason has its own copy of the text.
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && static_cast<unsigned char>(reason.back()) <= ' ') reason.pop_back();
  // System messages usually end in a full stop and a line break. The line break has to go first
  // for the full stop to be found at the end.
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  if (reason.empty()) reason = "Windows error " + std::to_string(code);
  return reason;
}

// The "\\?\" prefix lifts the MAX_PATH limit but also stops the system from resolving "/", "." and
// "..", so the path is made absolute and tidied before the prefix is added.
std::wstring WidePath(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty() || IsLongForm(wide)) return wide;
  const std::wstring full = Absolute(wide);
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    // A share takes a prefix of its own, in place of its two backslashes: "\\server\share\a"
    // becomes "\\?\UNC\server\share\a".
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::string FullPath(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty() || IsLongForm(wide)) return path;
  return Utf8FromWide(Absolute(wide));
}

// Asks for no access rights and shares everything, so a file that others have open can still be
// looked at. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened. The caller closes the
// handle, which is INVALID_HANDLE_VALUE on failure.
HANDLE OpenToLookAt(const std::string& path) {
  return CreateFileW(WidePath(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool FactsOf(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  facts->attributes = info.dwFileAttributes;
  facts->volume = info.dwVolumeSerialNumber;
  // Volume and index together identify a file, whichever path it was opened by. On failure the
  // facts are left as they were.
  facts->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  facts->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts->written = info.ftLastWriteTime;
  facts->is_disk_file = GetFileType(handle) == FILE_TYPE_DISK;
  return true;
}

int64_t NanosecondsSince1970(const FILETIME& time) {
  const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  // A FILETIME counts steps of 100 nanoseconds from 1601, and the constant is the count at the
  // start of 1970. One second later the difference is 10000000, which gives 1000000000; earlier
  // times come out negative.
  return (static_cast<int64_t>(ticks) - 116444736000000000LL) * 100;
}

}  // namespace velmora::platform::windows
