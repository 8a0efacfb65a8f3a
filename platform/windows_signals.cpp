#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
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

// Keeps every other thread from making or naming a file from now on, once a step naming a map's
// files has finished: the gate is taken and never given back. One that keeps it longer (a report
// being written) is not waited for past a few seconds.
void CloseTheGate() {
  std::recursive_mutex& gate = internal::TemporaryGate();
  for (int tries = 0; tries < 3000 && !gate.try_lock(); ++tries) Sleep(1);
}

void OnInterrupt(int sig) {
  // The system calls this on a thread of its own, where the report may do anything.
  internal::MarkReporting();
  internal::MarkInterrupted();
  CloseTheGate();
  RemoveTemporariesNow();
  if (g_report) {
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
