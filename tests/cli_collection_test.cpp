// Whole collections from the terminal: folders, the dry run, the summary and the progress line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "batch/collect.h"
#include "cli/cli.h"
#include "mission/mission.h"
#include "tests/cli_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::Lines;
using testing::Put;
using testing::RunCliWith;
using testing::Snapshot;
using testing::TempDir;

using testing::kKnown;
using testing::kReplaced;
using testing::kUnknown;
using testing::Mission;

// CollectBatchFiles is checked for both content and order. A folder's own maps come first in byte
// order, so "A.Npz" stands before "a.bms" and the UTF-8 name after "zeta.bms"; the maps of its
// subfolders follow, even "a_dir/e.bms". The "KW_" prefix is matched by case, which is why
// kw_y.bms is taken and KW_x.bms is not.
TEST(CliCollection, FoldersGiveTheirMapFilesInOrder) {
  TempDir dir;
  const fs::path root = dir.path() / "campaign";
  for (const char* name :
       {"b.BMS", "a.bms", "A.Npz", "c.npj", "KW_x.bms", "kw_y.bms", "notes.txt", "noext",
        "z.bms.bak", "zeta.bms", "\xC3\xA9t\xC3\xA9.bms", "sub/m.bms", "sub/KW_m.bms",
        "sub/deeper/d.bms", "a_dir/e.bms", "folder.bms/f.bms", "other/o.bms"}) {
    Put(root / name);
  }
  fs::create_directories(root / "empty");
  // The walk must not enter a linked folder it meets on its way, so o.bms is expected once, under
  // other/, and not again under linked/.
  fs::create_directory_symlink(root / "other", root / "linked");
  // A link to a file counts as a map under the link's own name, while a link whose target does not
  // exist is left out.
  fs::create_symlink(root / "a.bms", root / "lnk.bms");
  fs::create_symlink(root / "gone.bms", root / "dangling.bms");
  const std::string r = root.string();

  struct Case {
    std::vector<std::string> paths;
    bool recursive;
    std::vector<std::string> files;  // relative to root; empty with usage
    bool usage;
  };
  const Case cases[] = {
      {{r},
       true,
       {"A.Npz", "a.bms", "b.BMS", "c.npj", "kw_y.bms", "lnk.bms", "zeta.bms",
        "\xC3\xA9t\xC3\xA9.bms", "a_dir/e.bms", "folder.bms/f.bms", "other/o.bms", "sub/m.bms",
        "sub/deeper/d.bms"},
       false},
      {{r + "/empty"}, true, {}, false},
      // Named files go as they are, folders expand in place, a missing path is left to the batch.
      {{r + "/notes.txt", r + "/sub/", r + "/KW_x.bms", r + "/missing.bms"},
       true,
       {"notes.txt", "sub/m.bms", "sub/deeper/d.bms", "KW_x.bms", "missing.bms"},
       false},
      // A link to a folder named on the command line is followed.
      {{r + "/linked"}, true, {"linked/o.bms"}, false},
      {{r + "/a.bms", r + "/sub"}, false, {}, true},
      {{r + "/a.bms", r + "/missing.bms"}, false, {"a.bms", "missing.bms"}, false},
  };
  for (const Case& c : cases) {
    // back() needs a non-empty list, so a new case must name at least one path.
    SCOPED_TRACE(c.paths.back());
    if (c.usage) {
      // One folder among the paths is enough for the throw, even when a plain file stands before
      // it.
      EXPECT_THROW(CollectBatchFiles(c.paths, c.recursive), FolderNotTaken);
      continue;
    }
    std::vector<std::string> got;
    for (const std::string& file : CollectBatchFiles(c.paths, c.recursive)) {
      // lexically_relative works on the text alone. It leaves "linked/o.bms" as it is instead of
      // resolving it to "other/o.bms", and it also works for missing.bms, which is not on the
      // disk.
      got.push_back(fs::path(file).lexically_relative(root).generic_string());
    }
    EXPECT_EQ(got, c.files);
  }
}

