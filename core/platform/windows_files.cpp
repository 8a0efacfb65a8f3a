/*
 * Opens, reads and describes files by path on Windows. ReadingFile checks a file once while
 * opening it and then hands out its bytes through ReadUpTo, reporting trouble by throwing; the
 * free functions report it in their return values instead. Each of those looks the path up afresh,
 * so two answers about one path can differ if the file changes in between.
 */
#include <direct.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "core/platform/files.h"
#include "core/platform/internal.h"
#include "core/platform/windows_internal.h"

namespace velmora::platform {

using windows::FileStat;
using windows::Reason;

namespace internal {

ReadingFile::ReadingFile(const std::string& path) : handle_(-1), path_(path) {
  const int fd = windows::OpenForRead(path.c_str());
  if (fd < 0) ThrowOpenError(path, Reason(errno));
  FileStat st{};
  if (windows::StatFd(fd, &st) != 0) {
    // Saved first, because closing may overwrite errno.
    const int err = errno;
    windows::CloseFd(fd);
    ThrowOpenError(path, Reason(err));
  }
  if ((st.st_mode & S_IFMT) != S_IFREG) {
    windows::CloseFd(fd);
    ThrowOpenError(path, (st.st_mode & S_IFMT) == S_IFDIR ? "It is a directory."
                                                          : "It is not a regular file.");
  }
  // This bound also ensures that the cast to size_t below loses no bits.
  if (static_cast<unsigned long long>(st.st_size) > std::string().max_size() / 2) {
    windows::CloseFd(fd);
    ThrowReadError(path, "The file is too large.");
  }
  size_ = static_cast<std::size_t>(st.st_size);
  // Set last: the destructor does not run for a constructor that throws, which is why each failing
  // check above closes fd itself.
  handle_ = fd;
}

ReadingFile::~ReadingFile() {
  windows::CloseFd(static_cast<int>(handle_));
}

// Loops because a single read may return less than asked for; a result below size therefore means
// the end of the file was reached.
std::size_t ReadingFile::ReadUpTo(char* buf, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    const windows::IoResult n =
        windows::ReadSome(static_cast<int>(handle_), buf + used, size - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowReadError(path_, Reason(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

}  // namespace internal

bool IsRegularFile(const std::string& path) {
  FileStat st{};
  return windows::StatPath(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

bool StampFile(const std::string& path, FileStamp* stamp) {
  // The file index stands in for the inode; opening with no access rights never blocks a writer.
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  // The backup flag above lets folders be opened too, so they are turned away here, before
  // anything is written to stamp.
  if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  stamp->device = info.dwVolumeSerialNumber;
  // Joins two 32-bit halves: high 1 and low 2 give 0x100000002.
  stamp->file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  // Counts 100-nanosecond steps since 1601, so it cannot be compared with what ModifiedTime
  // returns.
  stamp->modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                         info.ftLastWriteTime.dwLowDateTime);
  return true;
}

std::optional<int64_t> ModifiedTime(const std::string& path) {
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return std::nullopt;
  // Whole seconds since 1970 scaled to nanoseconds: 2 becomes 2000000000, and changes within the
  // same second look alike.
  return static_cast<int64_t>(st.st_mtime) * 1000000000;
}

bool MakeDirectory(const std::string& path, std::string* error) {
  if (::_mkdir(path.c_str()) == 0) return true;
  const int err = errno;
  // Creating first and asking afterwards makes a folder that already exists, or that another
  // process has just made, count as success. The reason was saved above because this check may
  // change errno.
  if (IsDirectory(path)) return true;
  if (error) *error = Reason(err);
  return false;
}

bool PathExists(const std::string& path) {
  // Anything at all, a dangling link included: the attributes are the entry's own.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  // _stati64 fails on a folder written with a final separator ("maps\\"). A link to a folder
  // carries the folder attribute itself.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t FileSize(const std::string& path) {
  FileStat st{};
  // An empty file gives 0, so -1 is left to mean no regular file or a failed lookup.
  if (windows::StatPath(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return -1;
  return static_cast<int64_t>(st.st_size);
}

int PermissionBits(const std::string&) {
  return -1;  // no permission bits to carry over
}

}  // namespace velmora::platform
