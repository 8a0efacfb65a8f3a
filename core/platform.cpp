#include "core/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <direct.h>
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
#include <pthread.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#endif

#include "core/failure.h"

#ifdef _WIN32
// A Windows shell hands "*.bms" to the program as it is; the C runtime's start-up expands such
// words (unquoted, '*' and '?' only) when this is set, as a POSIX shell would have.
extern "C" {
int _dowildcard = -1;
}
#endif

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

}  // namespace

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

namespace {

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

std::string NameKey(const std::string& name) {
#ifdef _WIN32
  return FoldedForFileSystem(name);
#else
  return name;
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

std::string SpellingKey(const std::string& path) {
#ifdef _WIN32
  // Links are rare on Windows and GetFullPathName does not resolve them; the long and the short
  // (8.3) spelling of a name are not matched either.
  return FoldedForFileSystem(FullPath(path));
#else
  return CanonicalAsFarAsItExists(path);
#endif
}

std::string FollowLinks(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  std::string real;
  return RealPath(path, &real) ? real : path;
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
    throw Failure(folder, "Cannot read directory. " + WindowsReason(err));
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
    throw Failure(folder, "Cannot read directory. " + WindowsReason(err));
#else
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) throw Failure(folder, "Cannot read directory. " + Reason(errno));
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    FolderEntry entry;
    entry.name = ent->d_name;
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = JoinPath(folder, entry.name);
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
      if (errno == ENOENT) continue;  // removed since the folder was read: no entry now
      entry.own_problem = Reason(errno);
    } else if (S_ISDIR(own.st_mode)) {
      entry.kind = FolderEntry::Kind::Folder;
    } else if (S_ISREG(own.st_mode)) {
      entry.kind = FolderEntry::Kind::File;
    } else if (S_ISLNK(own.st_mode)) {
      struct stat target {};
      if (::stat(path.c_str(), &target) == 0) {
        if (S_ISREG(target.st_mode)) entry.kind = FolderEntry::Kind::File;
      } else if (errno != ENOENT) {
        entry.target_problem = Reason(errno);  // a link to nothing is simply no file
      }
    }
    entries.push_back(std::move(entry));
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) throw Failure(folder, "Cannot read directory. " + Reason(err));
#endif
  return entries;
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

#ifndef _WIN32
namespace {

FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.file = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// The copy from a mapping in progress on this thread: where to go back to when the bytes it reads
// turn out to be gone, and which bytes those are.
struct MappingGuard {
  sigjmp_buf* back = nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
};
thread_local MappingGuard t_mapping_guard;
struct sigaction g_previous_bus_action;

void OnBusError(int sig, siginfo_t* info, void* context) {
  MappingGuard& guard = t_mapping_guard;
  const char* const at = static_cast<const char*>(info->si_addr);
  if (guard.back != nullptr && at >= guard.begin && at < guard.end) {
    sigjmp_buf* const back = guard.back;
    guard = MappingGuard();
    siglongjmp(*back, 1);
  }
  // Not a copy from a mapping: whatever was there before this handler deals with it.
  const struct sigaction& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN && info->si_code <= 0) return;  // sent, not a fault
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  // The system's own end of the process: the signal is held back until this handler returns, and
  // then ends it (a fault would only happen again).
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGBUS, &plain, nullptr);
  ::raise(SIGBUS);
}

void InstallBusErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigaction(SIGBUS, nullptr, &g_previous_bus_action);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGBUS, &action, nullptr);
  });
}

}  // namespace
#endif

MappedFile::~MappedFile() {
#ifndef _WIN32
  munmap(const_cast<char*>(data_), size_);
#endif
}

bool MappedFile::Unchanged() const {
  FileStamp now;
  return StampFile(path_, &now) && now == stamp_;
}

