#pragma once
// How many CPUs this process may use.

#include <string>
#include <string_view>

namespace velmora::platform {

// The CPUs this process may run on at once: those of its affinity mask (taskset, a container's
// cpuset), no more than its cgroup's CPU quota allows (a container limited to 1.5 CPUs gets 2),
// at least 1. The machine's cores when neither can be told.
unsigned UsableProcessors();

// The CPUs a CPU quota of quota microseconds in every period of period allows, rounded up; 0 when
// it sets no limit (quota or period not positive).
unsigned ProcessorsOfQuota(long long quota, long long period);

// The same for a cgroup v2 cpu.max line: "max 100000" sets no limit, "150000 100000" allows 2;
// 0 for anything else.
unsigned ProcessorsOfCpuMax(std::string_view cpu_max);

// The CPUs the CPU quotas of a process's cgroups allow it, the least of them: membership is a file
// listing its cgroups as /proc/<pid>/cgroup does, and root where the cgroup file systems are
// mounted ("/sys/fs/cgroup": v2 there, v1 in its cpu or cpu,cpuacct folder). A cgroup is held by
// the quotas of the cgroups above it too. 0 when none sets a limit (or nothing can be read).
unsigned CgroupProcessors(const std::string& root, const std::string& membership);

}  // namespace velmora::platform
