#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/internal.h"
#include "platform/mapping.h"
#include "platform/posix_internal.h"

namespace velmora::platform {
namespace {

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

MappedFile::~MappedFile() {
  munmap(const_cast<char*>(data_), size_);
}

Result<std::shared_ptr<const MappedFile>> MapFile(const std::string& path, std::size_t min_size) {
  const int fd = posix::OpenForRead(path.c_str());
  if (fd < 0) {
    const int err = errno;
    return internal::CannotOpen(path, posix::Reason(err), posix::Shortage(err));
  }
  const posix::OpenFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return internal::CannotOpen(path, posix::Reason(errno));
  if (!S_ISREG(st.st_mode)) return internal::CannotOpen(path, "It is not a regular file.");
  if (st.st_size <= 0 || static_cast<unsigned long long>(st.st_size) < min_size ||
      static_cast<unsigned long long>(st.st_size) > std::string().max_size() / 2) {
    return Error(path, "Not mapped: its size is outside what is mapped.");
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  InstallBusErrorHandler();
  int flags = MAP_SHARED;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // the pages are read now, in one go, rather than each at first touch
#endif
  void* const data = mmap(nullptr, size, PROT_READ, flags, fd, 0);
  if (data == MAP_FAILED) return Error(path, "Cannot map file. " + posix::Reason(errno));
  try {
    return std::shared_ptr<const MappedFile>(std::make_shared<const MappedFile>(
        static_cast<const char*>(data), size, path, posix::StampOfStat(st)));
  } catch (const std::bad_alloc&) {
    munmap(data, size);
    throw;
  }
}

bool CopyFromMapping(void* dst, const void* src, std::size_t n) {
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
}

}  // namespace velmora::platform
