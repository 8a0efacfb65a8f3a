// The memory limits of a POSIX process: its resource limits and, on Linux, its control groups'.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.h"

namespace velmora::platform {
namespace {

void KeepLeast(uint64_t value, uint64_t* least) {
  if (value != 0 && (*least == 0 || value < *least)) *least = value;
}

// A limit file's number; 0 for "max", an unset v1 limit (near 2^63) or a file not there.
uint64_t LimitIn(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text.empty() || text[0] < '0' || text[0] > '9') return 0;
  const uint64_t value = std::stoull(text);
  return value >= (uint64_t{1} << 62) ? 0 : value;
}

// The groups the process is in, v2 ("0::/a/b") and v1 memory ("4:memory:/a/b"), with the groups
// above each.
void KeepCgroupLimits(uint64_t* least) {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    std::string root, file;
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";
      file = "/memory.max";
    } else if (controllers == "memory" || controllers.find("memory,") != std::string::npos ||
               controllers.find(",memory") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      file = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    for (;;) {
      KeepLeast(LimitIn(root + (group == "/" ? "" : group) + file), least);
      const std::size_t slash = group.rfind('/');
      if (slash == std::string::npos || group == "/") break;
      group = slash == 0 ? "/" : group.substr(0, slash);
    }
  }
}

}  // namespace

uint64_t ProcessMemoryLimit() {
  uint64_t least = 0;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      KeepLeast(static_cast<uint64_t>(limit.rlim_cur), &least);
    }
  }
  KeepCgroupLimits(&least);
  return least;
}

void FitHeapsToAddressLimit() {
  struct rlimit limit {};
  const bool limited = (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ||
                       (::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY);
#if defined(__GLIBC__)
  // Each heap of glibc's beyond the first reserves 64 MiB of address space whatever it holds.
  if (limited) mallopt(M_ARENA_MAX, 2);
#else
  (void)limited;
#endif
}

}  // namespace velmora::platform
