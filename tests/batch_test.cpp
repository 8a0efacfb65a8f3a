// The batch driver and the save sequence, end to end on real directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>

#include "batch/disk_store.h"
#include "batch/explain.h"
#include "batch/save.h"
#include "core/failure.h"
#include "mission/mission.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::TempDir;
using testing::TestBatch;

// Every mission here is titled "Map"; the tests vary only the ids. Id 1292 gets replaced on
// conversion, while 1106 converts with nothing replaced and so leads to the question.
std::string Mission(const std::vector<int32_t>& ids) {
  return testing::MakeMission("Map", ids);
}

// The log entry RecordingUi is expected to hold for the question: call name, text and caption
// joined by bars. It is built from the constants, so the tests that compare call logs do not
// repeat the wording, which the next test pins down.
const std::string kQuestion =
    std::string("AskOkCancel|") + kNothingChangedText + "|" + kNothingChangedCaption;

// Compares the texts byte for byte, including the carriage return, the line feed and the run of
// trailing spaces. Wrapping each constant in std::string makes the comparison one of contents, not
// of pointers.
TEST(SaveSequence, TheQuestionTextIsExact) {
  EXPECT_EQ(std::string(kNothingChangedText),
            "the Map still original !!\r\ndo you want nevertheless save this Map with a KW_xxxx "
            "Name ?              ");
  EXPECT_EQ(std::string(kNothingChangedCaption), "Nothing changed !!!");
}

// Builds names out of multi-byte sequences, which keeps the character and byte counts of a case
// readable. Zero times gives an empty string.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SaveSequence, MakeTargetNameShortensLongNames) {
  struct Case {
    std::string source, target, short_name;
  };
  // The limit is 28 characters for the name with its extension, not counting the added KW_. A
  // 24-letter stem plus ".npz" is exactly 28 and stays whole; a 25-letter stem loses its last
  // letter, and the extension survives the cut. The accented case has 33 bytes but only 19
  // characters, so it is kept. The case with 26 three-byte characters has a stem of 29 characters
  // and is cut to 24: "abc" plus 21 of them.
  const Case cases[] = {
      {"/maps/desert.npj", "/maps/KW_desert.npj", "desert.npj"},
      {"/maps/DESERT.NPZ", "/maps/KW_DESERT.NPZ", "DESERT.NPZ"},
      {"/maps/abcdefghijklmnopqrstuvwx.npz", "/maps/KW_abcdefghijklmnopqrstuvwx.npz",
       "abcdefghijklmnopqrstuvwx.npz"},
      {"/maps/abcdefghijklmnopqrstuvwxy.npz", "/maps/KW_abcdefghijklmnopqrstuvwx.npz",
       "abcdefghijklmnopqrstuvwx.npz"},
      {"/m/very.long.mission.name.for.testing.bms", "/m/KW_very.long.mission.name.f.bms",
       "very.long.mission.name.f.bms"},
      {"map.bms", "KW_map.bms", "map.bms"},
      // UTF-8 names count characters, and a cut never lands inside one.
      {"/m/a" + Repeat("\xC3\xA9", 14) + ".bms", "/m/KW_a" + Repeat("\xC3\xA9", 14) + ".bms",
       "a" + Repeat("\xC3\xA9", 14) + ".bms"},
      {"/m/abc" + Repeat("\xE2\x82\xAC", 26) + ".npz",
       "/m/KW_abc" + Repeat("\xE2\x82\xAC", 21) + ".npz",
       "abc" + Repeat("\xE2\x82\xAC", 21) + ".npz"},
      // Not UTF-8 (Windows-1252 letters): bytes are counted.
      {"/m/" + Repeat("\xE9", 30) + ".bms", "/m/KW_" + Repeat("\xE9", 24) + ".bms",
       Repeat("\xE9", 24) + ".bms"},
  };
  for (const Case& c : cases) {
    const TargetName t = MakeTargetName(c.source);
    EXPECT_EQ(t.targetPath, c.target);
    EXPECT_EQ(t.shortName, c.short_name);
  }
}

