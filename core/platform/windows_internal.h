#pragma once
// What the Windows sources of core/platform share.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace velmora::platform::windows {

using IoResult = long long;

inline std::string Reason(int err) {
  return std::strerror(err);
}

// The system's own text for a Windows error code, on one line and without a final full stop
// doubled by the caller.
inline std::string WindowsReason(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && static_cast<unsigned char>(reason.back()) <= ' ') reason.pop_back();
  if (reason.empty()) reason = "Windows error " + std::to_string(code) + ".";
  return reason;
}

// The 64-bit forms: the plain ones hold sizes in 32 bits on 32-bit Windows.
using FileStat = struct _stati64;
inline int StatFd(int fd, FileStat* st) {
  return _fstati64(fd, st);
}
inline int StatPath(const char* path, FileStat* st) {
  return _stati64(path, st);
}
inline int OpenForRead(const char* path) {
  return _open(path, _O_RDONLY | _O_BINARY);
}
inline IoResult ReadSome(int fd, char* buf, std::size_t n) {
  return _read(fd, buf, static_cast<unsigned>(n > 0x40000000u ? 0x40000000u : n));
}
inline IoResult WriteSome(int fd, const char* buf, std::size_t n) {
  return _write(fd, buf, static_cast<unsigned>(n > 0x40000000u ? 0x40000000u : n));
}
inline int CloseFd(int fd) {
  return _close(fd);
}

}  // namespace velmora::platform::windows