std::shared_ptr<const MappedFile> MapFile(const std::string& path, std::size_t min_size) {
#ifdef _WIN32
  (void)path;
  (void)min_size;
  return nullptr;
#else
  const int fd = OpenForRead(path.c_str());
  if (fd < 0) return nullptr;
  const OpenFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<unsigned long long>(st.st_size) < min_size ||
      static_cast<unsigned long long>(st.st_size) > std::string().max_size() / 2) {
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  InstallBusErrorHandler();
  int flags = MAP_SHARED;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // the pages are read now, in one go, rather than each at first touch
#endif
  void* const data = mmap(nullptr, size, PROT_READ, flags, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  try {
    return std::make_shared<const MappedFile>(static_cast<const char*>(data), size, path,
                                              StampOfStat(st));
  } catch (...) {
    munmap(data, size);
    throw;
  }
#endif
}

bool CopyFromMapping(void* dst, const void* src, std::size_t n) {
#ifdef _WIN32
  std::memcpy(dst, src, n);
  return true;
#else
  InstallBusErrorHandler();
  sigjmp_buf back;
  if (sigsetjmp(back, 0) != 0) {
    // Back from the handler, which left the signal blocked on this thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  const char* const from = static_cast<const char*>(src);
  t_mapping_guard = MappingGuard{&back, from, from + n};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dst, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_mapping_guard = MappingGuard();
  return true;
#endif
}

bool IsRegularFile(const std::string& path) {
  FileStat st{};
  return StatPath(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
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
  *stamp = StampOfStat(st);
  return true;
#endif
}

std::optional<int64_t> ModifiedTime(const std::string& path) {
#ifdef _WIN32
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return std::nullopt;
  return static_cast<int64_t>(st.st_mtime) * 1000000000;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

bool MakeDirectory(const std::string& path, std::string* error) {
#ifdef _WIN32
  const int made = ::_mkdir(path.c_str());
#else
  const int made = ::mkdir(path.c_str(), 0777);
#endif
  if (made == 0) return true;
  const int err = errno;
  if (IsDirectory(path)) return true;
  if (error) *error = Reason(err);
  return false;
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

namespace {

// The temporary files in progress, for a signal handler to remove: fixed slots, so that neither
// recording nor reading one allocates or locks.
constexpr int kTemporarySlots = 32;
constexpr int kSlotFree = 0, kSlotFilling = 1, kSlotHeld = 2;
struct TemporarySlot {
  std::atomic<int> state{kSlotFree};
  char path[4096];
};
TemporarySlot g_temporaries[kTemporarySlots];
std::atomic<bool> g_unnamed_temporaries{true};
const char* g_program = "velmora";

int RecordTemporary(const std::string& path) {
  if (path.size() >= sizeof g_temporaries[0].path) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    int expected = kSlotFree;
    if (!g_temporaries[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(g_temporaries[i].path, path.c_str(), path.size() + 1);
    g_temporaries[i].state.store(kSlotHeld);
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0) g_temporaries[slot].state.store(kSlotFree);
}

// Held while a temporary file is recorded and created. Once an interrupt is being reported it
// stays with the thread reporting it, so no other thread makes a temporary file that the end of
// the process would leave behind: they wait here for that end.
std::recursive_mutex g_temporary_gate;

#ifdef _WIN32
struct InterruptsHeld {
  InterruptsHeld() : gate_(g_temporary_gate) {}

 private:
  std::lock_guard<std::recursive_mutex> gate_;
};
int RemovePath(const char* path) {
  return DeleteFileA(path) ? 0 : -1;
}
#else
// Holds the interrupts back on this thread while a temporary file is recorded and created, so
// that the handler never removes a name that turned out to be taken by another file.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    g_temporary_gate.lock();
  }
  ~InterruptsHeld() {
    g_temporary_gate.unlock();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};
int RemovePath(const char* path) {
  return ::unlink(path);
}
#endif

#if defined(O_TMPFILE)
std::string FolderOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !IsPathSeparator(path[end - 1])) --end;
  return end == 0 ? std::string(".") : path.substr(0, end);
}
#endif

// Stands for "the unnamed file cannot be given a name here; write a named one instead".
constexpr int kNeedsNamed = -1;

// A new file on its way to its target; removed unless published.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile() { Discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }

  bool Open(const std::string& target, bool unnamed, TemporaryNamer temporary, int* err) {
#if defined(O_TMPFILE)
    if (unnamed) {
      fd_ = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd_ >= 0) return true;
      // Not every file system has unnamed files; the named form says what else is wrong.
    }
#else
    (void)unnamed;
#endif
    for (int attempt = 0; attempt < 16; ++attempt) {
      const InterruptsHeld held;
      temp_ = temporary(target);
      // Recorded before it exists: another thread may take the signal meanwhile.
      slot_ = RecordTemporary(temp_);
      fd_ = OpenExclusive(temp_.c_str());
      if (fd_ >= 0) return true;
      *err = errno;
      ForgetTemporary(slot_);
      slot_ = -1;
      temp_.clear();
      if (*err != EEXIST) return false;
    }
    return false;
  }

  bool Write(const char* data, std::size_t size, int* err) {
    for (std::size_t done = 0; done < size;) {
      const IoResult n = WriteSome(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *err = n < 0 ? errno : ENOSPC;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool SetMode(int mode, int* err) {
#ifdef _WIN32
    (void)mode;
    (void)err;
#else
    if (mode >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
      *err = errno;
      return false;
    }
#endif
    return true;
  }

  // Gives the whole file its target's name; with replace an existing file there is replaced,
  // otherwise it stays and publishing fails with EEXIST.
  bool Publish(const std::string& target, bool replace, TemporaryNamer temporary, int* err) {
    // Once an interrupt is reported, no file appears any more.
    const InterruptsHeld held;
    if (temp_.empty()) return PublishUnnamed(target, replace, temporary, err);
    if (CloseFd(fd_) != 0) {
      fd_ = -1;
      *err = errno;
      return false;
    }
    fd_ = -1;
    if (!MoveNamed(temp_, target, replace, err)) return false;
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
  }

  void Discard() {
    if (fd_ >= 0) CloseFd(fd_);
    fd_ = -1;
    if (!temp_.empty()) RemovePath(temp_.c_str());
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
  }

 private:
  static bool MoveNamed(const std::string& from, const std::string& to, bool replace, int* err) {
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
      return true;
    }
    *err = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST
                                                                                         : EACCES;
    return false;
#else
    if (replace) {
      if (::rename(from.c_str(), to.c_str()) == 0) return true;
      *err = errno;
      return false;
    }
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      *err = errno;
      return false;
    }
#endif
    // The file system cannot rename without replacing: a second name, then the first one gone.
    if (::link(from.c_str(), to.c_str()) != 0) {
      *err = errno;
      return false;
    }
    ::unlink(from.c_str());
    return true;
#endif
  }

  bool PublishUnnamed(const std::string& target, bool replace, TemporaryNamer temporary, int* err) {
#if defined(O_TMPFILE)
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return CloseUnnamed(err);
    }
    if (errno != EEXIST) {
      *err = kNeedsNamed;
      return false;
    }
    if (!replace) {
      *err = EEXIST;
      return false;
    }
    // Something is at the target: the whole file gets a temporary name and is renamed over it.
    for (int attempt = 0; attempt < 16; ++attempt) {
      {
        const InterruptsHeld held;
        temp_ = temporary(target);
        slot_ = RecordTemporary(temp_);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          *err = errno;
          ForgetTemporary(slot_);
          slot_ = -1;
          temp_.clear();
          if (*err == EEXIST) continue;
          return false;
        }
      }
      return Publish(target, true, temporary, err);
    }
    *err = EEXIST;
    return false;
#else
    (void)target;
    (void)replace;
    (void)temporary;
    *err = kNeedsNamed;
    return false;
#endif
  }

  bool CloseUnnamed(int* err) {
    const int result = CloseFd(fd_);
    fd_ = -1;
    if (result != 0) *err = errno;
    return result == 0;
  }

  int fd_ = -1;
  std::string temp_;  // empty while the file has no name
  int slot_ = -1;
};

// Copies length bytes of in to out (to in's end when length is negative), each from its current
// position, in chunks; the kernel copies where it can.
bool CopyStretch(int in, int out, long long length, int* err) {
  const auto most = [&length](long long chunk) {
    return static_cast<std::size_t>(length < 0 || length > chunk ? chunk : length);
  };
  const auto took = [&length](long long n) {
    if (length > 0) length -= n;
  };
#if defined(__linux__)
  for (bool kernel = true; kernel && length != 0;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, most(1 << 30), 0);
    if (n > 0) {
      took(n);
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EBADF) {
      *err = errno;
      return false;
    }
    kernel = false;
  }
  for (bool kernel = true; kernel && length != 0;) {
    const ssize_t n = ::sendfile(out, in, nullptr, most(1 << 30));
    if (n > 0) {
      took(n);
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) {
      *err = errno;
      return false;
    }
    kernel = false;
  }
#endif
  std::vector<char> chunk(1 << 20);
  while (length != 0) {
    const IoResult n = ReadSome(in, chunk.data(), most(static_cast<long long>(chunk.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      return false;
    }
    if (n == 0) return true;
    for (IoResult done = 0; done < n;) {
      const IoResult w = WriteSome(out, chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *err = w < 0 ? errno : ENOSPC;
        return false;
      }
      done += w;
    }
    took(n);
  }
  return true;
}

#if defined(SEEK_DATA) && defined(SEEK_HOLE) && !defined(_WIN32)
// Copies in to out stretch of data by stretch of data, so that the holes of a sparse file stay
// holes in the copy (a file of a few bytes on disk may be gigabytes long). False with *err set
// when the copy failed; false with *err 0 when the file system cannot tell, before anything was
// copied.
bool CopySparse(int in, int out, int* err) {
  *err = 0;
  off_t pos = 0;
  for (;;) {
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // a hole from pos to the end
      if (pos != 0) *err = errno;
      return false;
    }
    const off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || ::lseek(in, data, SEEK_SET) < 0 || ::lseek(out, data, SEEK_SET) < 0) {
      *err = errno;
      return false;
    }
    if (!CopyStretch(in, out, hole - data, err)) return false;
    pos = hole;
  }
  // A hole at the end has no data to copy; the copy is given the file's length.
  FileStat in_st{}, out_st{};
  if (StatFd(in, &in_st) != 0 || StatFd(out, &out_st) != 0) {
    *err = errno;
    return false;
  }
  if (in_st.st_size > out_st.st_size && ::ftruncate(out, in_st.st_size) != 0) {
    *err = errno;
    return false;
  }
  return true;
}
#endif

