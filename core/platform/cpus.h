#pragma once
// The processors this process may run on, which is what a batch sizes its jobs and threads by.

#include <string>
#include <string_view>

namespace velmora::platform {

// The CPUs this process may use: those it may be scheduled on (its affinity), no more than its
// control group's CPU quota allows, rounded up; at least 1. Asked afresh each time, but the quota
// is read once a process.
unsigned UsableCpus();

// The CPUs a quota of quota_us microseconds in every period_us allows, rounded up and at least
// 1; 0 when it is no limit or not a quota: a cgroup v1 pair (cpu.cfs_quota_us "-1" is none) or
// the two words of a cgroup v2 cpu.max ("max 100000" is none, "150000 100000" is 2).
unsigned CpusOfQuota(std::string_view quota_us, std::string_view period_us);
unsigned CpusOfCpuMax(std::string_view cpu_max);

// The CPUs the control groups of a process allow it, the cgroup file systems being mounted at
// root ("/sys/fs/cgroup": v2 there, v1 in its cpu or cpu,cpuacct folder) and membership a file
// listing its groups as /proc/<pid>/cgroup does. A group is bound by the quotas of the groups
// above it too: the smallest one counts. 0 when there is no quota (or nothing to read).
unsigned CgroupCpus(const std::string& root, const std::string& membership);

}  // namespace velmora::platform
