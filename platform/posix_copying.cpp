#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/sendfile.h>)
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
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

// Locks the open file fd for its writer, who holds it until the file has its name: a run that
// finds a temporary file nobody holds knows its writer is gone (RemoveAbandonedTemporaries). The
// lock goes with the file's last descriptor, whatever ends the process. False when another holds
// it already; a file system without such locks leaves the file unlocked.
bool LockForWriter(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
}

// Whether the name path still stands for the open file fd.
bool StillNamed(int fd, const char* path) {
  struct stat own {
  }, there{};
  return ::fstat(fd, &own) == 0 && ::lstat(path, &there) == 0 && own.st_dev == there.st_dev &&
         own.st_ino == there.st_ino;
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
// caller removes its own. The thread also drops a big old file's pages from the cache while its
// replacement is being written (they are never read again), so that removing it afterwards costs
// less. It works for the runs whose ReplacedFilesRemovedBeside are alive, counted among the
// threads of each: it holds one of every such run's threads for each job.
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
  void Enter(WorkingThreads* run) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back(run);
    ++beside_;
  }
  void Leave(WorkingThreads* run) {
    Wait();
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.erase(std::find(runs_.begin(), runs_.end(), run));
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
      // The runs stay while the job is busy: the last of them to leave waits for it.
      const std::vector<WorkingThreads*> runs = runs_;
      lock.unlock();
      // Taken in the order the runs came, each in its turn: no other thread waits for one while
      // it holds another.
      for (WorkingThreads* run : runs) run->Take();
      if (job.fd >= 0) {
        ::posix_fadvise(job.fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(job.fd);
      } else {
        Remove(job.path, job.slot);
      }
      for (WorkingThreads* run : runs) run->Give();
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
  std::vector<WorkingThreads*> runs_;  // of the ReplacedFilesRemovedBeside alive
};
OldFileRemover* OldFileRemover::current = nullptr;

// Stands for "the unnamed file cannot be given a name here; write a named one instead".
constexpr int kNeedsNamed = -1;

// An old file that a new one was swapped with (NewFile::Name), under the new file's temporary
// name and still recorded as a temporary file: removed beside the caller once handed to the
// remover.
struct SwappedOut {
  std::string path;
  int slot = -1;
};

// A new file on its way to its target; removed unless named.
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
      // Locked too, for the moment it may stand under a temporary name (NameUnnamed).
      if (fd_ >= 0 && LockForWriter(fd_)) return true;
      if (fd_ >= 0) CloseFd(fd_);
      fd_ = -1;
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
      if (fd_ >= 0) {
        // Another run that cleans the folder may take the new file for an abandoned one before it
        // is locked: it holds it then, or has removed it, and another name is taken.
        if (LockForWriter(fd_) && StillNamed(fd_, temp_.c_str())) return true;
        CloseFd(fd_);
        fd_ = -1;
        *err = EEXIST;
      } else {
        *err = errno;
      }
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

  // Gives the whole file its target's name; it stays open until Close. With replace an existing
  // file there is replaced (when it was swapped out, *old says where it waits to be removed);
  // otherwise it stays and naming fails with EEXIST. The caller holds the interrupts back.
  bool Name(const std::string& target, bool replace, TemporaryNamer temporary, int* err,
            SwappedOut* old) {
    if (temp_.empty()) return NameUnnamed(target, replace, temporary, err, old);
    if (replace && ExchangeWith(target, old)) return true;
    if (!MoveNamed(temp_, target, replace, err)) return false;
    ForgetTemporary(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
  }

  // Takes back the name Name gave a new file at target, which is removed then.
  void Unname(const std::string& target) {
    if (StillNamed(fd_, target.c_str())) internal::RemovePath(target.c_str());
  }

  // Closes the file once named; false when the system reports a failure then (a network file
  // system may report a failed write only now).
  bool Close(int* err) {
    const int result = CloseFd(fd_);
    fd_ = -1;
    if (result != 0) *err = errno;
    return result == 0;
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
  // can: the old file then sits under the temporary name, still recorded as a temporary, for the
  // caller to have removed off its path (*old). A rename over it would make the caller wait while
  // the file system frees it (and on ext4 first writes the new file out). False, with nothing
  // changed, when nothing or a folder is at target or the file system cannot swap: then a rename
  // does it, failing as it fails.
  bool ExchangeWith(const std::string& target, SwappedOut* old) {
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
    old->path = std::move(temp_);
    old->slot = slot_;
    slot_ = -1;
    temp_.clear();
    return true;
#else
    (void)target;
    (void)old;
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

  bool NameUnnamed(const std::string& target, bool replace, TemporaryNamer temporary, int* err,
                   SwappedOut* old) {
#if defined(O_TMPFILE)
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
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
      return Name(target, true, temporary, err, old);
    }
    *err = EEXIST;
    return false;
#else
    (void)target;
    (void)replace;
    (void)temporary;
    (void)old;
    *err = kNeedsNamed;
    return false;
#endif
  }

  int fd_ = -1;
  std::string temp_;  // empty while the file has no name of its own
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

// Opens a copy's source for reading when it is a regular file itself, and gives its permission
// bits. -1 otherwise: with *passed saying why it is passed over, or with *passed Copied and *err
// set when opening it failed for another reason.
int OpenSideFile(const char* path, CopyResult* passed, int* mode, int* err) {
  *passed = CopyResult::Copied;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    *err = errno;
    switch (*err) {
      case ENOENT:
      case ENOTDIR: *passed = CopyResult::Gone; break;
      case EACCES:
      case EPERM: *passed = CopyResult::NotAllowed; break;
      case ELOOP: *passed = CopyResult::Link; break;
      default: break;
    }
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *err = errno;
    CloseFd(fd);
    return -1;
  }
  if ((st.st_mode & S_IFMT) != S_IFREG) {
    CloseFd(fd);
    *passed = CopyResult::NotRegular;
    return -1;
  }
  *mode = static_cast<int>(st.st_mode & 0777);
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

// Sets the room of a new file of size bytes aside on the disk at once, where the file system can
// and the file is big enough for it to pay (finding room for each page as it is written costs a
// big file about a third of its write). The file has that size from now on, until it is cut to
// what was written (FitToWritten).
void SetRoomAside(int fd, uint64_t size) {
#if defined(FALLOC_FL_KEEP_SIZE)
  constexpr uint64_t kWorthIt = uint64_t{1} << 20;
  if (size < kWorthIt || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return;
  // A file system that cannot, or a disk without the room, leaves it to the writes to say so.
  while (::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 && errno == EINTR) {
  }
#else
  (void)fd;
  (void)size;
#endif
}

// Gives a new file for which size bytes were set aside the length of the written bytes, when
// they came to another number (the room set aside, or part of it, would stay in the file).
bool FitToWritten(int fd, uint64_t size, uint64_t written, int* err) {
  if (written == size || ::ftruncate(fd, static_cast<off_t>(written)) == 0) return true;
  *err = errno;
  return false;
}

std::string WriteReason(int err) {
  return err == kNeedsNamed ? std::string("The file cannot be named.") : Reason(err);
}

// Thrown through a producer of pieces when one could not be written; its reason is kept aside.
struct PieceNotWritten {};

// MakeFilesTogether with unnamed new files where unnamed says so and the system allows, named ones
// otherwise. *again tells that an unnamed file could not be given its name: nothing is left, and
// the caller makes them all again as named files. False when produce gave up: nothing is made.
Result<bool> MakeOnce(const std::string& path, const PieceSource* produce, int mode,
                      std::vector<FileCopy>& copies, TemporaryNamer temporary,
                      const NamingStep& step, uint64_t size, bool unnamed, bool* again) {
  *again = false;
  int err = 0;
  NewFile written;
  if (produce != nullptr) {
    DropPagesOfBigFile(path);
    if (!written.Open(path, unnamed, temporary, &err)) {
      return internal::CannotCreate(path, WriteReason(err), posix::Shortage(err));
    }
    SetRoomAside(written.fd(), size);
    bool whole = true;
    uint64_t length = 0;
    try {
      if (!(*produce)([&written, &err, &length](std::string_view piece) {
            if (!written.Write(piece.data(), piece.size(), &err)) throw PieceNotWritten{};
            length += piece.size();
          })) {
        return false;  // the file goes unnamed, and no copy is made
      }
    } catch (const PieceNotWritten&) {
      whole = false;
    }
    if (!whole || !FitToWritten(written.fd(), size, length, &err) || !written.SetMode(mode, &err)) {
      return internal::CannotCreate(path, WriteReason(err), posix::Shortage(err));
    }
  }
  std::vector<std::unique_ptr<NewFile>> made(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    FileCopy& copy = copies[i];
    // An existing target is left alone: nothing is copied for it.
    struct stat st {};
    if (::lstat(copy.to.c_str(), &st) == 0) {
      copy.result = CopyResult::TargetThere;
      continue;
    }
    int bits = -1;
    const int in = OpenSideFile(copy.from.c_str(), &copy.result, &bits, &err);
    if (in < 0) {
      if (copy.result != CopyResult::Copied) continue;
      return internal::CannotOpen(copy.from, Reason(err), posix::Shortage(err));
    }
    made[i] = std::make_unique<NewFile>();
    NewFile& file = *made[i];
    const bool whole = file.Open(copy.to, unnamed, temporary, &err) &&
                       CopyData(in, file.fd(), &err) && file.SetMode(bits, &err);
    CloseFd(in);
    if (!whole) return internal::CannotCreate(copy.to, WriteReason(err), posix::Shortage(err));
  }

  // The one step that gives them their names: the copies first, since they replace nothing and
  // can be taken back, then the written file.
  SwappedOut old;
  {
    const InterruptsHeld held;
    // Once an interrupt was taken, nothing more is named: the process is ending.
    if (internal::Interrupted()) internal::GiveWayToTheEnd();
    if (step.before) step.before();
    std::vector<std::size_t> named;
    const auto take_back = [&] {
      for (std::size_t i : named) made[i]->Unname(copies[i].to);
    };
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (!made[i]) continue;
      if (made[i]->Name(copies[i].to, false, temporary, &err, nullptr)) {
        named.push_back(i);
        continue;
      }
      if (err == EEXIST) {
        copies[i].result = CopyResult::TargetThere;
        made[i].reset();
        continue;
      }
      take_back();
      *again = err == kNeedsNamed;
      return internal::CannotCreate(copies[i].to, WriteReason(err), posix::Shortage(err));
    }
    if (produce != nullptr && !written.Name(path, true, temporary, &err, &old)) {
      take_back();
      *again = err == kNeedsNamed;
      return internal::CannotCreate(path, WriteReason(err), posix::Shortage(err));
    }
    if (step.after) {
      std::vector<std::string> paths;
      if (produce != nullptr) paths.push_back(path);
      for (std::size_t i : named) paths.push_back(copies[i].to);
      step.after(paths);
    }
  }
  // The old file is removed off the caller's path, after the step.
  if (!old.path.empty()) OldFileRemover::Get().Add(old.path, old.slot);
  std::optional<Error> failed;
  if (produce != nullptr && !written.Close(&err)) {
    failed = internal::CannotCreate(path, WriteReason(err), posix::Shortage(err));
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (made[i] && !made[i]->Close(&err) && !failed) {
      failed = internal::CannotCreate(copies[i].to, WriteReason(err), posix::Shortage(err));
    }
  }
  if (failed) return *failed;
  return true;
}

}  // namespace

Result<bool> MakeFilesTogether(const std::string& path, const PieceSource* produce, int mode,
                               std::vector<FileCopy>& copies, TemporaryNamer temporary,
                               const NamingStep& step, uint64_t size) {
  bool again = false;
  Result<bool> made = MakeOnce(path, produce, mode, copies, temporary, step, size,
                               internal::UnnamedTemporaries(), &again);
  if (!again) return made;
  return MakeOnce(path, produce, mode, copies, temporary, step, size, false, &again);
}

int RemoveAbandonedTemporaries(const std::string& folder,
                               const std::function<bool(const std::string& name)>& ours) {
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
        ours(name)) {
      names.push_back(name);
    }
  }
  ::closedir(listing);
  int removed = 0;
  for (const std::string& name : names) {
    const std::string path = JoinPath(folder, name);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
      fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) continue;
    struct stat st {};
    // Held by nobody, and still the file at that name: left by a writer that is gone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        StillNamed(fd, path.c_str()) && internal::RemovePath(path.c_str()) == 0) {
      ++removed;
    }
    CloseFd(fd);
  }
  return removed;
}

CopyResult CopyableFile(const std::string& path) {
  CopyResult passed = CopyResult::Copied;
  int mode = -1, err = 0;
  const int fd = OpenSideFile(path.c_str(), &passed, &mode, &err);
  if (fd >= 0) CloseFd(fd);
  return passed;
}

ReplacedFilesRemovedBeside::ReplacedFilesRemovedBeside(WorkingThreads& threads)
    : threads_(threads) {
  OldFileRemover::Get().Enter(&threads_);
}

ReplacedFilesRemovedBeside::~ReplacedFilesRemovedBeside() {
  OldFileRemover::Get().Leave(&threads_);
}

void WaitForReplacedFiles() {
  OldFileRemover::Get().Wait();
}

}  // namespace velmora::platform
