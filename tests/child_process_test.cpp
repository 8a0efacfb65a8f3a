// The tests' children: a program started afresh, with the limits, ids and alarm asked for set
// before it runs.
#include "tests/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostile_support.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::ChildSetup;

// Child mode "open-files": opens /dev/null until it cannot, and prints how many it opened and
// why the next one failed.
int OpenFiles(const std::vector<std::string>&) {
  std::vector<int> opened;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) opened.push_back(fd);
  const std::string line = std::to_string(opened.size()) + " " + std::strerror(errno) + "\n";
  // Given back before the process ends: the sanitizers' runtime opens files as it does.
  for (const int fd : opened) close(fd);
  return write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
const bool kOpenFiles = testing::RegisterChildMode("open-files", &OpenFiles);

// Child mode "wait": never ends of itself.
int Wait(const std::vector<std::string>&) {
  for (;;) pause();
}
const bool kWait = testing::RegisterChildMode("wait", &Wait);

TEST(ChildProcess, AMapTooBigForTheAddressSpaceLimitIsReportedAsNotEnoughMemory) {
  if (testing::kAddressSanitizer) GTEST_SKIP() << "its shadow memory takes the address space";
  testing::TempDir dir;
  dir.Write("big.bms", "");
  fs::resize_file(dir.path() / "big.bms", uint64_t{1} << 30);  // sparse
  ChildSetup child;
  child.argv = {VELMORA_CLI_PATH, "--yes", dir.File("big.bms")};
  child.limits.address_space = rlim_t{300} << 20;
  const ChildResult run = testing::RunChild(child);
  EXPECT_TRUE(run.Exited(1)) << run.status;
  EXPECT_NE(run.err.find("Not enough memory"), std::string::npos) << run.err;
  EXPECT_FALSE(dir.Has("KW_big.bms"));
}

TEST(ChildProcess, TheLimitsIdsAndAlarmAreThoseAskedFor) {
  ChildSetup child;
  child.argv = testing::ChildModeArgv("open-files", {});
  child.limits.open_files = 16;
  ChildResult run = testing::RunChild(child);
  EXPECT_TRUE(run.Exited(0)) << run.status << run.err;
  EXPECT_EQ(run.out, "13 " + std::string(std::strerror(EMFILE)) + "\n");  // 16 less stdio

  // A program every user may run: this binary may lie in a folder only root can enter.
  child.argv = {"/bin/sh", "-c", "echo \"$(id -u) $(id -g)\""};
  child.limits = {};
  child.limits.as_nobody = true;
  run = testing::RunChild(child);
  EXPECT_EQ(run.out, geteuid() == 0
                         ? "65534 65534\n"
                         : std::to_string(geteuid()) + " " + std::to_string(getegid()) + "\n");

  child.argv = testing::ChildModeArgv("wait", {});
  child.limits = {};
  child.limits.alarm_seconds = 1;
  EXPECT_EQ(testing::RunChild(child).Signal(), SIGALRM);
}

TEST(ChildProcess, TheInputReachesStdinAndBothStreamsComeBack) {
  ChildSetup child;
  child.argv = {"/bin/sh", "-c", "cat; echo err >&2; exit 3"};
  child.input = std::string(1 << 20, 'x');  // more than a pipe holds
  const ChildResult run = testing::RunChild(child);
  EXPECT_TRUE(run.Exited(3));
  EXPECT_EQ(run.out, child.input);
  EXPECT_EQ(run.err, "err\n");
}

}  // namespace
}  // namespace velmora
