// How many jobs a batch runs with by default: the CPUs the process may use.
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <string>

#include "batch/batch.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A result of 0 means that no quota applies, so a real quota must never round down to it: 1/100000
// still gives 1, and 150000/100000, one and a half CPUs, gives 2. A negative or zero quota and a
// zero period all give 0.
TEST(Processors, AQuotaAllowsItsCpusRoundedUp) {
  struct Case {
    long long quota, period;
    unsigned cpus;
  };
  const Case cases[] = {
      {100000, 100000, 1}, {150000, 100000, 2}, {200000, 100000, 2}, {1, 100000, 1},
      {50000, 100000, 1},  {-1, 100000, 0},     {0, 100000, 0},      {100000, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ProcessorsOfQuota(c.quota, c.period), c.cpus) << c.quota << "/" << c.period;
  }
}

TEST(Processors, ACpuMaxLineGivesItsCpusRoundedUp) {
  struct Row {
    const char* cpu_max;
    unsigned cpus;
  };
  // Text that doesn't parse is treated like "max" and gives 0. That covers a missing period, a
  // third field, stray letters inside a number and a quota too large for 64 bits. Rounding up
  // shows at its edge in 200001/100000, which is just over two CPUs and so gives 3.
  const Row rows[] = {
      {"max 100000", 0},      {"max 100000\n", 0},
      {"150000 100000", 2},   {"50000 100000", 1},
      {"100000 100000\n", 1}, {"200000 100000", 2},
      {"200001 100000", 3},   {"1000 100000", 1},
      {"400000 50000", 8},    {"", 0},
      {"100000", 0},          {"150000 0", 0},
      {"-1 100000", 0},       {"15x000 100000", 0},
      {"150000 100000 7", 0}, {"99999999999999999999 1", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::ProcessorsOfCpuMax(row.cpu_max), row.cpus) << '"' << row.cpu_max << '"';
  }
}

