#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/sendfile.h>)
#include <sys/sendfile.h>
#endif

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/copying.h"
#include "platform/files.h"
#include "platform/internal.h"
#include "platform/names.h"
#include "platform/posix_internal.h"

namespace velmora::platform {

namespace internal {
int RemovePath(const char* path) {
  return ::unlink(path);
}
}  // namespace internal

namespace {

using internal::ForgetTemporary;
using internal::RecordTemporary;
using posix::InterruptsHeld;
using posix::Reason;
using IoResult = long long;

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
#if defined(O_TMPFILE)
std::string FolderOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !IsPathSeparator(path[end - 1])) --end;
  return end == 0 ? std::string(".") : path.substr(0, end);
}
#endif

// The old files that replacing outputs left under temporary names (see NewFile::ExchangeWith),
// removed on a thread of their own: freeing a big file's pages and blocks takes the file system
// tens of milliseconds, which the batch need not wait for file by file. Each stays recorded as a
// temporary file until it is gone, so an interrupt removes it too. A few at most wait at once (the
// temporary slots are few); beyond them, and while no ReplacedFilesRemovedBeside is alive, the
// caller removes its own. The thread also drops a big
// old file's pages from the cache while its replacement is being written (they are never read
// again), so that removing it afterwards costs less.
class OldFileRemover {
 public:
  static OldFileRemover& Get() {
    static OldFileRemover* const remover = [] {
      // A child forked while the thread runs has no such thread: it starts afresh, and leaves the
      // parent's old files to the parent.
      pthread_atfork([] { current->mutex_.lock(); }, [] { current->mutex_.unlock(); },
                     [] { current = new OldFileRemover; });
      return current = new OldFileRemover;
    }();
    (void)remover;
    return *current;
  }

  void Add(const std::string& path, int slot) {
    if (beside_.load() == 0 || !Queue({path, slot, -1})) Remove(path, slot);
  }

  // ReplacedFilesRemovedBeside.
  void Enter() { ++beside_; }
  void Leave() {
    Wait();
    --beside_;
  }

  // Drops the cached pages of the open file fd and closes it, off the caller's path; when the
  // thread has too much to do already, it only closes it.
  void DropPages(int fd) {
    if (!Queue({std::string(), -1, fd})) ::close(fd);
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
  }

 private:
  static constexpr std::size_t kMostWaiting = 8;
  static OldFileRemover* current;

  struct Job {
    std::string path;  // removed, and its slot forgotten; or else
    int slot;
    int fd;  // dropped from the cache and closed
  };

  static void Remove(const std::string& path, int slot) {
    internal::RemovePath(path.c_str());
    internal::ForgetTemporary(slot);
  }

