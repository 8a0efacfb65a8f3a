#pragma once
// The terminal front end: one invocation is one batch over the files named.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace velmora::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Terminal {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool stdin_is_tty = false;
  // Whether err is a terminal: only then is the progress line drawn.
  bool stderr_is_tty = false;
  // The width of that terminal; 0 when not known (taken as 80).
  int columns = 0;
  // Whether out is a terminal: when it is not but in is, questions are asked on err.
  bool stdout_is_tty = false;
};

// What a test may add to a run.
struct TestHooks {
  // Run in the step that names each map's output and copies, with interrupts held off, and right
  // after it.
  std::function<void()> before_naming, after_naming;
};

// Runs velmora-cli with the given arguments (without the program name); yields the exit status.
int RunCli(const std::vector<std::string>& args, Terminal& term, const TestHooks& hooks = {});

// Sums up and reports the run in progress when SIGINT or SIGTERM ends it (the files not reached
// as not run); given to platform::InstallInterruptReport, it does nothing outside RunCli.
void ReportInterrupt(int signal);

// A JSON string literal for text: UTF-8 kept, other bytes read as Windows-1252.
std::string JsonString(const std::string& text);

}  // namespace velmora::cli
