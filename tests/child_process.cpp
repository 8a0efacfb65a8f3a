/*
 * Starts other programs as children of the tests and collects their output and exit status.
 * RunChild makes the pipes, hands their child ends to StartChild, then feeds stdin and drains both
 * output streams in one poll loop before it reaps the child. StartChild prepares everything that
 * allocates before the fork, and in the child sets up session, stdio and limits in that order
 * before exec. The child modes live in one registry, filled during static initialization and read
 * when this binary is started again with "--child".
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "platform/thread_pool.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Sets the soft and the hard limit alike, so an unprivileged program cannot raise it again.
bool SetLimit(int resource, rlim_t value) {
  if (value == 0) return true;
  const rlimit limit{value, value};
  return setrlimit(resource, &limit) == 0;
}

// An ignored signal stays ignored across exec, whereas a handler would be reset to the default.
bool SetIgnored(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return sigaction(sig, &action, nullptr) == 0;
}

// A function-local static, because modes are registered from initializers in other source files,
// whose order relative to this one is unspecified.
std::map<std::string, ChildMode>& Modes() {
  static std::map<std::string, ChildMode> modes;
  return modes;
}

void Pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

// The -1 marks the end as closed: a second call does nothing, and poll passes over a negative fd.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

bool ApplyChildLimits(const ChildLimits& limits) {
  if (!SetLimit(RLIMIT_AS, limits.address_space) || !SetLimit(RLIMIT_NOFILE, limits.open_files) ||
      !SetLimit(RLIMIT_FSIZE, limits.file_size)) {
    return false;
  }
  if (limits.ignore_xfsz && !SetIgnored(SIGXFSZ)) return false;
  if (limits.ignore_sigpipe && !SetIgnored(SIGPIPE)) return false;
  // The raw calls change this thread's ids alone, which in a child between fork and exec is the
  // whole process; the C library's wrappers would first signal threads that are not there.
  if (limits.as_nobody && geteuid() == 0) {
    // Groups go first and the user id last: once setuid has given up root, the other two calls
    // would be refused.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, kNobody) != 0 ||
        syscall(SYS_setuid, kNobody) != 0) {
      return false;
    }
  }
  if (limits.alarm_seconds != 0) alarm(limits.alarm_seconds);
  return true;
}

bool ChildResult::Exited(int code) const {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

int ChildResult::Signal() const {
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

pid_t StartChild(const ChildSetup& setup) {
  if (setup.argv.empty()) throw std::invalid_argument("a child needs a program");
  // The pool's helpers are running whenever a child starts, as they may be in any test: a child
  // that inherited their state and used it would show here as a hang.
  ParallelFor(2 * HardwareThreads(), [](std::size_t) {});

  // Built before the fork, since allocating is not async-signal-safe. The pointers lead into
  // setup.argv, which must stay unchanged until exec.
  std::vector<char*> argv;
  for (const std::string& arg : setup.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) throw std::system_error(errno, std::generic_category(), "/dev/null");
  const int fds[3] = {setup.stdin_fd >= 0 ? setup.stdin_fd : null,
                      setup.stdout_fd >= 0 ? setup.stdout_fd : null,
                      setup.stderr_fd >= 0 ? setup.stderr_fd : null};
  sigset_t none;
  sigemptyset(&none);
  const pid_t pid = fork();
  if (pid == 0) {
    // The program starts with no signal blocked, whatever the forking thread had blocked.
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) _exit(126);
    if (setup.new_session && setsid() < 0) _exit(126);
    // Each fd is duplicated above 2 first, so that one given as stdout may also be stdin.
    int high[3];
    for (int k = 0; k < 3; ++k) {
      high[k] = fcntl(fds[k], F_DUPFD_CLOEXEC, 3);
      if (high[k] < 0) _exit(126);
    }
    // dup2 leaves close-on-exec off on the new fd, so 0 to 2 survive exec.
    for (int k = 0; k < 3; ++k) {
      if (dup2(high[k], k) < 0) _exit(126);
    }
    // Nothing else of the parent's reaches the program, whoever forgot to close it on exec.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) _exit(126);
    // Comes after the fds are in place: a low open_files limit could otherwise make the
    // duplication above fail.
    if (!ApplyChildLimits(setup.limits)) _exit(126);
    execv(argv[0], argv.data());
    // 127 means the program could not be executed, 126 that a setup step before it failed. _exit
    // skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  close(null);
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  return pid;
}

ChildResult RunChild(const ChildSetup& given) {
  ChildSetup setup = given;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (setup.stdin_fd < 0 && !setup.input.empty()) {
    Pipe(in);
    setup.stdin_fd = in[0];
  }
  if (setup.stdout_fd < 0) {
    Pipe(out);
    setup.stdout_fd = out[1];
  }
  if (setup.stderr_fd < 0) {
    Pipe(err);
    setup.stderr_fd = err[1];
  }
  const pid_t pid = StartChild(setup);
  // The parent must drop the child's ends: while it held a write end of out or err, read would
  // never report the end of the stream.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);

  ChildResult result;
  std::size_t written = 0;
  // A blocking write of a large input could deadlock: with 1 MiB sent to cat, the child would
  // stall on a full stdout pipe while the parent stalled on stdin.
  if (in[1] >= 0) fcntl(in[1], F_SETFL, O_NONBLOCK);
  while (out[0] >= 0 || err[0] >= 0 || in[1] >= 0) {
    pollfd polled[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (poll(polled, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // A hangup without data also sets revents; read then yields 0 and the stream is closed.
      if (polled[k].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(polled[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else {
        CloseFd(k == 0 ? out[0] : err[0]);
      }
    }
    if (polled[2].revents != 0) {
      const ssize_t n =
          (polled[2].revents & POLLOUT) != 0
              ? write(in[1], setup.input.data() + written, setup.input.size() - written)
              : -1;
      if (n > 0) written += static_cast<std::size_t>(n);
      // Closing after the last byte is what gives the child end of file on stdin.
      if (n <= 0 || written == setup.input.size()) CloseFd(in[1]);
    }
  }
  // Waits only after the streams are drained, as a child blocked on a full pipe would never exit.
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

std::string SelfPath() {
  static const std::string self = fs::read_symlink("/proc/self/exe").string();
  return self;
}

std::vector<std::string> ChildModeArgv(const std::string& mode,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv{SelfPath(), "--child", mode};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool RegisterChildMode(const char* name, ChildMode mode) {
  // The first registration of a name stands; a duplicate yields false.
  return Modes().emplace(name, mode).second;
}

bool RunChildModeIfAsked(int argc, char** argv, int& status) {
  if (argc < 3 || std::string(argv[1]) != "--child") return false;
  const auto mode = Modes().find(argv[2]);
  if (mode == Modes().end()) {
    // An unknown mode still counts as asked for, so the child ends with 125 instead of running the
    // tests.
    status = 125;
    return true;
  }
  status = mode->second(std::vector<std::string>(argv + 3, argv + argc));
  return true;
}

bool EveryoneCanReach(const std::string& path, std::string& reason) {
  std::error_code ec;
  // Symlinks are resolved first, so the folders checked are the real ones: for /tmp/x that is
  // /tmp/x, /tmp, then /.
  fs::path at = fs::canonical(path, ec);
  if (ec) {
    reason = path + ": " + ec.message();
    return false;
  }
  for (;;) {
    struct stat st {};
    if (stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) {
      reason = at.string() + " is closed to other users";
      return false;
    }
    if (at == at.root_path()) return true;
    at = at.parent_path();
  }
}

std::string CopyForEveryone(const std::string& path, const std::string& folder,
                            std::string& reason) {
  std::error_code ec;
  const fs::path dir = fs::path(folder) / "for-everyone";
  fs::create_directories(dir, ec);
  // Set explicitly, because the umask may have removed bits at creation. An error here or in the
  // creation is not examined itself; the reach check that follows decides.
  fs::permissions(dir, fs::perms(0755), ec);
  if (!EveryoneCanReach(dir.string(), reason)) return "";
  const fs::path copy = dir / fs::path(path).filename();
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    reason = "cannot copy " + path + ": " + ec.message();
    return "";
  }
  fs::permissions(copy, fs::perms(0755), ec);
  return copy.string();
}

}  // namespace velmora::testing
