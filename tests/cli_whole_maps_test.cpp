// A map and its side files from the terminal, shipped whole or not at all: a side file whose copy
// cannot be written fails its map and leaves nothing of it, one that is passed over is said so,
// and every run of velmora-cli here is a program of its own, under the limits it is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"
#include "cli/cli.h"
#include "platform/platform.h"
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

// Whether this build runs under the sanitizers, whose runtime needs descriptors of its own: under a
// limit of open files a check that cannot open one reports an error that is not there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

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
    if (kSanitized && c.limits.open_files != 0) continue;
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

TEST(CliWholeMaps, AnOutputWithoutTheCopyOfOneOfItsSideFilesIsNotUpToDate) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& maps, const fs::path& out)> after_first_run;
    bool up_to_date;
  };
  const Case cases[] = {
      {"every copy there", [](const fs::path&, const fs::path&) {}, true},
      {"a copy gone", [](const fs::path&, const fs::path& out) { fs::remove(out / "KW_m.wac"); },
       false},
      {"a side file that is never copied, without a copy",
       [](const fs::path& maps, const fs::path&) {
         Put(maps / "elsewhere", "secret");
         fs::create_symlink("elsewhere", maps / "m.bin");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
    Put(maps / "m.bms", Mission(kReplaced));
    Put(maps / "m.wac", "wac");
    Put(maps / "m.til", "til");
    const std::vector<std::string> args = {"-kyu", "--json", "-o", out.string(),
                                           (maps / "m.bms").string()};
    ASSERT_EQ(testing::RunCliWith(args).status, 0);
    c.after_first_run(maps, out);
    Put(out / "KW_m.til", "a copy kept as it is");
    const CliRun again = testing::RunCliWith(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("\"reason\":\"up to date\"") != std::string::npos, c.up_to_date)
        << again.out;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"KW_m.bms", "KW_m.til", "KW_m.wac"}));
    EXPECT_EQ(testing::ReadFileBytes(out / "KW_m.til"), "a copy kept as it is");
  }
}

TEST(CliWholeMaps, UnderALimitOfOpenFilesTheDefaultJobsWriteTheWholeCampaignEveryRun) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  // Missions of 1 to 4 MB, a third with a side file: read ahead on every CPU while the batch
  // writes the one in its turn, they hold enough files open at once to take the write's.
  TempDir dir;
  const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
  constexpr int kMaps = 40;
  for (int i = 0; i < kMaps; ++i) {
    const std::string stem = "m" + std::to_string(100 + i);
    Put(maps / (stem + ".bms"),
        testing::MakeMission(stem, std::vector<int32_t>(6000 + 400 * i, kReplaced)));
    if (i % 3 == 0) Put(maps / (stem + ".wac"), "wac");
  }
  for (rlim_t open_files = 9; open_files <= 16; ++open_files) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::to_string(open_files) + " open files, run " + std::to_string(run));
      fs::remove_all(out);
      testing::ChildLimits limits;
      limits.open_files = open_files;
      const CliRun done =
          RunCliProgram(VELMORA_CLI_PATH, {"-ry", "-q", "-o", out.string(), maps.string()}, limits);
      EXPECT_EQ(done.status, 0);
      EXPECT_NE(done.err.find("40 files: 40 written, 0 refused, 0 skipped\n"), std::string::npos)
          << done.err;
      EXPECT_EQ(Names(out).size(), std::size_t{kMaps + (kMaps + 2) / 3});
    }
  }
}

// Child mode "cli-pausing-at-naming MARK PAUSE_MS NAMED -- ARGS...": velmora-cli over ARGS, set up
// as its own main() sets it up (with named temporary files when NAMED is 1), except that each
// step that names a map's files first makes the file MARK.N (N from 1) and pauses there PAUSE_MS
// milliseconds, with interrupts held off, and pauses as long again right after the step.
int CliPausingAtNaming(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[3] != "--") return 2;
  const std::string mark = args[0];
  const std::chrono::milliseconds pause(std::stoi(args[1]));
  platform::InstallInterruptCleanup("velmora-cli");
  platform::InstallInterruptReport(cli::ReportInterrupt);
  platform::UseUnnamedTemporaries(args[2] != "1");
  PrepareConverters();
  int steps = 0;
  cli::TestHooks hooks;
  hooks.before_naming = [&] {
    const std::string made = mark + "." + std::to_string(++steps);
    const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(pause);
  };
  // The interrupt's report is made meanwhile, before the map's outcome is counted.
  hooks.after_naming = [&] { std::this_thread::sleep_for(pause); };
  cli::Terminal term{std::cin, std::cout, std::cerr};
  return cli::RunCli(std::vector<std::string>(args.begin() + 4, args.end()), term, hooks);
}
const bool kCliPausingAtNaming =
    testing::RegisterChildMode("cli-pausing-at-naming", &CliPausingAtNaming);

