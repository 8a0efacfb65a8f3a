#include "core/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::platform {
namespace {

using IoResult = long long;

std::string Reason(int err) {
  return std::strerror(err);
}

[[noreturn]] void ThrowOpenError(const std::string& path, const std::string& reason) {
  throw std::runtime_error("Cannot open file \"" + path + "\". " + reason);
}

#ifdef _WIN32
// The 64-bit forms: the plain ones hold sizes in 32 bits on 32-bit Windows.
using FileStat = struct _stati64;
int StatFd(int fd, FileStat* st) {
  return _fstati64(fd, st);
}
int StatPath(const char* path, FileStat* st) {
  return _stati64(path, st);
}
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
using FileStat = struct stat;
int StatFd(int fd, FileStat* st) {
  return ::fstat(fd, st);
}
int StatPath(const char* path, FileStat* st) {
  return ::stat(path, st);
}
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

#ifdef _WIN32
// The system's own text for a Windows error code, on one line and without a final full stop
// doubled by the caller.
std::string WindowsReason(DWORD code) {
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
#else
// The canonical form of path when it exists, links resolved.
bool RealPath(const std::string& path, std::string* out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  *out = real;
  std::free(real);
  return true;
}

std::string CurrentFolder() {
  std::string buf(256, '\0');
  while (::getcwd(&buf[0], buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The canonical form of the part of path that exists, the rest added by its names; "." and ".."
// of the rest are taken lexically.
std::string CanonicalAsFarAsItExists(const std::string& path) {
  std::string real;
  if (RealPath(path, &real)) return real;
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) {
    if (path.empty()) return CurrentFolder();
    return JoinPath(CurrentFolder(), path.substr(0, end));
  }
  const std::string name = path.substr(slash + 1, end - slash - 1);
  std::string parent =
      slash == 0 ? std::string("/") : CanonicalAsFarAsItExists(path.substr(0, slash));
  if (name.empty() || name == ".") return parent;
  if (name == "..") {
    const std::size_t up = parent.rfind('/');
    return up == 0 || up == std::string::npos ? std::string("/") : parent.substr(0, up);
  }
  return JoinPath(parent, name);
}
#endif

}  // namespace

bool NamesIgnoreCase() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsPathSeparator(folder.back())) return folder + name;
#ifdef _WIN32
  return folder + '\\' + name;
#else
  return folder + '/' + name;
#endif
}

std::string SameFileKey(const std::string& path) {
#ifdef _WIN32
  // Links are rare on Windows and GetFullPathName does not resolve them; the long and the short
  // (8.3) spelling of a name are not matched either.
  return FoldedForFileSystem(FullPath(path));
#else
  return CanonicalAsFarAsItExists(path);
#endif
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  const HANDLE find = FindFirstFileA(JoinPath(folder, "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return entries;  // the root of an empty drive
    throw std::runtime_error("Cannot read directory \"" + folder + "\". " + WindowsReason(err));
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
  if (err != ERROR_NO_MORE_FILES) {
    throw std::runtime_error("Cannot read directory \"" + folder + "\". " + WindowsReason(err));
  }
#else
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    throw std::runtime_error("Cannot read directory \"" + folder + "\". " + Reason(errno));
  }
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    struct stat st {};
    const std::string path = JoinPath(folder, name);
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        entry.kind = FolderEntry::Kind::Folder;
      } else if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && IsRegularFile(path))) {
        entry.kind = FolderEntry::Kind::File;
      }
    }
    entries.push_back(std::move(entry));
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) {
    throw std::runtime_error("Cannot read directory \"" + folder + "\". " + Reason(err));
  }
#endif
  return entries;
}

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
  FileStat st{};
  if (StatFd(fd, &st) != 0) {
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
    throw std::runtime_error("Error reading file \"" + path + "\". The file is too large.");
  }
  try {
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    CloseFd(fd);
    throw std::runtime_error("Error reading file \"" + path + "\". Not enough memory to hold its " +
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
        throw std::runtime_error("Error reading file \"" + path + "\". " + Reason(err));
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
      throw std::runtime_error("Error reading file \"" + path + "\". " + Reason(err));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
    used = data.size();
  }
  CloseFd(fd);
  return data;
}

bool IsRegularFile(const std::string& path) {
  FileStat st{};
  return StatPath(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

bool PathExists(const std::string& path) {
#ifdef _WIN32
  // Anything at all, a dangling link included: the attributes are the entry's own.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
#endif
}

bool IsDirectory(const std::string& path) {
#ifdef _WIN32
  // _stati64 fails on a folder written with a final separator ("maps\\"). A link to a folder
  // carries the folder attribute itself.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  FileStat st{};
  return StatPath(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
#endif
}

int64_t FileSize(const std::string& path) {
  FileStat st{};
  if (StatPath(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return -1;
  return static_cast<int64_t>(st.st_size);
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

void UseBinaryOutput() {
#ifdef _WIN32
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
#endif
}

bool IsTerminal(int fd) {
#ifdef _WIN32
  // _isatty holds the NUL device for a terminal too; only a console has a console mode.
  DWORD mode = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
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

void KeepAllocatorThresholds() {
#if defined(__GLIBC__)
  // Setting the threshold explicitly turns its adjustment off; 128 KiB is glibc's own start value.
  static const int kept = mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  (void)kept;
#endif
}

}  // namespace velmora::platform
