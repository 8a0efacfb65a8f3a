#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/processors.h"

namespace velmora::platform {
namespace {

// The CPUs of the calling thread's affinity mask (which the threads it starts inherit), for a
// machine of any size; 0 when it cannot be told.
unsigned AffinityProcessors() {
#if defined(__linux__)
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* const set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 0;
    }
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) return 0;  // EINVAL: the kernel's mask is larger than this set
  }
#endif
  return 0;
}

}  // namespace

unsigned UsableProcessors() {
  unsigned cpus = AffinityProcessors();
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  const unsigned quota = CgroupProcessors("/sys/fs/cgroup", "/proc/self/cgroup");
  if (quota != 0 && (cpus == 0 || quota < cpus)) cpus = quota;
  return std::max(cpus, 1u);
}

}  // namespace velmora::platform
