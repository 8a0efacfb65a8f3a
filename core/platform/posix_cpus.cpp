#include <sched.h>

#include <cerrno>
#include <thread>

#include "core/platform/cpus.h"

namespace velmora::platform {
namespace {

// The CPUs in the calling thread's affinity mask (which the threads it starts inherit), however
// many the machine has; 0 when it cannot be told.
unsigned AffinityCpus() {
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
    if (err != EINVAL) return 0;  // EINVAL: the mask is larger than the set
  }
#endif
  return 0;
}

}  // namespace

unsigned UsableCpus() {
  static const unsigned quota = CgroupCpus("/sys/fs/cgroup", "/proc/self/cgroup");
  unsigned cpus = AffinityCpus();
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  if (quota != 0 && (cpus == 0 || quota < cpus)) cpus = quota;
  return cpus == 0 ? 1 : cpus;
}

}  // namespace velmora::platform