TEST(CliCollection, ABigFolderGivesItsMapsAsASmallOneDoes) {
  // A folder of thousands of entries is looked at on several threads: every kind of entry must
  // still count as it does alone, in the same order, wherever it falls among the others.
  TempDir dir;
  const fs::path root = dir.path() / "big";
  std::vector<std::string> expected;
  for (int i = 0; i < 2500; ++i) {
    // Adding 10000 and dropping the first digit pads the number to four digits: 7 gives "10007"
    // and then "0007". Byte order and number order are therefore the same.
    const std::string n = std::to_string(10000 + i).substr(1);
    // Each round adds a text file that must never be listed. It also serves as the target of the
    // link made in case 1.
    Put(root / ("x_" + n + ".txt"));
    switch (i % 5) {
      case 0:
        Put(root / ("m_" + n + ".bms"));
        expected.push_back("m_" + n + ".bms");
        break;
      case 1:
        // The link has a map's extension and its target has not, so this entry is expected only if
        // the link's own name decides.
        fs::create_symlink(root / ("x_" + n + ".txt"), root / ("l_" + n + ".npj"));
        expected.push_back("l_" + n + ".npj");
        break;
      case 2:
        fs::create_symlink(root / "gone", root / ("d_" + n + ".bms"));  // a link to nothing
        break;
      case 3:
        // True for 3, 503, 1003, 1503 and 2003, so five folders lie scattered among thousands of
        // files. The other rounds of this case add nothing but their text file.
        if (i % 500 == 3) {
          // The folder itself is named like a map, and it must be entered rather than listed. If
          // the k_ link to it were followed too, in.npz would turn up a second time.
          Put(root / ("f_" + n + ".bms") / "in.npz");
          fs::create_directory_symlink(root / ("f_" + n + ".bms"), root / ("k_" + n));
        }
        break;
      default: Put(root / ("KW_" + n + ".bms"));
    }
  }
  // Sorting has to happen before the folder contents are appended. Sorted together, the "f_" paths
  // would move ahead of "l_" and "m_", but a folder's own files come before those of its
  // subfolders.
  std::sort(expected.begin(), expected.end());
  for (int i = 3; i < 2500; i += 500) {
    expected.push_back("f_" + std::to_string(10000 + i).substr(1) + ".bms/in.npz");
  }
  std::vector<std::string> got;
  for (const std::string& file : CollectBatchFiles({root.string()}, true)) {
    got.push_back(fs::path(file).lexically_relative(root).generic_string());
  }
  EXPECT_EQ(got, expected);
}

TEST(CliCollection, AFolderWithoutRecursiveIsAUsageErrorAndNothingRuns) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaced));
  fs::create_directory(dir.path() / "maps");
  // The convertible map stands before the folder on purpose: if files were converted while the
  // arguments are still being looked at, KW_a.bms would exist by the time the folder is refused.
  const CliRun run = RunCliWith({"--yes", dir.File("a.bms"), dir.File("maps")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(dir.File("maps") + " is a directory"), std::string::npos);
  EXPECT_NE(run.err.find("\nTry 'velmora-cli --help'.\n"), std::string::npos);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(dir.Has("KW_a.bms"));
}

