#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/internal.h"
#include "platform/signals.h"

namespace velmora::platform {
namespace {

// One write, so that the line is not broken up by what else reaches stderr.
void WriteErrorLine(const char* what) {
  char line[internal::kInterruptLineSize];
  const std::size_t used = internal::InterruptLine(what, line);
  const ssize_t ignored = ::write(2, line, used);
  (void)ignored;
}

// Keeps every other thread from making a temporary file from now on, so that none appears after
// those in progress are removed: the gate is taken and never given back. A thread inside holds it
// only while it names, makes or publishes a file (with these signals held back on that thread, so
// the handler never interrupts one of them there); one that keeps it longer (a report being
// written) is not waited for past a few seconds.
void CloseTheGate() {
  std::recursive_mutex& gate = internal::TemporaryGate();
  for (int tries = 0; tries < 3000 && !gate.try_lock(); ++tries) {
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Ends the process by sig itself, which tells the caller what happened (a shell shows 128 +
// signal): its default action again, and no longer held back on this thread.
[[noreturn]] void EndBySignal(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, sig);
  pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  ::raise(sig);
  _exit(128 + sig);
}

void OnInterrupt(int sig) {
  internal::MarkInterrupted();
  CloseTheGate();
  RemoveTemporariesNow();
  WriteErrorLine(internal::SignalWords(sig));
  EndBySignal(sig);
}

}  // namespace

void InstallInterruptReport(std::function<void(int signal)> report) {
  static std::function<void(int)> kept;
  kept = std::move(report);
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
    internal::MarkReporting();
    internal::MarkInterrupted();
    internal::TemporaryGate().lock();  // never given back: the process ends
    RemoveTemporariesNow();
    kept(sig);
    RemoveTemporariesNow();  // the report's own, had it failed half way
    WriteErrorLine(internal::SignalWords(sig));
    EndBySignal(sig);
  }).detach();
}

void InstallInterruptCleanup(const char* program) {
  internal::SetProgramName(program);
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
}

}  // namespace velmora::platform
