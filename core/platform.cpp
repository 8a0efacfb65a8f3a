#include "core/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/failure.h"

namespace velmora::platform {
namespace {

using IoResult = long long;

std::string Reason(int err) {
  return std::strerror(err);
}

[[noreturn]] void ThrowOpenError(const std::string& path, const std::string& reason) {
  throw Failure(path, "Cannot open file. " + reason);
}

#ifdef _WIN32
int OpenForRead(const char* path) {
  return _open(path, _O_RDONLY | _O_BINARY);
}
int OpenExclusive(const char* path) {
  return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
IoResult ReadSome(int fd, char* buf, std::size_t n) {
  return _read(fd, buf, static_cast<unsigned>(n > 0x40000000u ? 0x40000000u : n));
}
IoResult WriteSome(int fd, const char* buf, std::size_t n) {
  return _write(fd, buf, static_cast<unsigned>(n > 0x40000000u ? 0x40000000u : n));
}
int CloseFd(int fd) {
  return _close(fd);
}
#else
int OpenForRead(const char* path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; such a file is refused below anyway.
  return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}
int OpenExclusive(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
IoResult ReadSome(int fd, char* buf, std::size_t n) {
  return ::read(fd, buf, n);
}
IoResult WriteSome(int fd, const char* buf, std::size_t n) {
  return ::write(fd, buf, n);
}
int CloseFd(int fd) {
  return ::close(fd);
}
#endif

}  // namespace

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = OpenForRead(path.c_str());
  if (fd < 0) ThrowOpenError(path, Reason(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    CloseFd(fd);
    ThrowOpenError(path, Reason(err));
  }
  if ((st.st_mode & S_IFMT) != S_IFREG) {
    CloseFd(fd);
    ThrowOpenError(path, (st.st_mode & S_IFMT) == S_IFDIR ? "It is a directory."
                                                          : "It is not a regular file.");
  }
  std::string data;
  if (static_cast<unsigned long long>(st.st_size) > data.max_size() / 2) {
    CloseFd(fd);
    throw Failure(path, "Error reading file. The file is too large.");
  }
  try {
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    CloseFd(fd);
    throw Failure(path, "Error reading file. Not enough memory to hold its " +
                            std::to_string(st.st_size) + " bytes.");
  }
  char chunk[1 << 16];
  std::size_t used = 0;
  for (;;) {
    // Read straight into the string once its size is known; the chunk covers files that grow.
    if (data.capacity() > used) {
      data.resize(data.capacity());
      const IoResult n = ReadSome(fd, &data[used], data.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        CloseFd(fd);
        throw Failure(path, "Error reading file. " + Reason(err));
      }
      data.resize(used + static_cast<std::size_t>(n));
      used += static_cast<std::size_t>(n);
      if (n == 0) break;
      continue;
    }
    const IoResult n = ReadSome(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      CloseFd(fd);
      throw Failure(path, "Error reading file. " + Reason(err));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
    used = data.size();
  }
  CloseFd(fd);
  return data;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

bool StampFile(const std::string& path, FileStamp* stamp) {
#ifdef _WIN32
  // The file index stands in for the inode; opening with no access rights never blocks a writer.
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  stamp->device = info.dwVolumeSerialNumber;
  stamp->file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp->modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                         info.ftLastWriteTime.dwLowDateTime);
  return true;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return false;
  stamp->device = static_cast<uint64_t>(st.st_dev);
  stamp->file = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
#endif
}

bool PathExists(const std::string& path) {
#ifdef _WIN32
  struct _stat st {};
  return ::_stat(path.c_str(), &st) == 0;
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
#endif
}

bool WriteNewFile(const std::string& path, std::string_view bytes, std::string* error) {
  const int fd = OpenExclusive(path.c_str());
  if (fd < 0) {
    if (error) *error = Reason(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const IoResult n = WriteSome(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      CloseFd(fd);
      RemoveFile(path);
      if (error) *error = Reason(err);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (CloseFd(fd) != 0) {
    const int err = errno;
    RemoveFile(path);
    if (error) *error = Reason(err);
    return false;
  }
  return true;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* error) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  if (error) *error = "Windows error " + std::to_string(GetLastError());
  return false;
#else
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (error) *error = Reason(errno);
  return false;
#endif
}

void RemoveFile(const std::string& path) {
  std::remove(path.c_str());
}

std::string RandomSuffix() {
  static std::mt19937_64 engine{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out(8, '0');
  for (char& c : out) c = kDigits[engine() % 36];
  return out;
}

bool IsTerminal(int fd) {
#ifdef _WIN32
  return _isatty(fd) != 0;
#else
  return ::isatty(fd) != 0;
#endif
}

int TerminalColumns(int fd) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

uint64_t PhysicalMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) != 0 ? status.ullTotalPhys : 0;
#else
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
#endif
}

void KeepAllocatorThresholds() {
#if defined(__GLIBC__)
  // Setting the threshold explicitly turns its adjustment off; 128 KiB is glibc's own start value.
  static const int kept = mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  (void)kept;
#endif
}

}  // namespace velmora::platform