// Builds a path deeper than the system allows with the *at() calls, which Windows lacks.
#ifdef O_DIRECTORY
TEST(CliCollection, AnEntryThatCannotBeLookedAtEndsTheRunLikeAnUnreadableFolder) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaced));
  // Folders nested until a map's full path no longer fits in PATH_MAX, though its folder's does.
  const std::string segment(200, 'd');
  // The name has 244 bytes, within the usual limit of 255 for a single name, so the expected error
  // has to come from the length of the whole path.
  const std::string map = std::string(240, 'm') + ".bms";
  // folders[0] is the temporary folder and each later descriptor is the child of the one before
  // it. All stay open, because the cleanup needs every parent again.
  std::vector<int> folders{open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
  std::size_t length = dir.path().string().size();
  // The length is tested with the next segment already added, so the deepest folder's path stays
  // below 3900 bytes.
  while (length + 1 + segment.size() < 3900) {
    ASSERT_EQ(mkdirat(folders.back(), segment.c_str(), 0755), 0);
    folders.push_back(openat(folders.back(), segment.c_str(), O_RDONLY | O_DIRECTORY));
    length += 1 + segment.size();
  }
  // Only the short name is handed to the system, relative to an open folder, so the limit on full
  // paths does not stand in the way of making the file.
  const int file = openat(folders.back(), map.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  close(file);

  const CliRun run = RunCliWith({"-r", "--yes", dir.path().string()});
  // A failure while collecting gives status 1, where a usage error gives 2. The good map in the
  // top folder stays unconverted, since the list must be complete before the first conversion.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Cannot read directory entry. File name too long"), std::string::npos)
      << run.err.substr(run.err.size() - 200);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(dir.Has("KW_a.bms"));

  // The folder's own removal cannot reach that deep.
  unlinkat(folders.back(), map.c_str(), 0);
  // Goes from the deepest folder upwards, because a folder must be empty to be removed, and each
  // one is removed through its parent's descriptor. Index 0 is left out: that folder belongs to
  // TempDir.
  for (std::size_t i = folders.size() - 1; i > 0; --i) {
    close(folders[i]);
    unlinkat(folders[i - 1], segment.c_str(), AT_REMOVEDIR);
  }
  close(folders[0]);
}
#endif

// What a dry run says it would write, or a real run did write, as "write P", "replace P" and
// "copy F -> P" with paths relative to root.
// text with every path separator written '/': plain '\\' and the "\\\\" of JSON (Windows paths).
// Applied alike to everything compared, it leaves the rest comparable.
std::string Slashed(std::string text) {
  // The doubled form has to go first. JSON's a\\b becomes a/b this way, while replacing single
  // backslashes first would give a//b.
  for (std::size_t at; (at = text.find("\\\\")) != std::string::npos;) text.replace(at, 2, "/");
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::vector<std::string> PlannedFromJson(const std::string& out, const std::string& root) {
  std::vector<std::string> planned;
  // Reads up to the next quote without undoing escapes, so it suits values that contain no quote.
  // A member that is absent gives an empty string.
  const auto field = [](const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
  };
  // Expects a path below root: with root "/t/dry0", "/t/dry0/KW_a.bms" becomes "KW_a.bms". For an
  // empty field substr throws std::out_of_range, so a line without its path fails the test instead
  // of passing unnoticed.
  const auto rel = [&](const std::string& path) { return path.substr(root.size() + 1); };
  for (const std::string& line : Lines(out)) {
    if (line.rfind("{\"op\":\"WouldWrite\"", 0) == 0) {
      // The closing brace is part of the pattern, so "replaces" has to be the last member of the
      // line to be seen.
      const bool replaces = line.find(",\"replaces\":true}") != std::string::npos;
      planned.push_back((replaces ? "replace " : "write ") + rel(field(line, "path")));
    } else if (line.rfind("{\"op\":\"WouldCopy\"", 0) == 0) {
      planned.push_back("copy " + rel(field(line, "from")) + " -> " + rel(field(line, "path")));
    }
  }
  return planned;
}

// Gives the same wording as PlannedFromJson, so one expected list serves both outputs: "would copy
// /t/dry0/b.til -> /t/dry0/KW_b.til" becomes "copy b.til -> KW_b.til". The inner loop is there
// because a copy line names root twice.
std::vector<std::string> PlannedFromPlain(const std::string& out, const std::string& root) {
  std::vector<std::string> planned;
  for (std::string line : Lines(out)) {
    if (line.rfind("would ", 0) != 0) continue;
    line = line.substr(6);
    for (std::size_t at; (at = line.find(root + "/")) != std::string::npos;) {
      line.erase(at, root.size() + 1);
    }
    planned.push_back(line);
  }
  return planned;
}

TEST(CliCollection, ADryRunWritesNothingAndListsWhatARealRunWrites) {
  TempDir dir;
  const fs::path source = dir.path() / "campaign";
  Put(source / "a.bms", Mission(kKnown));  // asked: written only with --yes
  Put(source / "b.bms", Mission(kReplaced));
  Put(source / "b.til", "tiles");
  Put(source / "c.bms", Mission(kUnknown));  // refused
  Put(source / "c.wac", "wac");
  Put(source / "d.bms", Mission(kReplaced));
  Put(source / "KW_d.bms", "old output");  // replaced
  Put(source / "d.wac", "wac");
  Put(source / "KW_d.wac", "old side file");  // left alone
  Put(source / "d.bin", "bin");
  Put(source / "sub/very.long.mission.name.for.testing.bms", Mission(kReplaced));
  Put(source / "sub/very.long.mission.name.for.testing.wac", "wac");
  // Follows the collected order: the folder's own maps, then sub/, then the file named after the
  // folder. The long name is cut to 24 characters, which with "KW_" and ".bms" makes 31. KW_b.bms
  // is not on the disk in a dry run, so "replace" can only come from remembering what the same
  // batch has already planned.
  const std::vector<std::string> expected_base = {
      "replace KW_d.bms",
      "copy d.bin -> KW_d.bin",
      "write sub/KW_very.long.mission.name.f.bms",
      "copy sub/very.long.mission.name.for.testing.wac -> sub/KW_very.long.mission.name.f.wac",
      // b.bms named a second time: its output is there by then, its side file too.
      "replace KW_b.bms",
  };

  int copy_number = 0;
  for (const char* answer : {"--yes", "--no"}) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(answer) + (json ? " --json" : ""));
      const fs::path dry = dir.path() / ("dry" + std::to_string(copy_number));
      // The number goes up only here, so the dry and the real copy of one round share it, and each
      // of the four rounds starts from untouched files.
      const fs::path real = dir.path() / ("real" + std::to_string(copy_number++));
      fs::copy(source, dry, fs::copy_options::recursive);
      fs::copy(source, real, fs::copy_options::recursive);
      const auto run = [&](const fs::path& root, bool dry_run) {
        std::vector<std::string> args = {"-r", answer, root.string(), (root / "b.bms").string()};
        if (json) args.insert(args.begin(), "--json");
        if (dry_run) args.insert(args.begin(), "--dry-run");
        return RunCliWith(args);
      };

      const auto dry_before = Snapshot(dry);
      const CliRun dry_run = run(dry, true);
      EXPECT_EQ(dry_run.status, 0);
      EXPECT_EQ(Snapshot(dry), dry_before);

      const auto real_before = Snapshot(real);
      const CliRun real_run = run(real, false);
      EXPECT_EQ(real_run.status, 0);
      std::vector<std::string> written;
      for (const auto& [name, bytes] : Snapshot(real)) {
        const auto old = real_before.find(name);
        // A file counts as written when it is new or its bytes differ. That is why the old
        // KW_d.bms holds other content than the conversion gives: a rewrite with equal bytes would
        // go unseen.
        if (old == real_before.end() || old->second != bytes) written.push_back(name);
      }

      std::vector<std::string> expected;
      // a.bms raises the question, so its output is planned only when the answer is yes. It is
      // first in the list because a.bms is collected first.
      if (std::string(answer) == "--yes") expected = {"write KW_a.bms"};
      expected.push_back("write KW_b.bms");
      expected.push_back("copy b.til -> KW_b.til");
      expected.insert(expected.end(), expected_base.begin(), expected_base.end());
      const std::string dry_out = Slashed(dry_run.out);
      const std::vector<std::string> planned =
          json ? PlannedFromJson(dry_out, dry.generic_string())
               : PlannedFromPlain(dry_out, dry.generic_string());
      EXPECT_EQ(planned, expected);

      // File for file: each planned target is what the real run wrote.
      std::vector<std::string> targets;
      // The target is the last word in both forms, "write P" and "copy F -> P". This holds because
      // none of the file names used here contains a space.
      for (const std::string& p : planned) targets.push_back(p.substr(p.rfind(' ') + 1));
      std::sort(targets.begin(), targets.end());
      // KW_b.bms is planned twice, once as write and once as replace, but it is a single file on
      // the disk. unique removes only neighbours, so the sort has to come first.
      targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
      EXPECT_EQ(targets, written);

      // Apart from the list, the dry run shows what the real run shows.
      std::string shown;
      for (const std::string& line : Lines(dry_out)) {
        if (line.rfind("would ", 0) != 0 && line.rfind("{\"op\":\"Would", 0) != 0) {
          shown += line + "\n";
        }
      }
      // ... apart from the "wrote" lines, which stand where the dry run lists its plan.
      std::string real_shown;
      for (const std::string& line : Lines(Slashed(real_run.out))) {
        if (line.rfind("wrote ", 0) != 0) real_shown += line + "\n";
      }
      // The search starts over after each replacement and ends because the dry folder's path does
      // not contain the real one's.
      for (std::size_t at; (at = real_shown.find(real.generic_string())) != std::string::npos;) {
        real_shown.replace(at, real.generic_string().size(), dry.generic_string());
      }
      EXPECT_EQ(shown, real_shown);
    }
  }
}