// A side file is looked up under the full stem of the input, but its copy takes the shortened stem
// of the output, so that the copied files still match the new map by name.
TEST(SaveSequence, SideFilesFollowTheShortenedName) {
  struct Case {
    std::string input;
    std::vector<std::string> sides;
    std::vector<std::string> expected;  // the directory after the batch
  };
  // One name exactly at the 28-character limit, one just above it and one far above it with dots
  // inside the stem. Only the last dot starts the extension.
  const std::string n28 = "abcdefghijklmnopqrstuvwx.bms";
  const std::string n29 = "abcdefghijklmnopqrstuvwxy.bms";
  const std::string n38 = "very.long.mission.name.for.testing.bms";
  // The expected lists are in byte order, capitals before small letters, because the whole result
  // of Names() is compared. In the first case desert.txt gets no KW_ copy: that extension is not
  // one of the side files.
  const Case cases[] = {
      {"desert.bms",
       {"desert.wac", "desert.bin", "desert.til", "desert.txt"},
       {"KW_desert.bin", "KW_desert.bms", "KW_desert.til", "KW_desert.wac", "desert.bin",
        "desert.bms", "desert.til", "desert.txt", "desert.wac"}},
      {n28,
       {"abcdefghijklmnopqrstuvwx.wac"},
       {"KW_" + n28, "KW_abcdefghijklmnopqrstuvwx.wac", n28, "abcdefghijklmnopqrstuvwx.wac"}},
      {n29,
       {"abcdefghijklmnopqrstuvwxy.wac"},
       {"KW_abcdefghijklmnopqrstuvwx.bms", "KW_abcdefghijklmnopqrstuvwx.wac", n29,
        "abcdefghijklmnopqrstuvwxy.wac"}},
      {n38,
       {"very.long.mission.name.for.testing.wac", "very.long.mission.name.for.testing.til"},
       {"KW_very.long.mission.name.f.bms", "KW_very.long.mission.name.f.til",
        "KW_very.long.mission.name.f.wac", n38, "very.long.mission.name.for.testing.til",
        "very.long.mission.name.for.testing.wac"}},
      // Found in any letter case of the extension, the copy keeping those letters; an exact
      // match wins over another spelling.
      {"DESERT.BMS",
       {"DESERT.WAC", "DESERT.BIN", "DESERT.Til"},
       {"DESERT.BIN", "DESERT.BMS", "DESERT.Til", "DESERT.WAC", "KW_DESERT.BIN", "KW_DESERT.BMS",
        "KW_DESERT.Til", "KW_DESERT.WAC"}},
      {"desert.bms",
       {"desert.wac", "desert.WAC"},
       {"KW_desert.bms", "KW_desert.wac", "desert.WAC", "desert.bms", "desert.wac"}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, since the check covers every name in it and outputs of an
    // earlier case would show up.
    TempDir dir;
    dir.Write(c.input, Mission({1292}));
    // The content carries the file's own name, so reading a copy later proves which source it was
    // made from.
    for (const std::string& side : c.sides) dir.Write(side, "side:" + side);
    TestBatch batch;
    batch.Run({dir.File(c.input)});
    EXPECT_EQ(dir.Names(), c.expected) << c.input;
    for (const std::string& side : c.sides) {
      // Text files are left out here because no copy of them is expected; the directory comparison
      // above has already covered that.
      if (side.size() < 4 || side.substr(side.size() - 4) == ".txt") continue;
      // Rebuilds the name of the copy: the shortened output name with its last three letters
      // swapped for those of the side file. For "abcdefghijklmnopqrstuvwxy.wac" this gives
      // "KW_abcdefghijklmnopqrstuvwx.wac".
      const std::string copy = "KW_" + MakeTargetName(c.input).shortName;
      const std::string copy_name = copy.substr(0, copy.size() - 3) + side.substr(side.size() - 3);
      // A spelling that lost to another has no copy to read. With desert.wac and desert.WAC both
      // present, KW_desert.WAC is not expected and is passed over, while KW_desert.wac must hold
      // the text of desert.wac.
      if (std::count(c.expected.begin(), c.expected.end(), copy_name) == 0) continue;
      EXPECT_EQ(dir.Read(copy_name), "side:" + side);
    }
  }
}

// Each entry of dir: a file's bytes, a link's target or a folder.
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : dir.Names()) {
    const std::filesystem::path path = dir.path() / name;
    // Links are tested first because is_directory follows them. A link to nothing would otherwise
    // fall through to Read, and a link to a file would look like a plain file.
    if (std::filesystem::is_symlink(path)) {
      contents[name] = "link:" + std::filesystem::read_symlink(path).string();
    } else if (std::filesystem::is_directory(path)) {
      contents[name] = "folder";
    } else {
      contents[name] = "file:" + dir.Read(name);
    }
  }
  return contents;
}