TEST(Processors, TheLeastQuotaOfTheProcessCgroupsCounts) {
  struct Row {
    const char* what;
    const char* membership;  // as /proc/self/cgroup lists it
    // Keys are paths below the fake cgroup root. The v1 ones start with the controller's mount
    // directory, the v2 ones directly with the group's path.
    std::map<std::string, std::string> files;
    unsigned cpus;
  };
  // Where several quotas apply, the smallest wins after rounding. With 800000/100000 on the group
  // and 300000/100000 on its parent, 8 and 3 CPUs, the answer is 3. With 4 CPUs from v1 and
  // 250000/100000 from v2, it is again 3.
  const Row rows[] = {
      {"v2, no quota anywhere",
       "0::/user.slice/job\n",
       {{"user.slice/job/cpu.max", "max 100000\n"}, {"user.slice/cpu.max", "max 100000\n"}},
       0},
      {"v2, the group's own quota",
       "0::/user.slice/job\n",
       {{"user.slice/job/cpu.max", "150000 100000\n"}, {"user.slice/cpu.max", "max 100000\n"}},
       2},
      {"v2, a quota of a group above binds the ones below",
       "0::/user.slice/job\n",
       {{"user.slice/job/cpu.max", "800000 100000\n"}, {"user.slice/cpu.max", "300000 100000\n"}},
       3},
      // A container shows its group by the host's path and has its own group mounted as root.
      {"v2, a path not mounted here leaves the root's quota",
       "0::/system.slice/docker-1.scope\n",
       {{"cpu.max", "200000 100000\n"}},
       2},
      {"v2, a group of its own as root", "0::/\n", {{"cpu.max", "50000 100000\n"}}, 1},
      {"v1, cpu and cpuacct mounted together",
       "12:memory:/docker/ab\n4:cpu,cpuacct:/docker/ab\n1:name=systemd:/docker/ab\n",
       {{"cpu,cpuacct/docker/ab/cpu.cfs_quota_us", "50000\n"},
        {"cpu,cpuacct/docker/ab/cpu.cfs_period_us", "100000\n"},
        {"memory/docker/ab/cpu.cfs_quota_us", "1\n"},
        {"memory/docker/ab/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1, mounted by the cpu controller's name",
       "4:cpuacct,cpu:/g\n",
       {{"cpu/g/cpu.cfs_quota_us", "400000\n"}, {"cpu/g/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1, no quota",
       "4:cpu:/g\n",
       {{"cpu/g/cpu.cfs_quota_us", "-1\n"}, {"cpu/g/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1 and v2 both, the smaller quota",
       "4:cpu:/g\n0::/g\n",
       {{"cpu/g/cpu.cfs_quota_us", "400000\n"},
        {"cpu/g/cpu.cfs_period_us", "100000\n"},
        {"g/cpu.max", "250000 100000\n"}},
       3},
      {"nothing to read", "0::/g\n", {}, 0},
      {"a damaged membership", "0:/g\ncpu\n\n", {{"g/cpu.max", "100000 100000\n"}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Declared inside the loop so that quota files of one row can't count in the next.
    TempDir dir;
    const fs::path root = dir.path() / "cgroup";
    // Made even for a row without files, so that "nothing to read" tests an existing but empty
    // root. The missing root is tested after the loop.
    fs::create_directories(root);
    for (const auto& [name, bytes] : row.files) {
      fs::create_directories((root / name).parent_path());
      testing::WriteFileBytes(root / name, bytes);
    }
    dir.Write("membership", row.membership);
    EXPECT_EQ(platform::CgroupProcessors(root.string(), dir.File("membership")), row.cpus);
  }
  EXPECT_EQ(platform::CgroupProcessors("/no/such/root", "/no/such/membership"), 0u);
}

TEST(Processors, TheDefaultJobsAreTheCpusOfTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned usable = platform::UsableProcessors();
  EXPECT_GE(usable, 1u);
  // Only an upper bound, because a cgroup quota on the machine running the test may allow fewer
  // CPUs than the mask.
  EXPECT_LE(usable, static_cast<unsigned>(CPU_COUNT(&all)));
  EXPECT_EQ(DefaultJobs(), usable);
  // Bound to one CPU or to two (as "taskset -c 0,1" binds it), the thread may use that many,
  // unless its cgroup's quota allows fewer.
  const unsigned quota = platform::CgroupProcessors("/sys/fs/cgroup", "/proc/self/cgroup");
  for (const int count : {1, 2}) {
    // A mask of two CPUs therefore tests only the count of 1, and a mask of one tests neither.
    if (CPU_COUNT(&all) <= count) continue;  // not fewer than the machine has
    SCOPED_TRACE(count);
    cpu_set_t some;
    CPU_ZERO(&some);
    // Takes the lowest CPUs that the original mask allows, since 0 and 1 may not be among them:
    // from {2, 3, 5} a count of 2 picks 2 and 3. The loop has no bound on cpu and ends because the
    // check above left more than count CPUs set.
    for (int cpu = 0, taken = 0; taken < count; ++cpu) {
      if (!CPU_ISSET(cpu, &all)) continue;
      CPU_SET(cpu, &some);
      ++taken;
    }
    // A quota of 0 must be ruled out before comparing, or "no quota" would look like the smallest
    // one. For a count of 2, a quota of 1 gives 1, while a quota of 3 or 0 gives 2.
    const unsigned expected = quota != 0 && quota < unsigned(count) ? quota : unsigned(count);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    // These two checks are EXPECT, not ASSERT, so that a mismatch doesn't return before the mask
    // is restored below.
    EXPECT_EQ(platform::UsableProcessors(), expected);
    EXPECT_EQ(DefaultJobs(), expected);
    // The narrowed mask would otherwise stay on this thread and limit the next count and later
    // tests.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  }
}

}  // namespace
}  // namespace velmora
