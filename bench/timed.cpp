// Runs one command and reports its wall time and peak resident set size.
//   velmora_bench_timed RESULT_FILE [--stdout FILE] COMMAND [ARGS...]
// The command's standard output goes to FILE when given, else with its standard error to
// /dev/null. RESULT_FILE receives one line:
// "<wall seconds> <peak RSS in KiB> <exit status> <CPU seconds, user and system>". Both the peak
// and the CPU time are the child's own (wait4), so the wrapper never counts.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool keep_stdout = argc >= 5 && std::strcmp(argv[2], "--stdout") == 0;
  const int command = keep_stdout ? 4 : 2;
  if (argc <= command) {
    std::fprintf(stderr, "usage: %s RESULT_FILE [--stdout FILE] COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 2;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    const int out = keep_stdout ? open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644) : null;
    if (out >= 0) dup2(out, 1);
    if (null >= 0) dup2(null, 2);
    execvp(argv[command], argv + command);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  const auto to_seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  const double cpu = to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime);
  // ru_maxrss is in KiB on Linux.
  std::fprintf(out, "%.6f %ld %d %.6f\n", seconds, usage.ru_maxrss, code, cpu);
  std::fclose(out);
  return 0;
}
