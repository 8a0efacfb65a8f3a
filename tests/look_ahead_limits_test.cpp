// The memory the files converted ahead may take follows the process's own limits: under
// "ulimit -v" or "ulimit -d" it is a quarter of the limit, not of the machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/look_ahead.h"
#include "core/text.h"
#include "platform/platform.h"
#include "tests/builders/packed_project.h"
#include "tests/child_process.h"
#include "tests/hostile_support.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

TEST(LookAheadLimits, TheBudgetIsAQuarterOfTheProcesssMemoryLimit) {
  if (testing::kAddressSanitizer) GTEST_SKIP() << "its shadow memory takes the address space";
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

// A campaign of projects big enough that the threads' own heaps, each reserving address space,
// would not fit beside them under the limit: with one job or many, velmora-cli started under it
// (as "ulimit -v" starts it) converts every map.
TEST(LookAheadLimits, UnderAnAddressSpaceLimitEveryMapOfACampaignIsConverted) {
  if (testing::kAddressSanitizer) GTEST_SKIP() << "needs the plain allocator";
  testing::TempDir dir;
  std::vector<std::string> paths;
  std::string objects;
  for (int k = 0; k < 20000; ++k) {
    objects += "<UNIT><TYPE_ID>" + std::string(k % 5 == 0 ? "1292" : "1106") +
               "</TYPE_ID><NAME>unit number " + std::to_string(k) + "</NAME></UNIT>\r\n";
  }
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<NILE_PROJECT>\r\n"
      "<MISSION_NAME>Big</MISSION_NAME>\r\n" +
      objects + "</NILE_PROJECT>\r\n";
  for (int k = 0; k < 24; ++k) {
    const std::string name = "map" + std::to_string(10 + k) + (k % 2 == 0 ? ".npz" : ".npj");
    dir.Write(name, k % 2 == 0 ? testing::PackedProject(ProjectKind::PackedV1, text, "Big") : text);
    paths.push_back(dir.File(name));
  }
  for (const unsigned jobs : {1u, 12u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    for (const std::string& path : paths) {
      std::remove((dir.path() / ("KW_" + FileName(path))).string().c_str());
    }
    testing::ChildSetup child;
    child.argv = {VELMORA_CLI_PATH, "--yes", "--quiet", "-k", "-j", std::to_string(jobs)};
    child.argv.insert(child.argv.end(), paths.begin(), paths.end());
    child.limits.address_space = rlim_t{600} << 20;
    const testing::ChildResult run = testing::RunChild(child);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out << run.err;
    for (const std::string& path : paths) {
      EXPECT_TRUE(dir.Has("KW_" + FileName(path))) << path;
    }
  }
}

}  // namespace
}  // namespace velmora