// Counts the look-ups of single files whose names end in a side-file extension.
class CountingStore : public ForwardingFileStore {
 public:
  explicit CountingStore(FileStore& inner) : ForwardingFileStore(inner) {}
  // Counts the question whether or not the file exists, then passes it on unchanged, so the batch
  // behaves as it would with the inner store. The extension is lowered first so that each spelling
  // counts.
  bool IsFile(const std::string& path) override {
    const std::string ext = LowerCase(Extension(path));
    if (ext == ".wac" || ext == ".bin" || ext == ".til") ++side_lookups;
    return ForwardingFileStore::IsFile(path);
  }
  int side_lookups = 0;
};

// Builds the same folder twice, converts it once with a separate batch for each map and once as a
// single batch, and requires both folders to end up with the same entries and contents.
TEST(SaveSequence, SideFilesOfAFolderOfMapsAreFoundAsForOneMapAlone) {
  // From a folder's second map on, the side files come from one listing of the folder: the same
  // spellings must win as when each is asked for, links count as their files do, and a folder or
  // a link to nothing is no side file.
  struct Map {
    std::string input;
    std::vector<std::string> sides;  // "name" a file, "name/" a folder, "name>target" a link
  };
  // Map a has an exact a.wac, which wins over a.WAC. Without an exact match, the winners here are
  // the spellings first in byte order: a.Bin before a.bIN, b.BIN before b.Bin and b.bIn. For c,
  // the folder c.wac must not hide the file c.WAC. D.wac differs in its stem, so it does not
  // belong to d.bms. The files around f.bms are near misses that must not match.
  const std::vector<Map> maps = {
      {"a.bms", {"a.WAC", "a.wac", "a.Bin", "a.bIN", "a.tiL"}},
      {"b.bms", {"b.BIN", "b.Bin", "b.bIn", "b.TIl", "b.tIL"}},
      {"c.bms", {"c.wac/", "c.WAC", "c.bin>nowhere", "c.til>a.wac"}},
      {"d.bms", {"D.wac", "d.WaC", "d.Til/"}},
      {"e.bms", {}},
      {"f.bms", {"f.wac.wac", "f.wa", "xf.wac"}},
  };
  const auto make = [&](const TempDir& dir) {
    for (const Map& map : maps) {
      dir.Write(map.input, Mission({1292}));
      for (const std::string& side : map.sides) {
        if (side.back() == '/') {
          std::filesystem::create_directory(dir.path() / side.substr(0, side.size() - 1));
        } else if (side.find('>') != std::string::npos) {
          // The target is stored as a relative name, which resolves inside the folder holding the
          // link. The link text is therefore the same in both temporary folders and can be
          // compared by Contents.
          std::filesystem::create_symlink(side.substr(side.find('>') + 1),
                                          dir.path() / side.substr(0, side.find('>')));
        } else {
          dir.Write(side, "side:" + side);
        }
      }
    }
  };
  TempDir one_by_one;
  make(one_by_one);
  for (const Map& map : maps) {
    // A new batch for each map makes every map the first of its batch, so its side files are asked
    // for one spelling at a time. This gives the reference result.
    TestBatch batch;
    batch.Run({one_by_one.File(map.input)});
  }
  TempDir together;
  make(together);
  TestBatch batch;
  // The context is put together by hand so that the counting store sits between the batch and the
  // real store; batch.ctx would bypass the counter.
  CountingStore counting(batch.files);
  BatchContext ctx{batch.ui, batch.state, batch.tables, counting};
  std::vector<std::string> paths;
  for (const Map& map : maps) paths.push_back(together.File(map.input));
  ASSERT_EQ(RunBatch(ctx, paths).end, BatchRun::End::Finished);

  const std::map<std::string, std::string> expected = Contents(one_by_one);
  EXPECT_EQ(Contents(together), expected);
  // Which spelling wins; a link is found but not copied, as a side file never is.
  for (const char* copy :
       {"KW_a.wac", "KW_a.Bin", "KW_a.tiL", "KW_b.BIN", "KW_b.TIl", "KW_c.WAC", "KW_d.WaC"}) {
    EXPECT_EQ(expected.count(copy), 1u) << copy;
  }
  EXPECT_EQ(expected.count("KW_c.til") + expected.count("KW_c.bin") + expected.count("KW_d.wac") +
                expected.count("KW_f.wac"),
            0u);
  // The first map asks for each of its 24 spellings, the others only for what the listing holds.
  std::vector<std::string> names;
  // The limit on look-ups is checked only where the folder can be listed.
  if (platform::ListFileNames(together.path().string(), &names)) {
    // Three extensions of three letters, each letter in either case, make 3 * 8 = 24 spellings.
    // With six maps the limit is 24 + 12 = 36, whereas asking for every spelling for every map
    // would take 144.
    EXPECT_LE(counting.side_lookups, 24 + 2 * static_cast<int>(maps.size()));
  }
}

