// A map and its side files from the terminal, shipped whole or not at all: a side file whose copy
// cannot be written fails its map and leaves nothing of it, one that is passed over is said so,
// and every run of velmora-cli here is a program of its own, under the limits it is given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/child_process.h"
#include "tests/cli_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::kReplaced;
using testing::Mission;
using testing::Put;
using testing::TempDir;

// Runs the velmora-cli at cli with args and limits.
CliRun RunCliProgram(const std::string& cli, const std::vector<std::string>& args,
                     const testing::ChildLimits& limits = {}) {
  testing::ChildSetup child;
  child.argv = {cli};
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.limits = limits;
  child.limits.alarm_seconds = 60;
  const testing::ChildResult result = testing::RunChild(child);
  CliRun run;
  run.status = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
  run.out = result.out;
  run.err = result.err;
  return run;
}

// The names in folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliWholeMaps, ASideFileThatCannotBeCopiedFailsItsMapOrIsSaidToBePassedOver) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& maps)> arrange;
    testing::ChildLimits limits;
    int status;
    std::string said;    // in what the run printed, the folder's path put for "@"
    std::string report;  // the start of a.bms's report object after its path
    std::vector<std::string> out;
  };
  testing::ChildLimits full_disk;
  full_disk.file_size = 16 << 10;
  full_disk.ignore_xfsz = true;
  testing::ChildLimits few_files;
  few_files.open_files = 4;  // stdin, stdout, stderr and the output's new file
  testing::ChildLimits nobody;
  nobody.as_nobody = true;
  const Case cases[] = {
      {"a copy that does not fit",
       [](const fs::path& maps) { Put(maps / "a.wac", std::string(64 << 10, 'w')); },
       full_disk,
       1,
       "velmora-cli: @/out/KW_a.wac: Cannot create file. File too large\n",
       "\"result\":\"failed\",\"reason\":\"@/out/KW_a.wac: Cannot create file. File too large\"",
       {"KW_b.bms"}},
      {"no descriptor left for a side file",
       [](const fs::path& maps) { Put(maps / "a.wac", "wac"); },
       few_files,
       1,
       "velmora-cli: @/maps/a.wac: Cannot open file. Too many open files\n",
       "\"result\":\"failed\",\"reason\":\"@/maps/a.wac: Cannot open file. Too many open files\"",
       {"KW_b.bms"}},
      {"a side file the user may not read",
       [](const fs::path& maps) {
         Put(maps / "a.wac", "wac");
         fs::permissions(maps / "a.wac", fs::perms::none);
         Put(maps / "a.til", "til");
       },
       nobody,
       0,
       "  side files: copied .til, .wac not copied: permission denied, no .bin\n",
       "\"result\":\"written\"",
       {"KW_a.bms", "KW_a.til", "KW_b.bms"}},
      {"a side file that is a link",
       [](const fs::path& maps) {
         Put(maps / "elsewhere", "secret");
         fs::create_symlink("elsewhere", maps / "a.bin");
       },
       {},
       0,
       "wrote @/out/KW_a.bms (.bin not copied: a symbolic link)\n",
       "\"result\":\"written\"",
       {"KW_a.bms", "KW_b.bms"}},
  };
  // As root, nobody's run needs a copy of the program that every user may reach.
  const TempDir tools;
  std::string why;
  const std::string for_everyone =
      geteuid() == 0 ? testing::CopyForEveryone(VELMORA_CLI_PATH, tools.path().string(), why)
                     : std::string(VELMORA_CLI_PATH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path maps = dir.path() / "maps";
    Put(maps / "a.bms", Mission(kReplaced));
    Put(maps / "b.bms", Mission(kReplaced));
    c.arrange(maps);
    std::string cli = VELMORA_CLI_PATH;
    if (c.limits.as_nobody) {
      if (for_everyone.empty() || !testing::EveryoneCanReach(dir.path().string(), why)) {
        GTEST_SKIP() << "velmora-cli cannot run as the user nobody here: " << why;
      }
      cli = for_everyone;
      fs::permissions(dir.path(), fs::perms(0777));
      fs::permissions(maps, fs::perms(0777));
    }
    const std::string at = dir.path().string();
    const auto put_dir = [&at](std::string text) {
      for (std::size_t i; (i = text.find('@')) != std::string::npos;) text.replace(i, 1, at);
      return text;
    };
    const CliRun run =
        RunCliProgram(cli,
                      {"-ky", "-j", "1", "--explain", "--report", dir.File("report.json"), "-o",
                       dir.File("out"), (maps / "a.bms").string(), (maps / "b.bms").string()},
                      c.limits);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE((run.out + run.err).find(put_dir(c.said)), std::string::npos) << run.out << run.err;
    EXPECT_NE(dir.Read("report.json")
                  .find("{\"path\":" + cli::JsonString(put_dir("@/maps/a.bms")) + "," +
                        put_dir(c.report)),
              std::string::npos)
        << dir.Read("report.json");
    EXPECT_EQ(Names(dir.path() / "out"), c.out);
    if (c.status == 0) continue;
    // The failed map is not taken for up to date: it is converted once the copy can be made.
    const CliRun again =
        RunCliProgram(VELMORA_CLI_PATH, {"-kyu", "-q", "-o", dir.File("out"),
                                         (maps / "a.bms").string(), (maps / "b.bms").string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Names(dir.path() / "out"),
              (std::vector<std::string>{"KW_a.bms", "KW_a.wac", "KW_b.bms"}));
  }
}

}  // namespace
}  // namespace velmora
