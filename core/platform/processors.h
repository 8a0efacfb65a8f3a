#pragma once
// How many CPUs this process may use.

namespace velmora::platform {

// The CPUs this process may run on at once: those of its affinity mask (taskset, a container's
// cpuset), no more than its cgroup's CPU quota allows (a container limited to 1.5 CPUs gets 2),
// at least 1. The machine's cores when neither can be told.
unsigned UsableProcessors();

// The CPUs a CPU quota of quota microseconds in every period of period allows, rounded up; 0 when
// it sets no limit (quota or period not positive).
unsigned ProcessorsOfQuota(long long quota, long long period);

}  // namespace velmora::platform