// The converted map overwrites an older output, but a side file is copied only if nothing has its
// target name yet, whether that is a file or a folder. Neither obstacle stops the batch.
TEST(SaveSequence, ExistingOutputIsReplacedButExistingSideCopyIsKept) {
  TempDir dir;
  dir.Write("desert.bms", Mission({1292}));
  dir.Write("desert.wac", "new wac");
  dir.Write("desert.bin", "new bin");
  // Far longer than the new output, so the size check below would reveal a tail of old bytes left
  // behind by overwriting in place.
  dir.Write("KW_desert.bms", std::string(100000, 'o'));
  dir.Write("KW_desert.wac", "old wac");
  std::filesystem::create_directory(dir.path() / "KW_desert.bin");  // a directory is in the way
  std::filesystem::create_directory(dir.path() / "desert.til");     // a directory is no side file
  TestBatch batch;
  batch.Run({dir.File("desert.bms")});
  EXPECT_EQ(dir.Read("KW_desert.bms").size(), Mission({2010}).size());
  EXPECT_EQ(dir.Read("KW_desert.wac"), "old wac");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "KW_desert.bin"));
  EXPECT_FALSE(dir.Has("KW_desert.til"));
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"KW_desert.bin", "KW_desert.bms", "KW_desert.wac",
                                      "desert.bin", "desert.bms", "desert.til", "desert.wac"}));
}

// Declining the question must leave no map, no side copy and no DoneFlag, so the closing note is
// missing too. The count is shown twice: once after the file and once at the end of the batch.
TEST(SaveSequence, CancelWritesNothing) {
  TempDir dir;
  dir.Write("a.bms", Mission({1106}));
  dir.Write("a.wac", "wac");
  TestBatch batch;
  batch.ui.default_answer = false;
  batch.Run({dir.File("a.bms")});
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bms", "a.wac"}));
  EXPECT_FALSE(batch.state.DoneFlag());
  EXPECT_EQ(batch.ui.calls,
            (std::vector<std::string>{"SetBusy|on", kQuestion, "SetStatus|0 replaced",
                                      "SetBusy|off", "SetStatus|0 replaced"}));
}

TEST(SaveSequence, AFailedWriteLeavesNoFileBehind) {
  TempDir dir;
  dir.Write("a.bms", Mission({1292}));
  // A folder with an entry inside cannot be replaced by a file, nor cleared away by a plain
  // remove, so writing the output has to fail.
  std::filesystem::create_directory(dir.path() / "KW_a.bms");
  std::filesystem::create_directory(dir.path() / "KW_a.bms" / "inside");
  TestBatch batch;
  // The second path shows that the batch ends at the first failure: a second file would have
  // logged another SetBusy|on. The directory check then proves that no temporary file stays behind
  // either.
  EXPECT_THROW(batch.Run({dir.File("a.bms"), dir.File("a.bms")}), std::runtime_error);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"KW_a.bms", "a.bms"}));
  EXPECT_EQ(batch.ui.calls, std::vector<std::string>{"SetBusy|on"});
}

