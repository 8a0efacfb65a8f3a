#include <sched.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/platform/processors.h"

namespace velmora::platform {
namespace {

// The first line of a small system file; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The CPUs the quotas of the process's cgroup, and of every cgroup above it, allow (the least
// of them); 0 when none sets a limit.
unsigned CgroupProcessors() {
  std::ifstream groups("/proc/self/cgroup");
  unsigned least = 0;
  const auto take = [&least](unsigned cpus) {
    if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
  };
  for (std::string line; std::getline(groups, line);) {
    // "0::/user.slice/x" (v2), or "4:cpu,cpuacct:/docker/x" (v1).
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    if (controllers.empty()) {
      // v2: cpu.max says "max 100000" or "150000 100000", in each cgroup up to the root.
      for (;;) {
        std::istringstream max(FirstLine("/sys/fs/cgroup" + group + "/cpu.max"));
        std::string quota;
        long long period = 0;
        if (max >> quota >> period && quota != "max")
          take(ProcessorsOfQuota(std::stoll(quota), period));
        if (group.empty() || group == "/") break;
        group.resize(group.rfind('/'));
      }
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      // v1: the group as mounted (inside a container its own root), or the hierarchy's root.
      for (const std::string& dir :
           {"/sys/fs/cgroup/cpu" + group, std::string("/sys/fs/cgroup/cpu")}) {
        const std::string quota = FirstLine(dir + "/cpu.cfs_quota_us");
        const std::string period = FirstLine(dir + "/cpu.cfs_period_us");
        if (quota.empty() || period.empty()) continue;
        take(ProcessorsOfQuota(std::stoll(quota), std::stoll(period)));
        break;
      }
    }
  }
  return least;
}

}  // namespace

unsigned UsableProcessors() {
  unsigned cpus = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    cpus = static_cast<unsigned>(CPU_COUNT(&set));
  }
  try {
    const unsigned quota = CgroupProcessors();
    if (quota != 0 && (cpus == 0 || quota < cpus)) cpus = quota;
  } catch (const std::exception&) {
    // A quota file that says something else than numbers sets no limit.
  }
  return std::max(cpus, 1u);
}

}  // namespace velmora::platform
