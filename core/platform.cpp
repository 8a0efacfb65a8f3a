#include "core/platform.h"

#include <cerrno>
#include <cstdint>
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
#include <sys/mman.h>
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

namespace {

[[noreturn]] void ThrowReadError(const std::string& path, const std::string& reason) {
  throw Failure(path, "Error reading file. " + reason);
}

// A descriptor closed when it goes out of scope.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile() { CloseFd(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

// Opens path for reading if it is a regular file, and gives the size it has now.
int OpenRegularFile(const std::string& path, std::size_t* size) {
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
  if (static_cast<unsigned long long>(st.st_size) > std::string().max_size() / 2) {
    CloseFd(fd);
    ThrowReadError(path, "The file is too large.");
  }
  *size = static_cast<std::size_t>(st.st_size);
  return fd;
}

[[noreturn]] void ThrowNoMemory(const std::string& path, std::size_t size) {
  ThrowReadError(path, "Not enough memory to hold its " + std::to_string(size) + " bytes.");
}

// Reads into buf until it is full or the file ends; the number of bytes read.
std::size_t ReadUpTo(int fd, const std::string& path, char* buf, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    const IoResult n = ReadSome(fd, buf + used, size - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowReadError(path, Reason(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

// Appends what is left of the file, for files that grew since their size was taken (or that
// report none).
void AppendRest(int fd, const std::string& path, std::string& data) {
  char chunk[1 << 16];
  for (;;) {
    const std::size_t n = ReadUpTo(fd, path, chunk, sizeof chunk);
    data.append(chunk, n);
    if (n < sizeof chunk) return;
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::size_t size = 0;
  const OpenFile file(OpenRegularFile(path, &size));
  std::string data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    ThrowNoMemory(path, size);
  }
  data.resize(ReadUpTo(file.fd, path, &data[0], data.size()));
  if (data.size() == size) AppendRest(file.fd, path, data);
  return data;
}

ByteBuffer ReadWholeFileBuffer(const std::string& path) {
  std::size_t size = 0;
  const OpenFile file(OpenRegularFile(path, &size));
  ByteBuffer data;
  try {
    data = ByteBuffer::Uninitialized(size);
  } catch (const std::bad_alloc&) {
    ThrowNoMemory(path, size);
  }
  data.Truncate(ReadUpTo(file.fd, path, data.data(), data.size()));
  if (data.size() < size) return data;
  std::string rest;
  AppendRest(file.fd, path, rest);
  if (rest.empty()) return data;
  std::string grown = data.TakeString();
  grown += rest;
  return ByteBuffer(std::move(grown));
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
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

#ifndef _WIN32
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size on a buffer is worth backing with huge pages.
constexpr std::size_t kHugeAdviceSize = std::size_t{4} << 20;

std::size_t WholeHugePages(std::size_t size) {
  return (size + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace
#endif

void* AllocateBig(std::size_t size) {
#ifdef _WIN32
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  // Aligned to a huge page and a whole number of them long, so that every page can be a huge
  // one; the unaligned ends of the bigger mapping are given back at once.
  const std::size_t length = WholeHugePages(size == 0 ? 1 : size);
  void* const mapped =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const std::size_t tail = kHugePage - (aligned - start);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* const data = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  if (size >= kHugeAdviceSize) madvise(data, length, MADV_HUGEPAGE);
#endif
  return data;
#endif
}

void FreeBig(void* data, std::size_t size) {
  if (data == nullptr) return;
#ifdef _WIN32
  (void)size;
  VirtualFree(data, 0, MEM_RELEASE);
#else
  munmap(data, WholeHugePages(size == 0 ? 1 : size));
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