// The question depends on the count for the whole batch, not for the single file. 1.bms is asked
// about at count 0 and declined; 2.bms raises the count to 2; 3.bms and 4.bms have nothing to
// replace themselves but are saved without a question.
TEST(BatchDriver, AsksOnlyWhileNothingWasReplaced) {
  TempDir dir;
  dir.Write("1.bms", Mission({1106}));
  dir.Write("2.bms", Mission({1292, 1292}));
  dir.Write("3.bms", Mission({1106}));
  dir.Write("4.bms", Mission({1106}));
  TestBatch batch;
  batch.ui.answers = {false};
  batch.Run({dir.File("1.bms"), dir.File("2.bms"), dir.File("3.bms"), dir.File("4.bms")});
  EXPECT_EQ(batch.ui.calls,
            (std::vector<std::string>{"SetBusy|on", kQuestion, "SetStatus|0 replaced", "SetBusy|on",
                                      "SetStatus|2 replaced", "SetBusy|on", "SetStatus|2 replaced",
                                      "SetBusy|on", "SetStatus|2 replaced", "SetBusy|off",
                                      "SetStatus|2 replaced", "ShowNote|Done !!"}));
  EXPECT_FALSE(dir.Has("KW_1.bms"));
  EXPECT_TRUE(dir.Has("KW_2.bms") && dir.Has("KW_3.bms") && dir.Has("KW_4.bms"));
  // Showing the note has used up the flag, so the next batch starts without it.
  EXPECT_FALSE(batch.state.DoneFlag());

  // The next batch starts counting again and asks again.
  batch.Run({dir.File("1.bms")});
  // The log runs on across both batches: one question from the first and one from the second,
  // whose count began at 0 again.
  EXPECT_EQ(batch.ui.Of("AskOkCancel").size(), 2u);
}

// The KW_ check respects letter case, so kw_map.bms is converted like any map, while the extension
// is matched in either case. An unknown extension such as .txt logs only SetBusy|on. The path
// maps.old/map has a dot in its folder name alone and must still count as having no extension.
TEST(BatchDriver, RefusesAndDispatchesByName) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "maps.old");
  for (const char* name : {"KW_map.bms", "kw_map.bms", "MAP.BMS", "map.txt", "README"}) {
    dir.Write(name, Mission({1106}));
  }
  dir.Write("maps.old/map", "x");
  TestBatch batch;
  batch.ui.default_answer = false;
  batch.Run({dir.File("KW_map.bms"), dir.File("kw_map.bms"), dir.File("MAP.BMS"),
             dir.File("map.txt"), dir.File("README"), dir.File("maps.old/map")});
  EXPECT_EQ(batch.ui.calls,
            (std::vector<std::string>{
                "ShowNote|Map already converted !!\n\n" + dir.File("KW_map.bms"), "SetBusy|on",
                kQuestion, "SetStatus|0 replaced", "SetBusy|on", kQuestion, "SetStatus|0 replaced",
                "SetBusy|on", "ShowNote|No Extension !!\n\n" + dir.File("README"),
                "ShowNote|No Extension !!\n\n" + dir.File("maps.old/map"), "SetBusy|off",
                "SetStatus|0 replaced"}));
}

TEST(BatchDriver, AnEmptyBatchShowsTheCountAndALeftOverDone) {
  TestBatch batch;
  batch.Run({});
  EXPECT_EQ(batch.ui.calls, (std::vector<std::string>{"SetBusy|off", "SetStatus|0 replaced"}));

  // A batch that wrote a file and then failed leaves DoneFlag for the next one.
  TempDir dir;
  dir.Write("a.bms", Mission({1292}));
  TestBatch failing;
  // The state outlives a failed Run: a.bms is written and sets the flag before missing.bms throws,
  // which skips the closing calls that would have shown the note and cleared it.
  EXPECT_THROW(failing.Run({dir.File("a.bms"), dir.File("missing.bms")}), std::runtime_error);
  EXPECT_TRUE(failing.state.DoneFlag());
  failing.ui.calls.clear();
  failing.Run({});
  EXPECT_EQ(failing.ui.calls,
            (std::vector<std::string>{"SetBusy|off", "SetStatus|0 replaced", "ShowNote|Done !!"}));
  EXPECT_FALSE(failing.state.DoneFlag());
}

