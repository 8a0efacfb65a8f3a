#pragma once
// What the POSIX sources of platform/ share.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/internal.h"

namespace velmora::platform::posix {

inline std::string Reason(int err) {
  return std::strerror(err);
}

// Whether err says the system ran short of open files or memory.
inline bool Shortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM;
}

inline int OpenForRead(const char* path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; such a file is refused by its caller anyway.
  return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// A descriptor closed when it goes out of scope.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

inline FileStamp StampOfStat(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.file = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

// Holds the interrupts back on this thread while a temporary file is recorded and created, so
// that the handler never removes a name that turned out to be taken by another file; and the
// temporary gate (internal::TemporaryGate), which an interrupt's report keeps.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    internal::TemporaryGate().lock();
  }
  ~InterruptsHeld() {
    internal::TemporaryGate().unlock();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace velmora::platform::posix