// A JSON list of the paths, as the report writes it.
std::string JsonList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += (list.empty() ? "" : ",") + cli::JsonString(path);
  return "[" + list + "]";
}

// Three missions, each with its three side files.
void WriteThreeMaps(const fs::path& maps) {
  for (const char* stem : {"s1", "s2", "s3"}) {
    Put(maps / (std::string(stem) + ".bms"), testing::MakeMission(stem, {kReplaced}));
    for (const char* ext : {".wac", ".bin", ".til"}) {
      Put(maps / (stem + std::string(ext)), std::string(4096, ext[1]) + stem);
    }
  }
}

// How many of the three maps' outputs are in out, each checked to be whole with its three copies;
// any other name there (a temporary file) or a map with only some of its files fails.
int WholeMapsIn(const fs::path& out, const fs::path& maps) {
  int whole = 0;
  std::vector<std::string> expected;
  for (const char* stem : {"s1", "s2", "s3"}) {
    const std::string kw = std::string("KW_") + stem;
    int there = 0;
    for (const char* ext : {".bms", ".wac", ".bin", ".til"}) there += fs::exists(out / (kw + ext));
    EXPECT_TRUE(there == 0 || there == 4) << kw << " has " << there << " of its 4 files";
    if (there != 4) continue;
    ++whole;
    for (const char* ext : {".wac", ".bin", ".til"}) {
      EXPECT_EQ(testing::ReadFileBytes(out / (kw + ext)),
                testing::ReadFileBytes(maps / (stem + std::string(ext))));
      expected.push_back(kw + ext);
    }
    expected.push_back(kw + ".bms");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(out), expected);
  return whole;
}

