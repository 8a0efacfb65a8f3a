#include <io.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/internal.h"
#include "platform/signals.h"

namespace velmora::platform {
namespace {

// One write, so that the line is not broken up by what else reaches stderr.
void WriteErrorLine(const char* what) {
  char line[internal::kInterruptLineSize];
  const std::size_t used = internal::InterruptLine(what, line);
  _write(2, line, static_cast<unsigned>(used));
}

// What the program reports on Ctrl+C before it ends (InstallInterruptReport).
std::function<void(int)> g_report;

void OnInterrupt(int sig) {
  RemoveTemporariesNow();
  // The system calls this on a thread of its own, where the report may do anything.
  if (g_report) {
    internal::TemporaryGate().lock();  // never given back: the process ends
    g_report(sig);
    RemoveTemporariesNow();
  }
  WriteErrorLine(internal::SignalWords(sig));
  _exit(128 + sig);
}

}  // namespace

void InstallInterruptReport(std::function<void(int signal)> report) {
  g_report = std::move(report);
}

void InstallInterruptCleanup(const char* program) {
  internal::SetProgramName(program);
  for (int sig : {SIGINT, SIGTERM}) {
    if (std::signal(sig, OnInterrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
}

}  // namespace velmora::platform
