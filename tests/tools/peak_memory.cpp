// peak_memory LIMIT REPORT PROGRAM [ARG...]: runs PROGRAM under an address-space limit of LIMIT
// bytes and writes the most memory it held resident, in bytes, to the file REPORT. Exits as the
// program did (128 + N when signal N ended it). A program's peak is its own only when it is
// started from a process as small as this one: the kernel counts the memory of the process it was
// started from in.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: peak_memory LIMIT REPORT PROGRAM [ARG...]\n");
    return 125;
  }
  const rlim_t limit = std::strtoull(argv[1], nullptr, 10);
  const rlimit as{limit, limit};
  pid_t pid = -1;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The limit is set here, in the small process, and inherited.
  if (setrlimit(RLIMIT_AS, &as) != 0 ||
      posix_spawn(&pid, argv[3], nullptr, &attributes, argv + 3, environ) != 0) {
    std::perror("peak_memory");
    return 126;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 126;
  if (FILE* report = std::fopen(argv[2], "w")) {
    std::fprintf(report, "%lld\n", static_cast<long long>(usage.ru_maxrss) * 1024);
    std::fclose(report);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