TEST(CliWholeMaps, AnInterruptWhileAMapsFilesAreNamedLetsThemAllBeNamed) {
  struct Case {
    int sig;
    int step;  // the naming step the signal is aimed at, from 1
    bool named;
  };
  std::vector<Case> cases;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (int step : {1, 2}) {
      for (bool named : {false, true}) cases.push_back({sig, step, named});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " at step " + std::to_string(c.step) +
                 (c.named ? ", named temporary files" : ", unnamed files"));
    TempDir dir, marks;
    const fs::path maps = dir.path() / "maps";
    WriteThreeMaps(maps);
    testing::ChildSetup child;
    child.argv = testing::ChildModeArgv(
        "cli-pausing-at-naming",
        {marks.File("step"), "150", c.named ? "1" : "0", "--", "-y", "-q", "--report",
         marks.File("report.json"), "-o", dir.File("out"), (maps / "s1.bms").string(),
         (maps / "s2.bms").string(), (maps / "s3.bms").string()});
    child.limits.alarm_seconds = 60;
    const int err = open(marks.File("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(err, 0);
    child.stderr_fd = err;
    const pid_t pid = testing::StartChild(child);
    close(err);
    const std::string aimed = marks.File("step." + std::to_string(c.step));
    for (int waited = 0; !fs::exists(aimed) && waited < 30000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, c.sig);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    // The step the signal came in finished, and no later one began.
    const int whole = WholeMapsIn(dir.path() / "out", maps);
    EXPECT_EQ(whole, c.step);
    EXPECT_FALSE(fs::exists(marks.File("step." + std::to_string(c.step + 1))));
    if (c.sig == SIGHUP) continue;  // no summary, no report
    // The summary and the report tell what is on the disk: a map there is written.
    const std::string said = testing::ReadFileBytes(marks.File("err"));
    EXPECT_NE(said.find("3 files: " + std::to_string(whole) + " written, 0 refused, 0 skipped, " +
                        std::to_string(3 - whole) + " not run\n"),
              std::string::npos)
        << said;
    const std::string report = testing::ReadFileBytes(marks.File("report.json"));
    for (int k = 1; k <= 3; ++k) {
      const std::string stem = "s" + std::to_string(k);
      const std::string kw = (dir.path() / "out" / ("KW_" + stem)).string();
      const std::string entry =
          "{\"path\":" + cli::JsonString((maps / (stem + ".bms")).string()) +
          (k <= whole ? ",\"result\":\"written\",\"reason\":\"\",\"outputs\":" +
                            JsonList({kw + ".bms", kw + ".wac", kw + ".bin", kw + ".til"})
                      : ",\"result\":\"not_run\"");
      EXPECT_NE(report.find(entry), std::string::npos) << entry << "\n" << report;
    }
  }
}

// Child mode "hold-temporary PATH": makes PATH and holds it locked as a writer of a temporary
// file does, says "held" on stdout, and waits to be ended.
int HoldTemporary(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  const int fd = open(args[0].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(1, "held\n", 5) != 5) return 3;
  for (;;) pause();
}
const bool kHoldTemporary = testing::RegisterChildMode("hold-temporary", &HoldTemporary);

TEST(CliWholeMaps, ATemporaryFileNobodyHoldsIsRemovedByTheNextRunAndAHeldOneIsLeft) {
  TempDir dir, marks;
  const fs::path maps = dir.path() / "maps", out = dir.path() / "out";
  WriteThreeMaps(maps);
  const std::vector<std::string> batch = {"-y",
                                          "-q",
                                          "-o",
                                          out.string(),
                                          (maps / "s1.bms").string(),
                                          (maps / "s2.bms").string(),
                                          (maps / "s3.bms").string()};
  // A run with named temporary files killed in the step that would name the first map's files:
  // those files stay, under their temporary names.
  testing::ChildSetup killed;
  killed.argv =
      testing::ChildModeArgv("cli-pausing-at-naming", {marks.File("step"), "10000", "1", "--"});
  killed.argv.insert(killed.argv.end(), batch.begin(), batch.end());
  killed.limits.alarm_seconds = 60;
  const pid_t pid = testing::StartChild(killed);
  for (int waited = 0; !fs::exists(marks.File("step.1")) && waited < 30000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::vector<std::string> left;
  for (const std::string& name : Names(out)) {
    if (name[0] == '.') left.push_back(name);
  }
  EXPECT_EQ(left.size(), 4u) << "the first map's four temporary files";
  // An old output swapped out to be removed, never removed; a temporary file a live writer holds;
  // names not of ours.
  Put(out / ".KW_s3.bms.0123abcd.tmp", "an old output");
  const fs::path held = out / ".KW_s3.wac.held0000.tmp";
  testing::ChildSetup holder;
  holder.argv = testing::ChildModeArgv("hold-temporary", {held.string()});
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  holder.stdout_fd = said[1];
  const pid_t holding = testing::StartChild(holder);
  close(said[1]);
  char word[5] = {};
  EXPECT_EQ(read(said[0], word, sizeof word), 5);
  close(said[0]);
  const std::vector<std::string> not_ours = {".notes.txt.0123abcd.tmp", ".KW_s3.bms.tmp",
                                             ".KW_s3.bms.0123ABCD.tmp"};
  for (const std::string& name : not_ours) Put(out / name, "someone else's");

  const CliRun next = RunCliProgram(VELMORA_CLI_PATH, batch);
  EXPECT_EQ(next.status, 0) << next.err;
  kill(holding, SIGKILL);
  while (waitpid(holding, &status, 0) < 0 && errno == EINTR) {
  }
  std::vector<std::string> dotted;
  for (const std::string& name : Names(out)) {
    if (name[0] == '.') dotted.push_back(name);
  }
  std::vector<std::string> kept = not_ours;
  kept.push_back(held.filename().string());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(dotted, kept);
  for (const std::string& name : kept) fs::remove(out / name);
  EXPECT_EQ(WholeMapsIn(out, maps), 3);
}

}  // namespace
}  // namespace velmora