// Whatever a converter throws, the batch ends with a failure that names the file.
TEST(BatchDriver, EveryFailureNamesItsFile) {
  // Only ReadFile matters: it runs the case's function, which throws in each case below, so the
  // conversion fails before it has any content. The other methods just complete the interface.
  struct ThrowingStore : FileStore {
    std::function<void()> fail;
    std::string ReadFile(const std::string&) override {
      fail();
      return {};
    }
    bool IsFile(const std::string&) override { return false; }
    bool WriteOutput(const std::string&, const Output&, const std::string&) override {
      return true;
    }
    CopyOutcome CopyNewFile(const std::string&, const std::string&) override {
      return {SideFileResult::Absent, {}};
    }
  };
  // An empty message marks the case whose Failure already carries a path and a text; both must
  // come through as thrown, not be replaced by the input's path. The int case covers a thrown
  // value that is no std::exception and has no text to pass on.
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string message;  // after "PATH: "
  };
  const Case cases[] = {
      {"allocation", [] { throw std::bad_alloc(); }, "Not enough memory."},
      {"length", [] { throw std::length_error("too long"); }, "too long"},
      {"no path", [] { throw std::runtime_error("broken"); }, "broken"},
      {"foreign", [] { throw 7; }, "Unknown failure."},
      {"other file", [] { throw Failure("/elsewhere/KW_b.npj", "gone"); }, ""},
  };
  for (const Case& c : cases) {
    testing::RecordingUi ui;
    BatchState state;
    ReplaceTables tables;
    ThrowingStore store;
    store.fail = c.fail;
    BatchContext ctx{ui, state, tables, store};
    const BatchRun run = RunBatch(ctx, {"/maps/a.npj"});
    ASSERT_EQ(run.end, BatchRun::End::Failed) << c.what;
    // Stops the test before the lines below dereference an absent error.
    ASSERT_TRUE(run.error) << c.what;
    EXPECT_EQ(run.error->kind, FileError::Kind::Failed) << c.what;
    EXPECT_EQ(run.error->path, c.message.empty() ? "/elsewhere/KW_b.npj" : "/maps/a.npj") << c.what;
    EXPECT_EQ(run.error->what, c.message.empty() ? "gone" : c.message) << c.what;
  }
}

// KW_x.bms does not exist on disk yet is refused, not failed, so the name is judged before the
// file is read. Without keep_going the missing gone.bms ends the batch after its own report: six
// paths give five reports, and never.bms is not reached.
TEST(BatchDriver, ReportsEachOutcome) {
  TempDir dir;
  dir.Write("w.bms", Mission({1292}));
  dir.Write("r.bms", Mission({1107}));
  dir.Write("s.txt", "x");
  TestBatch batch;
  std::vector<std::pair<std::string, std::string>> seen;
  BatchOptions options;
  options.on_outcome = [&](const FileReport& report) {
    seen.emplace_back(FileName(report.path), ResultName(report));
  };
  const BatchRun run = RunBatch(batch.ctx,
                                {dir.File("w.bms"), dir.File("KW_x.bms"), dir.File("r.bms"),
                                 dir.File("s.txt"), dir.File("gone.bms"), dir.File("never.bms")},
                                options);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"w.bms", "written"},
                                                                    {"KW_x.bms", "refused"},
                                                                    {"r.bms", "refused"},
                                                                    {"s.txt", "skipped"},
                                                                    {"gone.bms", "failed"}}));
  EXPECT_EQ(run.end, BatchRun::End::Failed);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->path, dir.File("gone.bms"));
}

TEST(BatchDriver, KeepingGoingAFailedFileLeavesTheBatchStateAsItWas) {
  // x.bms has replacements, but its output cannot be written (a folder is in its place). Rolled
  // back, the batch has replaced nothing when c.bms comes, so c.bms is asked about.
  TempDir dir;
  dir.Write("x.bms", Mission({1292, 1304}));
  std::filesystem::create_directory(dir.path() / "KW_x.bms");
  dir.Write("c.bms", Mission({1106}));
  dir.Write("c.wac", "side");
  // Both passes share one folder, so the first removes its outputs at the end; otherwise the
  // second would find KW_c.bms and its check for absence would fail. KW_x.bms stays a folder in
  // both.
  for (const bool keep_going : {true, false}) {
    SCOPED_TRACE(keep_going);
    TestBatch batch;
    std::vector<FileReport> reports;
    BatchOptions options;
    options.keep_going = keep_going;
    options.on_outcome = [&](const FileReport& report) { reports.push_back(report); };
    const std::vector<std::string> paths = {dir.File("x.bms"), dir.File("c.bms")};
    if (!keep_going) {
      EXPECT_EQ(RunBatch(batch.ctx, paths, options).end, BatchRun::End::Failed);
      // Both ids of x.bms were replaced before the write failed. When the batch stops there, that
      // count of 2 is not rolled back.
      EXPECT_EQ(batch.state.ReplaceCount(), 2);  // as it always was
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_TRUE(reports[0].Is(FileError::Kind::Failed));
      EXPECT_FALSE(dir.Has("KW_c.bms"));
      continue;
    }
    EXPECT_EQ(RunBatch(batch.ctx, paths, options).end, BatchRun::End::Finished);
    // The first SetBusy|on belongs to x.bms, which fails before any status is shown. Had its count
    // of 2 remained, c.bms would have been saved without the question and the status would read 2.
    EXPECT_EQ(batch.ui.calls, (std::vector<std::string>{
                                  "SetBusy|on", "SetBusy|on", kQuestion, "SetStatus|0 replaced",
                                  "SetBusy|off", "SetStatus|0 replaced", "ShowNote|Done !!"}));
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_TRUE(reports[0].Is(FileError::Kind::Failed));
    // The reason names the output that could not be written, not the input being converted.
    EXPECT_NE(reports[0].Reason().find(dir.File("KW_x.bms")), std::string::npos);
    EXPECT_EQ(reports[0].index, 0u);
    EXPECT_TRUE(reports[1].Is(FileOutcome::Written));
    // The converted map comes first in the list, followed by its side copy.
    EXPECT_EQ(reports[1].outputs,
              (std::vector<std::string>{dir.File("KW_c.bms"), dir.File("KW_c.wac")}));
    EXPECT_EQ(dir.Read("KW_c.wac"), "side");
    std::filesystem::remove(dir.path() / "KW_c.bms");
    std::filesystem::remove(dir.path() / "KW_c.wac");
  }
}