// Copies the whole of in to out from in's start.
bool CopyData(int in, int out, int* err) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE) && !defined(_WIN32)
  if (CopySparse(in, out, err)) return true;
  if (*err != 0) return false;
#endif
  return CopyStretch(in, out, -1, err);
}

int OpenSideFile(const char* path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    errno = ENOENT;
    return -1;
  }
  return OpenForRead(path);
#else
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) {
    CloseFd(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
#endif
}

std::string WriteReason(int err) {
  return err == kNeedsNamed ? std::string("The file cannot be named.") : Reason(err);
}

}  // namespace

bool WriteFileWhole(const std::string& path, std::string_view bytes, int mode,
                    TemporaryNamer temporary, std::string* error) {
  return WriteFileWholeInPieces(
      path, [bytes](const PieceWrite& write) { write(bytes); }, mode, temporary, error);
}

namespace {
// Thrown through a producer of pieces when one could not be written; its reason is kept aside.
struct PieceNotWritten {};
}  // namespace

bool WriteFileWholeInPieces(const std::string& path, const PieceSource& produce, int mode,
                            TemporaryNamer temporary, std::string* error) {
  int err = 0;
  for (bool unnamed : {g_unnamed_temporaries.load(), false}) {
    NewFile file;
    if (file.Open(path, unnamed, temporary, &err)) {
      bool written = true;
      try {
        produce([&file, &err](std::string_view piece) {
          if (!file.Write(piece.data(), piece.size(), &err)) throw PieceNotWritten{};
        });
      } catch (const PieceNotWritten&) {
        written = false;
      }
      if (written && file.SetMode(mode, &err) && file.Publish(path, true, temporary, &err)) {
        return true;
      }
    }
    if (err != kNeedsNamed) break;
  }
  if (error) *error = WriteReason(err);
  return false;
}

