#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

#include "core/platform/internal.h"
#include "core/platform/signals.h"

namespace velmora::platform {
namespace {

// One write, so that the line is not broken up by what else reaches stderr.
void WriteErrorLine(const char* what) {
  char line[256];
  std::size_t used = 0;
  for (const char* part : {internal::ProgramName(), ": ", what}) {
    for (; *part != '\0' && used < sizeof line - 1; ++part) line[used++] = *part;
  }
  line[used++] = '\n';
  const ssize_t ignored = ::write(2, line, used);
  (void)ignored;
}

void OnInterrupt(int sig) {
  RemoveTemporariesNow();
  const char* what = "stopped by a signal";
  switch (sig) {
    case SIGINT: what = "interrupted (SIGINT)"; break;
    case SIGTERM: what = "terminated (SIGTERM)"; break;
    case SIGHUP: what = "hung up (SIGHUP)"; break;
    case SIGPIPE: what = "standard output closed (SIGPIPE)"; break;
  }
  WriteErrorLine(what);
  // Ending by the signal itself tells the caller what happened (a shell shows 128 + signal). The
  // handler was reset on entry; the signal is held back only while the handler runs.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  _exit(128 + sig);
}

}  // namespace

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