TEST(BatchDriver, KeepingGoingStopsWhenTheUserCannotBeReached) {
  // A front end whose output is gone fails every call; going on would fail every file.
  struct GoneUi : testing::RecordingUi {
    void ShowNote(const std::string& text) override {
      RecordingUi::ShowNote(text);
      throw Failure("standard output", "Cannot write.");
    }
  };
  TempDir dir;
  dir.Write("a.bms", Mission({1107}));  // refused with a note
  // This map could be converted, so the absence of KW_b.bms below shows that the batch really
  // stopped at the first file.
  dir.Write("b.bms", Mission({1292}));
  GoneUi ui;
  BatchState state;
  ReplaceTables tables;
  tables.ParseReplaceTable();
  DiskFileStore files;
  BatchContext ctx{ui, state, tables, files};
  BatchOptions options;
  options.keep_going = true;
  const BatchRun run = RunBatch(ctx, {dir.File("a.bms"), dir.File("b.bms")}, options);
  EXPECT_EQ(run.end, BatchRun::End::Failed);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->Message(), "standard output: Cannot write.");
  EXPECT_FALSE(dir.Has("KW_b.bms"));
}

TEST(BatchDriver, AStopBetweenTwoFilesEndsTheBatchThereWithItsStatusAndNoDone) {
  TempDir dir;
  dir.Write("a.bms", Mission({2}));
  dir.Write("b.bms", Mission({2}));
  // Asked after each file: stop after the first, after the last, or never.
  for (const std::size_t stop_after : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(stop_after);
    TestBatch batch;
    std::size_t asked = 0;
    BatchOptions options;
    // The count goes up before the comparison. With stop_after 1 the first answer is already
    // false; with 2 the answers are true and false; with 3 both are true and the batch finishes.
    options.go_on = [&] { return ++asked < stop_after; };
    const BatchRun run = RunBatch(batch.ctx, {dir.File("a.bms"), dir.File("b.bms")}, options);
    const std::vector<std::string> file = {"SetBusy|on", kQuestion, "SetStatus|0 replaced"};
    std::vector<std::string> calls = file;
    // The second file adds the same three calls, because the first one replaced nothing and the
    // question comes again.
    if (stop_after > 1) calls.insert(calls.end(), file.begin(), file.end());
    calls.insert(calls.end(), {"SetBusy|off", "SetStatus|0 replaced"});
    if (stop_after > 2) calls.push_back("ShowNote|Done !!");
    EXPECT_EQ(batch.ui.calls, calls);
    // A stop after the last file still counts as Stopped, even though both outputs exist, and the
    // closing note is left out.
    EXPECT_EQ(run.end, stop_after > 2 ? BatchRun::End::Finished : BatchRun::End::Stopped);
    EXPECT_EQ(dir.Has("KW_b.bms"), stop_after > 1);
    // Clears the outputs so that the next pass tests its own files. Removing a name that does not
    // exist is no error, which matters after the pass that never wrote KW_b.bms.
    for (const char* name : {"KW_a.bms", "KW_b.bms"}) std::filesystem::remove(dir.File(name));
  }
}

}  // namespace
}  // namespace velmora