bool CopyToNewFile(const std::string& from, const std::string& to, TemporaryNamer temporary,
                   std::string* error) {
  int err = 0;
  for (bool unnamed : {g_unnamed_temporaries.load(), false}) {
    const int in = OpenSideFile(from.c_str());
    if (in < 0) {
      if (error) *error = Reason(errno);
      return false;
    }
    NewFile file;
    const bool copied = file.Open(to, unnamed, temporary, &err) && CopyData(in, file.fd(), &err) &&
                        file.SetMode(PermissionBits(from), &err) &&
                        file.Publish(to, false, temporary, &err);
    CloseFd(in);
    if (copied) return true;
    if (err != kNeedsNamed) break;
  }
  if (error) *error = WriteReason(err);
  return false;
}

bool IsCopyableFile(const std::string& path) {
  const int fd = OpenSideFile(path.c_str());
  if (fd < 0) return false;
  CloseFd(fd);
  return true;
}

int PermissionBits(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return -1;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
#endif
}

std::string SameFileKey(const std::string& path) {
#ifdef _WIN32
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
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
#endif
}

bool FileNamesAreUtf8() {
#ifdef _WIN32
  return false;  // the narrow file functions take names in the ANSI code page
#else
  return true;
#endif
}

void UseUnnamedTemporaries(bool on) {
  g_unnamed_temporaries.store(on);
}