TEST(CliCollection, TheSummaryCountsWhatTheBatchReached) {
  TempDir dir;
  dir.Write("e.bms", Mission(kKnown));
  dir.Write("a.bms", Mission(kReplaced));
  dir.Write("KW_b.bms", Mission(kReplaced));
  dir.Write("c.bms", Mission(kUnknown));
  dir.Write("notes.txt", "text");
  dir.Write("README", "text");
  dir.Write("f.bms", Mission(kReplaced));
  const std::string missing = dir.File("missing.bms");
  // With --no only a.bms is written. e.bms is declined, KW_b.bms has the prefix of a converted
  // map, c.bms has an unknown id and README has no extension, which makes four refused; notes.txt
  // is the one skipped.
  const std::vector<std::string> mixed = {dir.File("e.bms"),     dir.File("a.bms"),
                                          dir.File("KW_b.bms"),  dir.File("c.bms"),
                                          dir.File("notes.txt"), dir.File("README")};
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> files;
    int status;
    std::string summary;  // the last line on stderr; empty: nothing on stderr
  };
  // In the case that fails, the count of 4 takes in missing.bms itself: one written, one refused,
  // one skipped and the failure. f.bms comes after it and is not counted. With --json stderr stays
  // empty even when the status is 1.
  const Case cases[] = {
      {{"--no"}, mixed, 0, "6 files: 1 written, 4 refused, 1 skipped"},
      {{"--no", "--dry-run"}, mixed, 0, "6 files: 1 would be written, 4 refused, 1 skipped"},
      {{"--yes"},
       {dir.File("a.bms"), dir.File("notes.txt"), dir.File("c.bms"), missing, dir.File("f.bms")},
       1,
       "4 files: 1 written, 1 refused, 1 skipped; batch ended by a failure at " + missing},
      {{"--no", "--json"}, mixed, 0, ""},
      {{"--yes", "--json"}, {missing, dir.File("f.bms")}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    // Outputs of the case before are removed so that each case starts alike; fs::remove just
    // returns false for a file that is not there.
    for (const char* name : {"KW_a.bms", "KW_e.bms", "KW_f.bms"}) fs::remove(dir.path() / name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), c.files.begin(), c.files.end());
    const CliRun run = RunCliWith(args);
    EXPECT_EQ(run.status, c.status);
    if (c.summary.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      ASSERT_FALSE(Lines(run.err).empty());
      EXPECT_EQ(Lines(run.err).back(), c.summary);
    }
    EXPECT_FALSE(dir.Has("KW_f.bms"));  // never reached
  }
}

