// How many jobs a batch runs with by default: the CPUs the process may use.
#include "core/platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "batch/batch.h"

namespace velmora {
namespace {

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

TEST(Processors, TheDefaultJobsAreTheCpusOfTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned usable = platform::UsableProcessors();
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, static_cast<unsigned>(CPU_COUNT(&all)));
  EXPECT_EQ(DefaultJobs(), usable);
  // Bound to one CPU (as "taskset -c N" binds it), the thread may use one.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(platform::UsableProcessors(), 1u);
  EXPECT_EQ(DefaultJobs(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace velmora