void RemoveTemporariesNow() {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load() == kSlotHeld) RemovePath(slot.path);
  }
}

namespace {

// One write, so that the line is not broken up by what else reaches stderr.
void WriteErrorLine(const char* what) {
  char line[256];
  std::size_t used = 0;
  for (const char* part : {g_program, ": ", what}) {
    for (; *part != '\0' && used < sizeof line - 1; ++part) line[used++] = *part;
  }
  line[used++] = '\n';
#ifdef _WIN32
  _write(2, line, static_cast<unsigned>(used));
#else
  const ssize_t ignored = ::write(2, line, used);
  (void)ignored;
#endif
}

// What the program reports on SIGINT and SIGTERM before it ends (InstallInterruptReport).
std::function<void(int)>* g_report = nullptr;

const char* SignalWords(int sig) {
  const char* what = "stopped by a signal";
  switch (sig) {
    case SIGINT: what = "interrupted (SIGINT)"; break;
    case SIGTERM: what = "terminated (SIGTERM)"; break;
#ifndef _WIN32
    case SIGHUP: what = "hung up (SIGHUP)"; break;
    case SIGPIPE: what = "standard output closed (SIGPIPE)"; break;
#endif
  }
  return what;
}

// The report of an interrupt, on a thread that may do anything: the temporary files in progress
// go first, and no other thread makes one from then on.
void ReportInterrupt(int sig) {
  g_temporary_gate.lock();  // never given back: the process ends
  RemoveTemporariesNow();
  (*g_report)(sig);
  RemoveTemporariesNow();  // the report's own, had it failed half way
}

void OnInterrupt(int sig) {
#ifdef _WIN32
  // The system calls this on a thread of its own for Ctrl+C.
  if (g_report != nullptr && (sig == SIGINT || sig == SIGTERM)) ReportInterrupt(sig);
#endif
  RemoveTemporariesNow();
  WriteErrorLine(SignalWords(sig));
#ifdef _WIN32
  _exit(128 + sig);
#else
  // Ending by the signal itself tells the caller what happened (a shell shows 128 + signal). The
  // handler was reset on entry; the signal is held back only while the handler runs.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  _exit(128 + sig);
#endif
}

}  // namespace

void InstallInterruptCleanup(const char* program) {
  g_program = program;
#ifdef _WIN32
  for (int sig : {SIGINT, SIGTERM}) {
    if (std::signal(sig, OnInterrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
#else
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  // Under a file-size limit ("ulimit -f") the write that crosses it would end the process with no
  // word of which file, and leave a named temporary file behind; ignored, it fails as on a full
  // disk, and the batch reports it.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void InstallInterruptReport(std::function<void(int signal)> report) {
  static std::function<void(int)> kept;
  kept = std::move(report);
  g_report = &kept;
#ifndef _WIN32
  // These two are taken by a thread of their own, which waits for them: blocked here, before any
  // other thread starts, they are blocked on every thread the program makes. One the caller
  // chose to ignore stays ignored.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    ReportInterrupt(sig);
    WriteErrorLine(SignalWords(sig));
    // Ending by the signal itself tells the caller what happened.
    std::signal(sig, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(sig);
    _exit(128 + sig);
  }).detach();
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

void KeepBigBlocksInHeaps() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

}  // namespace velmora::platform
