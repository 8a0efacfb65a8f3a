#pragma once
// Children of the tests. A test never runs its own code in a forked copy of itself: the copy
// inherits locks and condition variables that the parent's other threads held, and may wait on
// them forever. Every child runs a program instead, from its first instruction: velmora-cli, a
// shell, or this test binary in one of its child modes (below). Between fork and exec only
// async-signal-safe calls are made, from arguments prepared before the fork.

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::testing {

// What is set in the child before the program starts. Zero means "as inherited".
struct ChildLimits {
  rlim_t address_space = 0;  // RLIMIT_AS
  rlim_t open_files = 0;     // RLIMIT_NOFILE
  rlim_t file_size = 0;      // RLIMIT_FSIZE
  bool ignore_xfsz = false;  // SIGXFSZ ignored: a write past the file-size limit fails, EFBIG
  bool ignore_sigpipe = false;
  bool as_nobody = false;      // as root: the ids of the user nobody, no supplementary groups
  unsigned alarm_seconds = 0;  // SIGALRM after that long: a hang ends the child, not the test
};

// Sets limits in the calling process; only async-signal-safe calls. Yields false when one
// cannot be set.
bool ApplyChildLimits(const ChildLimits& limits);

// How a child ran.
struct ChildResult {
  int status = -1;  // as waitpid gives it
  std::string out, err;
  bool Exited(int code) const;
  int Signal() const;  // the signal that ended it, or 0
};

struct ChildSetup {
  std::vector<std::string> argv;  // argv[0] is the program's path
  ChildLimits limits;
  std::string input;         // written to its stdin, which is then closed
  bool new_session = false;  // setsid()
  int stdin_fd = -1;         // given fds instead of pipes (a pseudo-terminal, /dev/full, ...)
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the child and yields its pid; its stdio are the given fds, or /dev/null where none is
// given. The parent's fds stay open.
pid_t StartChild(const ChildSetup& setup);

// Runs the child to its end, with stdout and stderr on pipes (unless given) and the input on
// stdin.
ChildResult RunChild(const ChildSetup& setup);

// This test binary's own path, and the argument vector that runs it in the named child mode.
std::string SelfPath();
std::vector<std::string> ChildModeArgv(const std::string& mode,
                                       const std::vector<std::string>& args);

// A child mode: code this binary runs when started as "BINARY --child MODE ARGS...", instead of
// the tests. It yields the process's exit status.
using ChildMode = int (*)(const std::vector<std::string>& args);
bool RegisterChildMode(const char* name, ChildMode mode);

// Runs the child mode argv asks for, if it asks for one: yields true and sets status then.
bool RunChildModeIfAsked(int argc, char** argv, int& status);

// A copy of the program at path in a folder of its own that every user can enter and read, for
// a child that gives up root: the build's own folder may be closed to others. Empty, with why
// in reason, when no such folder can be made (the temporary folder's own parents are closed).
std::string CopyForEveryone(const std::string& path, const std::string& folder,
                            std::string& reason);

// Whether every user may enter each folder above path and path itself; why not in reason.
bool EveryoneCanReach(const std::string& path, std::string& reason);

}  // namespace velmora::testing