  bool Queue(Job job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() + busy_ >= kMostWaiting || !Start()) return false;
    queue_.push_back(std::move(job));
    work_.notify_one();
    return true;
  }

  // Under the lock: whether the thread runs, started now if need be.
  bool Start() {
    if (running_) return true;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    running_ = true;
    return true;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty(); });
      const Job job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      if (job.fd >= 0) {
        ::posix_fadvise(job.fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(job.fd);
      } else {
        Remove(job.path, job.slot);
      }
      lock.lock();
      --busy_;
      if (queue_.empty() && busy_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, idle_;
  std::deque<Job> queue_;
  std::size_t busy_ = 0;
  bool running_ = false;
  std::atomic<int> beside_{0};
};
OldFileRemover* OldFileRemover::current = nullptr;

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

  // Gives the file the permission bits mode (none: mode < 0). Where the file system cannot store
  // them (FAT through FUSE, some network shares) the file keeps what it got; any other failure
  // fails the write.
  bool SetMode(int mode, int* err) {
    if (mode < 0 || ::fchmod(fd_, static_cast<mode_t>(mode)) == 0) return true;
    if (errno == ENOSYS || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) return true;
    *err = errno;
    return false;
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
    if (replace && ExchangeWith(target)) return true;
    if (!MoveNamed(temp_, target, replace, err)) return false;
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
  }

  void Discard() {
    if (fd_ >= 0) CloseFd(fd_);
    fd_ = -1;
    if (!temp_.empty()) internal::RemovePath(temp_.c_str());
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
  }

 private:
  // Swaps the whole file, under its temporary name, with what is at target, where the file system
  // can: the old file then sits under the temporary name, still recorded as a temporary, and is
  // removed off the caller's path. A rename over it would make the caller wait while the file
  // system frees it (and on ext4 first writes the new file out). False, with nothing changed,
  // when nothing or a folder is at target or the file system cannot swap: then a rename does it,
  // failing as it fails.
  bool ExchangeWith(const std::string& target) {
#if defined(RENAME_EXCHANGE)
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      return false;
    }
    // A folder put there between the look and the swap goes back where it was.
    if (::lstat(temp_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      return false;
    }
    OldFileRemover::Get().Add(temp_, slot_);
    slot_ = -1;
    temp_.clear();
    return true;
#else
    (void)target;
    return false;
#endif
  }

  static bool MoveNamed(const std::string& from, const std::string& to, bool replace, int* err) {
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
#if __has_include(<sys/sendfile.h>)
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

#if defined(SEEK_DATA) && defined(SEEK_HOLE)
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
  struct stat in_st {
  }, out_st{};
  if (::fstat(in, &in_st) != 0 || ::fstat(out, &out_st) != 0) {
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
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  if (CopySparse(in, out, err)) return true;
  if (*err != 0) return false;
#endif
  return CopyStretch(in, out, -1, err);
}

int OpenSideFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) {
    CloseFd(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// When a big regular file is at path, which a new file is about to replace: its pages leave the
// cache while the new one is written.
void DropPagesOfBigFile(const std::string& path) {
  constexpr off_t kBig = off_t{8} << 20;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kBig) {
    OldFileRemover::Get().DropPages(fd);
  } else {
    ::close(fd);
  }
}

std::string WriteReason(int err) {
  return err == kNeedsNamed ? std::string("The file cannot be named.") : Reason(err);
}

}  // namespace

Result<void> WriteFileWhole(const std::string& path, std::string_view bytes, int mode,
                            TemporaryNamer temporary) {
  const Result<bool> written = WriteFileWholeInPieces(
      path,
      [bytes](const PieceWrite& write) {
        write(bytes);
        return true;
      },
      mode, temporary);
  if (!written) return written.error();
  return {};
}

namespace {
// Thrown through a producer of pieces when one could not be written; its reason is kept aside.
struct PieceNotWritten {};
}  // namespace

Result<bool> WriteFileWholeInPieces(const std::string& path, const PieceSource& produce, int mode,
                                    TemporaryNamer temporary) {
  DropPagesOfBigFile(path);
  int err = 0;
  for (bool unnamed : {internal::UnnamedTemporaries(), false}) {
    NewFile file;
    if (file.Open(path, unnamed, temporary, &err)) {
      bool written = true;
      try {
        if (!produce([&file, &err](std::string_view piece) {
              if (!file.Write(piece.data(), piece.size(), &err)) throw PieceNotWritten{};
            })) {
          return false;  // the file goes unpublished
        }
      } catch (const PieceNotWritten&) {
        written = false;
      }
      if (written && file.SetMode(mode, &err) && file.Publish(path, true, temporary, &err)) {
        return true;
      }
    }
    if (err != kNeedsNamed) break;
  }
  return internal::CannotCreate(path, WriteReason(err));
}

Result<void> CopyToNewFile(const std::string& from, const std::string& to,
                           TemporaryNamer temporary) {
  int err = 0;
  for (bool unnamed : {internal::UnnamedTemporaries(), false}) {
    const int in = OpenSideFile(from.c_str());
    if (in < 0) return internal::CannotOpen(from, Reason(errno));
    NewFile file;
    const bool copied = file.Open(to, unnamed, temporary, &err) && CopyData(in, file.fd(), &err) &&
                        file.SetMode(PermissionBits(from).value_or(-1), &err) &&
                        file.Publish(to, false, temporary, &err);
    CloseFd(in);
    if (copied) return {};
    if (err != kNeedsNamed) break;
  }
  return internal::CannotCreate(to, WriteReason(err));
}

bool IsCopyableFile(const std::string& path) {
  const int fd = OpenSideFile(path.c_str());
  if (fd < 0) return false;
  CloseFd(fd);
  return true;
}

ReplacedFilesRemovedBeside::ReplacedFilesRemovedBeside() {
  OldFileRemover::Get().Enter();
}

ReplacedFilesRemovedBeside::~ReplacedFilesRemovedBeside() {
  OldFileRemover::Get().Leave();
}

void WaitForReplacedFiles() {
  OldFileRemover::Get().Wait();
}

}  // namespace velmora::platform
