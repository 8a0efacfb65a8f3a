// The memory the files converted ahead may take follows the process's own limits: under
// "ulimit -v" or "ulimit -d" it is a quarter of the limit, not of the machine.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>

#include "batch/look_ahead.h"
#include "core/platform.h"

namespace velmora {
namespace {

TEST(LookAheadLimits, TheBudgetIsAQuarterOfTheProcesssMemoryLimit) {
  const uint64_t limit = uint64_t{1} << 30;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    EXPECT_EXIT(
        {
          struct rlimit rl {};
          getrlimit(resource, &rl);
          rl.rlim_cur = limit;
          if (setrlimit(resource, &rl) != 0) std::exit(3);
          if (platform::ProcessMemoryLimit() > limit) std::exit(4);
          std::exit(DefaultLookAheadMemory() <= limit / 4 ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "")
        << resource;
  }
  // Without a limit of its own the machine's memory decides, as before.
  const uint64_t own = platform::ProcessMemoryLimit();
  const uint64_t machine = platform::PhysicalMemory();
  if (own == 0 || own >= machine) {
    EXPECT_EQ(DefaultLookAheadMemory(), machine / 4);
  }
}

}  // namespace
}  // namespace velmora