// The lines drawn between "\r" and ESC[K; a line drawn again after something was printed counts
// once.
std::vector<std::string> Drawn(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; (at = err.find('\r', at)) != std::string::npos; ++at) {
    const std::size_t end = err.find("\033[K", at);
    // A bare clear, "\r" directly followed by ESC[K, has nothing between the two and is no drawn
    // line. "\r[1/2] a" ESC[K "\r" ESC[K therefore gives one line, "[1/2] a".
    if (end == std::string::npos || end <= at + 1) continue;
    const std::string line = err.substr(at + 1, end - at - 1);
    // Only neighbours are compared, so a file named twice still counts twice: its counter differs,
    // as in "[1/3]" and "[2/3]".
    if (lines.empty() || lines.back() != line) lines.push_back(line);
  }
  return lines;
}

TEST(CliCollection, ProgressIsDrawnOnlyOnATerminalForSeveralFiles) {
  TempDir dir;
  const std::string long_name = std::string(60, 'm') + ".bms";
  dir.Write("a.bms", Mission(kReplaced));
  dir.Write(long_name, Mission(kReplaced));
  struct Case {
    std::vector<std::string> args;
    bool tty;
    int columns;
    std::vector<std::string> drawn;
  };
  const std::string a = dir.File("a.bms");
  const std::string m = dir.File(long_name);
  // A drawn line stays one short of the width. With 20 columns, 6 for the counter, 2, the dots and
  // 8 make 19. With 0 columns the line is 6 + 3 + 3 + 67 = 79, as for a width of 80. The 64
  // characters of the long name fit there, but not in 20 columns, where only its last 10 remain.
  const Case cases[] = {
      {{"--yes", a, m}, false, 0, {}},
      {{"--yes", a}, true, 0, {}},
      {{"--yes", "--json", a, m}, true, 0, {}},
      // The middle of the folder path gives way; the name stays whole while it fits alone.
      {{"--yes", a, m},
       true,
       0,
       {("[1/2] " + a), "[2/2] " + m.substr(0, 3) + "..." + m.substr(m.size() - 67)}},
      {{"--yes", a, a, m},
       true,
       20,
       {"[1/3] " + a.substr(0, 2) + "..." + a.substr(a.size() - 8),
        "[2/3] " + a.substr(0, 2) + "..." + a.substr(a.size() - 8),
        "[3/3] ..." + m.substr(m.size() - 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::istringstream in;
    std::ostringstream out, err;
    cli::Terminal term{in, out, err, false, c.tty, c.columns};
    EXPECT_EQ(cli::RunCli(c.args, term), 0);
    EXPECT_EQ(Drawn(err.str()), c.drawn);
    if (c.drawn.empty()) {
      EXPECT_EQ(err.str().find('\r'), std::string::npos);
    } else {
      // Cleared before the summary.
      EXPECT_NE(err.str().find("\033[K\r\033[K" + std::to_string(c.drawn.size()) + " files"),
                std::string::npos);
    }
  }
}

TEST(CliCollection, ProgressMakesWayForNotesAndQuestions) {
  TempDir dir;
  dir.Write("a.bms", Mission(kKnown));
  dir.Write("KW_b.bms", Mission(kKnown));
  const std::string a = dir.File("a.bms");
  const std::string b = dir.File("KW_b.bms");
  // stdout and stderr on one terminal, as a person sees them.
  std::istringstream in("o\n");
  std::ostringstream screen;
  // Both outputs go into one buffer, so the check covers the order in which they mix and not just
  // what each one holds. The 200 columns leave room for the paths to be drawn whole.
  cli::Terminal term{in, screen, screen, true, true, 200, true};
  EXPECT_EQ(cli::RunCli({a, b}, term), 0);
  const std::string clear = "\r\033[K";
  const std::string drawn_a = "\r[1/2] " + a + "\033[K";
  const std::string drawn_b = "\r[2/2] " + b + "\033[K";
  // Every piece of text is preceded by a clear, and the progress line is drawn again after it. One
  // "o" on the input is enough, because KW_b.bms is refused for its name without a question. The
  // total is "0 replaced" since a.bms is saved with its ids unchanged.
  EXPECT_EQ(screen.str(),
            drawn_a + clear + a +
                "\nNothing changed !!!\nthe Map still original !!\r\ndo you want nevertheless "
                "save this Map with a KW_xxxx Name ?              \nOK or Cancel? (o/c) -> OK\n\n" +
                drawn_a + clear + "wrote " + dir.File("KW_a.bms") + "\n" + drawn_a + drawn_b +
                clear + b + "\nMap already converted !!\n\n" + b + "\n\n" + drawn_b + clear +
                "Done !!\n\n0 replaced\n"
                "refused    " +
                b + ": Map already converted !!\n2 files: 1 written, 1 refused, 0 skipped\n");
}

}  // namespace
}  // namespace velmora
