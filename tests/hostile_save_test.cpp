// Faults around the save: side files that are links or spelt in capitals, names cut inside a
// letter, private maps, two inputs shortened to one output, and signals that arrive while an
// output or a copy is being made. Each keeps the promises of hostile_support.h.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "batch/disk_store.h"
#include "cli/cli.h"
#include "core/cp1252.h"
#include "platform/platform.h"
#include "tests/hostile_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::Ending;
using testing::EndingName;
using testing::TempDir;

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

int Mode(const TempDir& dir, const std::string& name) {
  struct stat st {};
  EXPECT_EQ(lstat(dir.File(name).c_str(), &st), 0) << name;
  return static_cast<int>(st.st_mode & 0777);
}

bool IsUtf8(const std::string& text) {
  uint32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

TEST(HostileSave, SideFilesNamesAndModesEndAsTheRulesSay) {
  const TempDir elsewhere;
  elsewhere.Write("secret", "not for the map folder");
  const std::string e14 = "a" + Repeat("\xC3\xA9", 14);  // 15 letters in 29 bytes
  const std::string e30 = Repeat("\xC3\xA9", 30);
  struct Row {
    const char* what;
    std::string input;
    testing::Arrange arrange;
    std::function<void(const TempDir&)> check;
  };
  const Row rows[] = {
      {"side files that are links are not followed", "m.bms",
       [&](const TempDir& dir, const std::string&) {
         fs::create_symlink(elsewhere.path() / "secret", dir.path() / "m.wac");
         dir.Write("other.bin", "bin");
         fs::create_symlink("other.bin", dir.path() / "m.bin");
         dir.Write("m.til", "til");
       },
       [](const TempDir& dir) {
         EXPECT_FALSE(dir.Has("KW_m.wac"));
         EXPECT_FALSE(dir.Has("KW_m.bin"));
         EXPECT_EQ(dir.Read("KW_m.til"), "til");
       }},
      {"side files spelt in capitals are found", "DESERT.BMS",
       [](const TempDir& dir, const std::string&) {
         dir.Write("DESERT.WAC", "wac");
         dir.Write("DESERT.BIN", "bin");
         dir.Write("DESERT.TIL", "til");
       },
       [](const TempDir& dir) {
         EXPECT_EQ(dir.Read("KW_DESERT.WAC"), "wac");
         EXPECT_EQ(dir.Read("KW_DESERT.BIN"), "bin");
         EXPECT_EQ(dir.Read("KW_DESERT.TIL"), "til");
       }},
      {"a UTF-8 name longer in bytes than the limit stays whole", e14 + ".bms",
       [&](const TempDir& dir, const std::string&) { dir.Write(e14 + ".wac", "wac"); },
       [&](const TempDir& dir) {
         EXPECT_TRUE(dir.Has("KW_" + e14 + ".bms"));
         EXPECT_EQ(dir.Read("KW_" + e14 + ".wac"), "wac");
       }},
      {"a UTF-8 name is cut between letters", e30 + ".bms",
       [&](const TempDir& dir, const std::string&) { dir.Write(e30 + ".wac", "wac"); },
       [&](const TempDir& dir) {
         EXPECT_TRUE(dir.Has("KW_" + Repeat("\xC3\xA9", 24) + ".bms"));
         EXPECT_EQ(dir.Read("KW_" + Repeat("\xC3\xA9", 24) + ".wac"), "wac");
         for (const std::string& name : dir.Names()) EXPECT_TRUE(IsUtf8(name)) << name;
       }},
      // Holes stay holes: a side file of a few bytes on disk and gigabytes in size must not
      // fill the disk with its copy.
      {"a sparse side file is copied as sparse", "m.bms",
       [](const TempDir& dir, const std::string&) {
         dir.Write("m.wac", "start");
         fs::resize_file(dir.path() / "m.wac", 12 << 20);
         std::fstream wac(dir.path() / "m.wac", std::ios::in | std::ios::out | std::ios::binary);
         wac.seekp(8 << 20);
         wac << "middle";
       },
       [](const TempDir& dir) {
         EXPECT_EQ(dir.Read("KW_m.wac"), dir.Read("m.wac"));
         struct stat source {
         }, copy{};
         ASSERT_EQ(stat(dir.File("m.wac").c_str(), &source), 0);
         ASSERT_EQ(stat(dir.File("KW_m.wac").c_str(), &copy), 0);
         if (source.st_blocks * 512 >= (1 << 20)) return;  // no holes on this file system
         EXPECT_LT(copy.st_blocks * 512, 1 << 20) << copy.st_blocks << " blocks";
       }},
      {"a private map gives a private output", "m.bms",
       [](const TempDir& dir, const std::string& input) {
         dir.Write("m.wac", "wac");
         fs::permissions(dir.path() / input, fs::perms(0600));
         fs::permissions(dir.path() / "m.wac", fs::perms(0640));
       },
       [](const TempDir& dir) {
         EXPECT_EQ(Mode(dir, "KW_m.bms"), 0600);
         EXPECT_EQ(Mode(dir, "KW_m.wac"), 0640);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    dir.Write(row.input, testing::SentinelMission());
    dir.Write(testing::kSentinel, testing::SentinelMission());
    row.arrange(dir, row.input);
    const testing::Snapshot before = testing::TakeSnapshot(dir.path());
    testing::Outcome out = testing::RunOn(dir.path(), {row.input, testing::kSentinel});
    testing::CheckPromises(dir, row.input, before, out);
    EXPECT_EQ(EndingName(out.ending), EndingName(Ending::Written)) << out.message;
    row.check(dir);
  }
}

constexpr char kPart1[] = "desert_storm_campaign_part1.bms";
constexpr char kPart2[] = "desert_storm_campaign_part2.bms";
constexpr char kShared[] = "KW_desert_storm_campaign_pa.bms";

// Two maps whose names shorten to one output, each with side files, the first with no
// replacement (so it is asked about) and the second with one.
void WritePair(const TempDir& dir) {
  dir.Write(kPart1, testing::MakeMission("One", {1106}));
  dir.Write(kPart2, testing::MakeMission("Two", {1292}));
  dir.Write("desert_storm_campaign_part1.wac", "wac one");
  dir.Write("desert_storm_campaign_part2.wac", "wac two");
  dir.Write("desert_storm_campaign_part2.til", "til two");
}

TEST(HostileSave, TwoInputsShortenedToOneOutput) {
  TempDir dir;
  WritePair(dir);
  TempDir alone;
  alone.Write(kPart1, dir.Read(kPart1));
  testing::TestBatch reference;
  reference.Run({alone.File(kPart1)});

  const testing::Snapshot before = testing::TakeSnapshot(dir.path());
  testing::TestBatch batch;
  // The first map once more, spelt otherwise: the same file, so it is written again.
  const std::string again = (dir.path() / "." / kPart1).string();
  batch.Run({dir.File(kPart1), dir.File(kPart2), again});

  const std::string question =
      std::string("AskOkCancel|") + kNothingChangedText + "|" + kNothingChangedCaption;
  EXPECT_EQ(batch.ui.calls,
            (std::vector<std::string>{
                "SetBusy|on", question, "SetStatus|0 replaced", "SetBusy|on",
                "ShowNote|ERROR\n\nOutput name already used in this batch !\n\n" +
                    dir.File(kPart2) + "\n" + dir.File(kShared) + "\n" + dir.File(kPart1),
                "SetStatus|1 replaced", "SetBusy|on", "SetStatus|1 replaced", "SetBusy|off",
                "SetStatus|1 replaced", "ShowNote|Done !!"}));
  EXPECT_EQ(dir.Read(kShared), alone.Read("KW_" + std::string(kPart1).substr(0, 24) + ".bms"));
  EXPECT_EQ(dir.Read("KW_desert_storm_campaign_pa.wac"), "wac one");
  EXPECT_FALSE(dir.Has("KW_desert_storm_campaign_pa.til"));
  const testing::Snapshot after = testing::TakeSnapshot(dir.path());
  for (const auto& [name, content] : before) EXPECT_EQ(after.at(name), content) << name;
  EXPECT_EQ(after.size(), before.size() + 2);

  // A dry run tells the same, and takes the two spellings for one file too.
  TempDir dry;
  WritePair(dry);
  const testing::Snapshot dry_before = testing::TakeSnapshot(dry.path());
  std::istringstream in;
  std::ostringstream out, err;
  cli::Terminal term{in, out, err};
  EXPECT_EQ(cli::RunCli({"--dry-run", "--json", "--yes", dry.File(kPart1), dry.File(kPart2),
                         (dry.path() / "." / kPart1).string()},
                        term),
            cli::kExitOk);
  const std::string note =
      cli::JsonString("ERROR\n\nOutput name already used in this batch !\n\n" + dry.File(kPart2) +
                      "\n" + dry.File(kShared) + "\n" + dry.File(kPart1));
  const std::string output = out.str();
  const std::size_t at = output.find("{\"op\":\"ShowNote\",\"text\":" + note + "}");
  EXPECT_NE(at, std::string::npos) << output;
  // Shown once (the Outcome line after it repeats the note as its reason).
  EXPECT_EQ(output.find("{\"op\":\"ShowNote\",\"text\":\"ERROR\\n\\nOutput name already used",
                        at + note.size()),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("part2.til"), std::string::npos) << output;
  EXPECT_EQ(testing::TakeSnapshot(dry.path()), dry_before);
}

TEST(HostileSave, MapsNamedAgainAndAgainAreWrittenEachTime) {
  // Every write replaces the output with a new file and frees the old one's identity, which the
  // next output may be given: the identity of a replaced output must not stand for another map.
  TempDir dir;
  for (const char* name : {"B.bms", "c.bms", "d.bms"})
    dir.Write(name, testing::MakeMission(name, {1292}));
  std::vector<std::string> paths;
  for (const char* name : {"B", "c", "B", "c", "c", "d", "B", "d", "c", "d"}) {
    paths.push_back(dir.File(std::string(name) + ".bms"));
  }
  testing::TestBatch batch;
  batch.Run(paths);
  for (const std::string& call : batch.ui.calls) {
    EXPECT_EQ(call.find("already used"), std::string::npos) << call;
  }
  EXPECT_EQ(batch.state.ReplaceCount(), 10);
  for (const char* name : {"B", "c", "d"}) {
    EXPECT_EQ(dir.Read(std::string("KW_") + name + ".bms").substr(616),
              dir.Read(std::string(name) + ".bms")
                  .substr(616)
                  .replace(0, 4, std::string("\xDA\x07\0\0", 4)))
        << name;
  }
}

// The files being written in dir as the process sees them: outputs and copies under their own
// or a temporary name, and unnamed files (shown as "#N (deleted)").
std::set<std::string> FilesBeingWritten(const std::string& dir) {
  std::set<std::string> found;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return found;
  while (const dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string path(target, static_cast<std::size_t>(n));
    if (path.rfind(dir + "/", 0) != 0) continue;
    const std::string name = path.substr(dir.size() + 1);
    if (name[0] == '.' || name[0] == '#' || name.rfind("KW_", 0) == 0) found.insert(name);
  }
  closedir(fds);
  return found;
}

// Child mode "signal-while-writing DIR SIGNAL NTH UNNAMED REPORT": converts DIR/m.bms with the
// front end's signal handling, and sends itself SIGNAL once the NTH file being written has
// appeared.
int SignalWhileWriting(const std::vector<std::string>& args) {
  if (args.size() != 5) return 2;
  const std::string where = fs::canonical(args[0]).string();
  const int sig = std::stoi(args[1]);
  const std::size_t nth = std::stoul(args[2]);
  platform::InstallInterruptCleanup("velmora-test");
  // The batch goes on while the report takes its time; it must make no file meanwhile.
  if (args[4] == "1") {
    platform::InstallInterruptReport(
        [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
  }
  platform::UseUnnamedTemporaries(args[3] == "1");
  std::thread([where, sig, nth] {
    std::set<std::string> seen;
    while (seen.size() < nth) {
      for (const std::string& name : FilesBeingWritten(where)) seen.insert(name);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    kill(getpid(), sig);
  }).detach();
  testing::TestBatch batch;
  batch.Run({where + "/m.bms"});
  _exit(0);  // the watching thread may still run
}
const bool kSignalWhileWriting =
    testing::RegisterChildMode("signal-while-writing", &SignalWhileWriting);

// Child mode "replace-then-terminate FILE UNNAMED": replaces FILE with "new", its old content
// removed beside, and is ended by SIGTERM at once.
int ReplaceThenTerminate(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  platform::InstallInterruptCleanup("velmora-test");
  platform::UseUnnamedTemporaries(args[1] == "1");
  WorkingThreads threads(2);
  const platform::ReplacedFilesRemovedBeside removing(threads);
  DiskFileStore().ReplaceFile(args[0], "new");
  raise(SIGTERM);
  return 0;
}
const bool kReplaceThenTerminate =
    testing::RegisterChildMode("replace-then-terminate", &ReplaceThenTerminate);

TEST(HostileSave, ASignalWhileAnOutputOrACopyIsMadeLeavesNothingHalfMade) {
  // Big enough that writing and copying take a while.
  std::vector<int32_t> ids(12000, 1292);
  const std::string map = testing::MakeMission("Map", ids);
  const std::string side(2 << 20, 's');
  TempDir reference_dir;
  reference_dir.Write("m.bms", map);
  testing::TestBatch reference;
  reference.Run({reference_dir.File("m.bms")});
  const std::string converted = reference_dir.Read("KW_m.bms");

  struct Row {
    int sig;
    int nth;  // the signal comes once the nth file being written has appeared
    bool unnamed;
    bool report = false;  // SIGINT and SIGTERM reported on a thread of their own first
  };
  std::vector<Row> rows;
  for (int nth = 1; nth <= 3; ++nth) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
      rows.push_back({sig, nth, true});
      rows.push_back({sig, nth, false});
    }
    for (int sig : {SIGTERM, SIGINT}) {
      rows.push_back({sig, nth, true, true});
      rows.push_back({sig, nth, false, true});
    }
    // Nothing can clean up after SIGKILL: only unnamed files leave nothing then.
    rows.push_back({SIGKILL, nth, true});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(strsignal(row.sig)) + " at file " + std::to_string(row.nth) +
                 (row.unnamed ? ", unnamed files" : ", named temporary files") +
                 (row.report ? ", reported" : ""));
    TempDir dir;
    dir.Write("m.bms", map);
    dir.Write("m.wac", side);
    dir.Write("m.bin", side);
    const testing::Snapshot before = testing::TakeSnapshot(dir.path());

    testing::ChildSetup child;
    child.argv = testing::ChildModeArgv(
        "signal-while-writing",
        {dir.path().string(), std::to_string(row.sig), std::to_string(row.nth),
         row.unnamed ? "1" : "0", row.report ? "1" : "0"});
    child.limits.alarm_seconds = 60;
    const testing::ChildResult run = testing::RunChild(child);
    const std::string& err = run.err;
    const int status = run.status;

    // The batch may have ended before the signal came; then it is whole.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), row.sig);
      if (row.sig != SIGKILL) {
        EXPECT_EQ(err.rfind("velmora-test: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      }
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_TRUE(dir.Has("KW_m.bms"));
    }
    const testing::Snapshot after = testing::TakeSnapshot(dir.path());
    for (const auto& [name, content] : before) EXPECT_EQ(after.at(name), content) << name;
    for (const auto& [name, content] : after) {
      if (before.count(name) != 0) continue;
      if (name == "KW_m.bms") {
        EXPECT_TRUE(content == "file:" + converted) << "the output is not whole";
      } else if (name == "KW_m.wac" || name == "KW_m.bin") {
        EXPECT_TRUE(content == "file:" + side) << name << " is not whole";
      } else {
        ADD_FAILURE() << "stray file " << name;
      }
    }
    // The map and its copies are there together or not at all (kill -9 may cut the one step that
    // names them).
    const std::size_t there =
        after.count("KW_m.bms") + after.count("KW_m.wac") + after.count("KW_m.bin");
    if (row.sig != SIGKILL) {
      EXPECT_TRUE(there == 0 || there == 3) << there << " of its 3 files";
    }
  }
}

TEST(HostileSave, AnOutputWrittenOverWhatIsThereReplacesOnlyThat) {
  // A file already at the output's name is swapped out and removed, in a batch beside it; whatever
  // was there, the end is what a rename over it gives, and nothing is left under another name.
  const std::string big_old(9 << 20, 'o');  // big enough that its pages are dropped first
  struct Row {
    const char* what;
    std::function<void(const TempDir&)> make;  // puts something at "out"
    bool written;
  };
  const std::vector<Row> rows = {
      {"nothing", [](const TempDir&) {}, true},
      {"a small old file", [](const TempDir& dir) { dir.Write("out", "old"); }, true},
      {"a big old file", [&](const TempDir& dir) { dir.Write("out", big_old); }, true},
      {"an old file with a second name",
       [&](const TempDir& dir) {
         dir.Write("out", big_old);
         ASSERT_EQ(link(dir.File("out").c_str(), dir.File("second").c_str()), 0);
       },
       true},
      {"a link to a file",
       [&](const TempDir& dir) {
         dir.Write("second", big_old);
         ASSERT_EQ(symlink("second", dir.File("out").c_str()), 0);
       },
       true},
      {"a folder", [](const TempDir& dir) { fs::create_directory(dir.path() / "out"); }, false},
  };
  for (const Row& row : rows) {
    for (int way = 0; way < 4; ++way) {
      const bool unnamed = way % 2 == 0, beside = way >= 2;
      SCOPED_TRACE(std::string(row.what) + (unnamed ? ", unnamed" : ", named") +
                   (beside ? ", removed beside" : ""));
      TempDir dir;
      row.make(dir);
      const testing::Snapshot before = testing::TakeSnapshot(dir.path());
      platform::UseUnnamedTemporaries(unnamed);
      bool failed = false;
      {
        WorkingThreads threads(2);
        std::unique_ptr<platform::ReplacedFilesRemovedBeside> removing;
        if (beside) removing = std::make_unique<platform::ReplacedFilesRemovedBeside>(threads);
        try {
          DiskFileStore().ReplaceFile(dir.File("out"), "new");
        } catch (const Failure&) {
          failed = true;
        }
      }
      platform::UseUnnamedTemporaries(true);
      EXPECT_EQ(failed, !row.written);
      testing::Snapshot after = testing::TakeSnapshot(dir.path());
      if (row.written) {
        EXPECT_EQ(after["out"], "file:new");
        after.erase("out");
        EXPECT_EQ(after.count("second"), before.count("second"));
        if (before.count("second") != 0) {
          EXPECT_EQ(after["second"], before.at("second"));
        }
        EXPECT_EQ(after.size(), before.size() - before.count("out")) << "a stray file";
      } else {
        EXPECT_TRUE(after == before) << "what was there changed";
      }
    }
  }
}

// A big file's room is set aside for the size it is said to come to; what it holds at the end is
// what its pieces came to, whatever that size said, and a file given up leaves nothing behind.
TEST(HostileSave, AFileSaidToComeToAnotherSizeHoldsWhatItsPiecesCameTo) {
  const std::string piece(3 << 20, 'p');
  struct Row {
    const char* what;
    uint64_t size;  // what the file is said to come to
    int pieces;     // how many are written; -1: one, then the producer gives up
  };
  const Row rows[] = {
      {"as said", 2 * piece.size(), 2},
      {"fewer bytes than said", 4 * piece.size(), 1},
      {"more bytes than said", piece.size(), 3},
      {"nothing, though a size was said", 2 * piece.size(), 0},
      {"given up after a piece", 2 * piece.size(), -1},
  };
  for (const Row& row : rows) {
    for (const bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (unnamed ? ", unnamed" : ", named"));
      TempDir dir;
      platform::UseUnnamedTemporaries(unnamed);
      const platform::PieceSource produce = [&](const platform::PieceWrite& write) {
        for (int i = 0; i < (row.pieces < 0 ? 1 : row.pieces); ++i) write(piece);
        return row.pieces >= 0;
      };
      std::vector<platform::FileCopy> none;
      const platform::Result<bool> made = platform::MakeFilesTogether(
          dir.File("out"), &produce, -1, none, &TemporaryNameFor, {}, row.size);
      platform::UseUnnamedTemporaries(true);
      ASSERT_TRUE(made);
      EXPECT_EQ(*made, row.pieces >= 0);
      if (row.pieces < 0) {
        EXPECT_TRUE(dir.Names().empty()) << "a stray file";
        continue;
      }
      ASSERT_EQ(dir.Names(), std::vector<std::string>{"out"});
      const std::string bytes = dir.Read("out");
      EXPECT_EQ(bytes.size(), piece.size() * row.pieces);
      EXPECT_EQ(bytes.find_first_not_of('p'), std::string::npos);
      // No room of the size said is kept past the end.
      struct stat st {};
      ASSERT_EQ(stat(dir.File("out").c_str(), &st), 0);
      EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, bytes.size() + (1 << 20));
    }
  }
}

TEST(HostileSave, ASignalRightAfterAnOutputReplacedAnOldOneLeavesNoneOfTheOld) {
  // The old output is still being removed beside the batch when the signal comes: the cleanup
  // removes it as it removes a temporary file.
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir dir;
    dir.Write("out", std::string(64 << 20, 'o'));
    testing::ChildSetup child;
    child.argv =
        testing::ChildModeArgv("replace-then-terminate", {dir.File("out"), unnamed ? "1" : "0"});
    child.limits.alarm_seconds = 60;
    const int status = testing::RunChild(child).status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    EXPECT_EQ(dir.Read("out"), "new");
  }
}

TEST(HostileSave, TheReportNeverTakesThePlaceOfAMapACopyOrADevice) {
  const std::string map = testing::DataFile(testing::kValidMission);
  struct Row {
    const char* what;
    std::string report;                        // the name given to --report, in the folder
    std::function<void(const TempDir&)> make;  // what is there before the run
    bool written;                              // the report is written
  };
  const auto node = [](const char* name, mode_t kind, dev_t dev) {
    return [=](const TempDir& dir) {
      ASSERT_EQ(mknod(dir.File(name).c_str(), kind | 0644, dev), 0) << strerror(errno);
    };
  };
  const Row rows[] = {
      {"a new file", "report.json", {}, true},
      {"an earlier report", "report.json",
       [](const TempDir& dir) { dir.Write("report.json", "[]\n"); }, true},
      {"a link to nowhere", "report.json",
       [](const TempDir& dir) { fs::create_symlink("nowhere", dir.path() / "report.json"); }, true},
      {"a link to a file elsewhere", "report.json",
       [](const TempDir& dir) {
         fs::create_directory(dir.path() / "elsewhere");
         dir.Write("elsewhere/old.json", "[]\n");
         fs::create_symlink("elsewhere/old.json", dir.path() / "report.json");
       },
       true},
      {"a map of the batch", "m.bms", {}, false},
      {"a link to a map of the batch", "link.json",
       [](const TempDir& dir) { fs::create_symlink("m.bms", dir.path() / "link.json"); }, false},
      {"a map of the batch, spelt otherwise", "./m.bms", {}, false},
      {"a side file of a map", "m.wac", {}, false},
      {"a side file of a map in capitals", "m.TIL",
       [](const TempDir& dir) { dir.Write("m.TIL", "til bytes"); }, false},
      {"the output of a map", "KW_m.bms", {}, false},
      {"a side-file copy the batch made", "KW_m.wac", {}, false},
      {"a character device", "null", node("null", S_IFCHR, makedev(1, 3)), false},
      {"a link to a character device", "stdout",
       [](const TempDir& dir) { fs::create_symlink("/dev/null", dir.path() / "stdout"); }, false},
      {"a FIFO", "fifo", node("fifo", S_IFIFO, 0), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (geteuid() != 0 && std::string(row.what) == "a character device") continue;
    TempDir dir;
    dir.Write("m.bms", map);
    dir.Write("m.wac", "wac bytes");
    if (row.make) row.make(dir);
    testing::TestBatch reference_run;
    TempDir reference;
    reference.Write("m.bms", map);
    reference_run.Run({reference.File("m.bms")});
    const testing::Snapshot before = testing::TakeSnapshot(dir.path());

    std::istringstream in;
    std::ostringstream out, err;
    cli::Terminal term{in, out, err};
    const std::string report = dir.File(row.report);
    const int status = cli::RunCli({"-y", "--report", report, dir.File("m.bms")}, term);
    const testing::Snapshot after = testing::TakeSnapshot(dir.path());

    // The batch itself is done either way.
    EXPECT_EQ(dir.Read("KW_m.bms"), reference.Read("KW_m.bms"));
    EXPECT_EQ(dir.Read("KW_m.wac"), "wac bytes");
    for (const auto& [name, content] : after) {
      EXPECT_FALSE(testing::IsTemporaryName(name)) << "stray temporary file " << name;
    }
    if (row.written) {
      EXPECT_EQ(status, cli::kExitOk) << err.str();
      EXPECT_EQ(dir.Read(row.report).rfind("{\"tables\":[],\"files\":[\n{\"path\":", 0), 0u);
      // A link to a file stays, and the file it names holds the report.
      const auto was = before.find(row.report);
      if (was != before.end() && was->second == "link:elsewhere/old.json") {
        EXPECT_EQ(after.at(row.report), was->second);
      }
      continue;
    }
    EXPECT_EQ(status, cli::kExitFailure) << err.str();
    EXPECT_NE(err.str().find("velmora-cli: " + report + ": "), std::string::npos) << err.str();
    for (const auto& [name, content] : before) {
      EXPECT_EQ(after.at(name), content) << name << " was changed";
    }
  }
}

}  // namespace
}  // namespace velmora
