#pragma once
// What the Windows sources of platform/ share. Names are UTF-8 inside the program and go to
// the system as UTF-16 through the wide API, in the long form ("\\?\C:\...") that has no length
// limit and takes every name as it is (a final dot or space included).

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace velmora::platform::windows {

// The system's text for an error: the C library's words where a code has an errno of the same
// meaning (so that a failure reads as it does on other systems), else the system's own text.
std::string Reason(DWORD code);

// Whether code says the system ran short of open files or memory.
inline bool Shortage(DWORD code) {
  return code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NOT_ENOUGH_MEMORY ||
         code == ERROR_OUTOFMEMORY || code == ERROR_NO_SYSTEM_RESOURCES ||
         code == ERROR_NONPAGED_SYSTEM_RESOURCES || code == ERROR_PAGED_SYSTEM_RESOURCES ||
         code == ERROR_COMMITMENT_LIMIT;
}

// path as the wide API takes it: UTF-16, made absolute, '/' turned into '\', "." and ".." taken
// out and doubled separators joined, then in the "\\?\" form. A device name ("\\.\...") and a
// path already in that form go as they are.
std::wstring WidePath(const std::string& path);

// The absolute form of path, as WidePath makes it, back in UTF-8 and without the "\\?\".
std::string FullPath(const std::string& path);

// A handle closed when it goes out of scope.
struct OwnedHandle {
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  HANDLE handle;
};

// Opens path (following links) to look at it, never blocking a writer or a reader.
HANDLE OpenToLookAt(const std::string& path);

// What the handle's file is: its identity, size, times and attributes.
struct FileFacts {
  DWORD attributes = 0;
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  FILETIME written{};
  bool is_disk_file = false;  // not a console, pipe or other device
};
bool FactsOf(HANDLE handle, FileFacts* facts);

// A FILETIME in nanoseconds since 1970.
int64_t NanosecondsSince1970(const FILETIME& time);

}  // namespace velmora::platform::windows
