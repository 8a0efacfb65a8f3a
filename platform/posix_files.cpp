/*
 * Wraps POSIX calls for reading whole files and asking about paths. A ReadingFile owns one
 * descriptor from construction to destruction and reports failures by throwing, while the free
 * functions return a Result or a plain bool. The size, time and stamp queries share StatRegular,
 * so they follow links and refuse anything but a regular file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/posix_internal.h"

namespace velmora::platform {

using posix::Reason;

namespace internal {

ReadingFile::ReadingFile(const std::string& path) : handle_(-1), path_(path) {
  const int fd = posix::OpenForRead(path.c_str());
  if (fd < 0) {
    const int err = errno;
    // The destructor does not run when a constructor throws, so each later check closes fd itself,
    // and handle_ takes it only once all have passed.
    ThrowOpenError(path, Reason(err), posix::Shortage(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    ThrowOpenError(path, Reason(err));
  }
  if ((st.st_mode & S_IFMT) != S_IFREG) {
    ::close(fd);
    ThrowOpenError(path, (st.st_mode & S_IFMT) == S_IFDIR ? "It is a directory."
                                                          : "It is not a regular file.");
  }
  // This bound also keeps the cast to size_t below from losing bits.
  if (static_cast<unsigned long long>(st.st_size) > std::string().max_size() / 2) {
    ::close(fd);
    ThrowReadError(path, "The file is too large.");
  }
  size_ = static_cast<std::size_t>(st.st_size);
  handle_ = fd;
}

ReadingFile::~ReadingFile() {
  ::close(static_cast<int>(handle_));
}

// Loops because one read may return less than asked. With size 100, reads of 60 and 40 give 100;
// 60 and then 0, the end of the file, give 60.
std::size_t ReadingFile::ReadUpTo(char* buf, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    const ssize_t n = ::read(static_cast<int>(handle_), buf + used, size - used);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      ThrowReadError(path_, Reason(err), posix::Shortage(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

}  // namespace internal

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

namespace {

// What stat says of the regular file at path (following links).
Result<struct stat> StatRegular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return internal::CannotOpen(path, Reason(errno));
  if ((st.st_mode & S_IFMT) == S_IFDIR) return internal::CannotOpen(path, "It is a directory.");
  if ((st.st_mode & S_IFMT) != S_IFREG) {
    return internal::CannotOpen(path, "It is not a regular file.");
  }
  return st;
}

}  // namespace

Result<FileStamp> StampFile(const std::string& path) {
  const Result<struct stat> st = StatRegular(path);
  if (!st) return st.error();
  return posix::StampOfStat(*st);
}

Result<int64_t> ModifiedTime(const std::string& path) {
  const Result<struct stat> st = StatRegular(path);
  if (!st) return st.error();
  // Widened before multiplying; 2 s and 5 ns become 2000000005.
  return static_cast<int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
}

Result<void> MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  // Saved first, since the stat in IsDirectory may overwrite errno. A folder already there, or a
  // link to one, counts as success; a missing parent is an error.
  const int err = errno;
  if (IsDirectory(path)) return {};
  return Error(path, "Cannot create folder. " + Reason(err));
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // Looks at the link itself, so a dangling link exists here.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

Result<int64_t> FileSize(const std::string& path) {
  const Result<struct stat> st = StatRegular(path);
  if (!st) return st.error();
  return static_cast<int64_t>(st->st_size);
}

Result<int> PermissionBits(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return internal::CannotOpen(path, Reason(errno));
  // Keeps only the rwx bits: 0100644 gives 0644, and setuid or sticky bits are dropped.
  return static_cast<int>(st.st_mode & 0777);
}

}  // namespace velmora::platform
