// The tables files a modder writes: what each kind of line gives, what the files together refuse,
// and the maps the tables in effect convert or refuse, missions and projects alike, with one job
// and with many.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "batch/disk_store.h"
#include "batch/explain.h"
#include "core/bytes.h"
#include "core/sha256.h"
#include "core/tables.h"
#include "mission/mission.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::MakeMission;
using testing::RecordingUi;
using testing::TempDir;

// The entries of a file as "OLD" and "OLD->NEW" at their lines: "3:4243->9070".
std::vector<std::string> EntryTexts(const TablesFile& file) {
  std::vector<std::string> texts;
  for (const TablesEntry& entry : file.entries) {
    // Whether an arrow is written depends on newId being set, not on its value, so the pair 1292
    // -> 1292 stays distinct from the bare id 1292: "4:1292->1292" against "4:1292".
    texts.push_back(std::to_string(entry.line) + ":" + entry.oldId +
                    (entry.newId ? "->" + *entry.newId : ""));
  }
  return texts;
}

// The lengths matter more than the texts: nothing at all, less than a block, and the two cases
// below where the padding needs a block of its own.
TEST(TablesFile, Sha256NamesTheBytes) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits in the last block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000000 bytes are exactly 15625 blocks of 64, so the padding and the length fill a further
  // block with no data in it.
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // The digest a file carries is that of its text as given, line end and all, not of the entries
  // read from it.
  EXPECT_EQ(ReadTablesFile("t.txt", "4242\n").sha256, Sha256Hex("4242\n"));
}

TEST(TablesFile, ReadsEachKindOfLine) {
  struct Row {
    const char* what;
    std::string text;
    // In the form EntryTexts gives. Blank lines and comment lines yield no entry but still count
    // as lines.
    std::vector<std::string> entries;
    std::vector<std::string> errors;
  };
  const std::string bad = "nothing is an entry";
  const std::vector<Row> rows = {
      {"the issue's example",
       "# ids of the Red Dunes mod pack\n4242            # known\n4243 -> 9070    # replaced\n",
       {"2:4242", "3:4243->9070"},
       {}},
      {"a byte-order mark and CR LF",
       "\xEF\xBB\xBF"
       "4242\r\n4243->9070\r\n\r\n",
       {"1:4242", "2:4243->9070"},
       {}},
      {"blanks, tabs, a last line without its end",
       "\t 4242 \t\n\n   \n# only a comment\n-5 -> -2147483648",
       {"1:4242", "5:-5->-2147483648"},
       {}},
      {"the extremes and the id kept",
       "2147483647\n-2147483648\n0 -> 0\n1292 -> 1292\n",
       {"1:2147483647", "2:-2147483648", "3:0->0", "4:1292->1292"},
       {}},
      {"a repeated bare id and a repeated pair are harmless",
       "4242\n4242\n7 -> 8\n7 -> 8\n7\n",
       {"1:4242", "2:4242", "3:7->8", "4:7->8", "5:7"},
       {}},
      {"each kind of bad line",
       "x12\n4243 ->\n-> 9070\n0042\n+5\n99999999999\n4243 9070\n-0\n4243 -> 9070 -> 1\n"
       "4243 => 9070\n\xEF\xBB\xBF"
       "1\n4243 -> 0x10\n",
       {},
       {"t.txt:1: \"x12\" is not an id (an entry is OLD or OLD -> NEW)",
        "t.txt:2: nothing after ->", "t.txt:3: nothing before ->",
        "t.txt:4: \"0042\" is not an id: no leading zeros (an entry is OLD or OLD -> NEW)",
        "t.txt:5: \"+5\" is not an id: no \"+\" (an entry is OLD or OLD -> NEW)",
        "t.txt:6: \"99999999999\" is not an id: it lies outside -2147483648 to 2147483647 (an "
        "entry is OLD or OLD -> NEW)",
        "t.txt:7: \"4243 9070\" is not an id (an entry is OLD or OLD -> NEW)",
        "t.txt:8: \"-0\" is not an id: 0 has no sign (an entry is OLD or OLD -> NEW)",
        "t.txt:9: \"9070 -> 1\" is not an id",
        "t.txt:10: \"4243 => 9070\" is not an id (an entry is OLD or OLD -> NEW)",
        "t.txt:11: \"\xEF\xBB\xBF"
        "1\" is not an id (an entry is OLD or OLD -> NEW)",
        "t.txt:12: \"0x10\" is not an id"}},
      {"good lines beside bad ones are still read",
       "4242\nabc\n4243 -> 9070\n",
       {"1:4242", "3:4243->9070"},
       {"t.txt:2: \"abc\" is not an id (an entry is OLD or OLD -> NEW)"}},
      {"a long bad line is quoted in part",
       std::string(100, '7') + "x\n",
       {},
       {"t.txt:1: \"" + std::string(40, '7') +
        "...\" is not an id (an entry is OLD or OLD -> NEW)"}},
      {"an empty file", "", {}, {}},
  };
  for (const Row& row : rows) {
    // The name given here is what each message begins with; no file of that name is opened, as the
    // text comes along with it.
    const TablesFile file = ReadTablesFile("t.txt", row.text);
    EXPECT_EQ(EntryTexts(file), row.entries) << row.what;
    EXPECT_EQ(file.errors, row.errors) << row.what;
  }
  // Both counts are of distinct ids, not of lines. The six lines name 4242, 7, 9 and 1, which
  // makes 4 ids; 7 -> 8 and 9 -> 9 make 2 pairs, so a pair that keeps its id still counts as a
  // pair.
  const TablesFile counted = ReadTablesFile("t.txt", "4242\n4242\n7 -> 8\n7 -> 8\n9 -> 9\n1\n");
  EXPECT_EQ(counted.ids, 4);
  EXPECT_EQ(counted.pairs, 2);
}

TEST(TablesFile, TheFilesTogetherRefuseAnIdGivenTwoSubstitutes) {
  std::vector<TablesFile> files = {
      ReadTablesFile("mods/a.txt", "4242\n4243 -> 9070\n5 -> 6\n"),
      ReadTablesFile("b.txt", "4242\n# the same pair again\n4243 -> 9070\n4243 -> 9071\nbad\n"),
      ReadTablesFile("c.txt", "5 -> 7\n"),
  };
  const std::vector<std::string> errors = CheckTablesFiles(files);
  const std::vector<std::string> expected = {
      "b.txt:5: \"bad\" is not an id (an entry is OLD or OLD -> NEW)",
      "b.txt:4: 4243 -> 9071, but mods/a.txt:2 gives 4243 -> 9070",
      "c.txt:1: 5 -> 7, but mods/a.txt:3 gives 5 -> 6",
  };
  EXPECT_EQ(errors, expected);
  EXPECT_TRUE(files[0].errors.empty());
  EXPECT_EQ(files[1].errors.size(), 2u);
  EXPECT_EQ(files[2].errors.size(), 1u);
}

TEST(TablesFile, GivenEntriesComeBeforeTheBuiltInOnes) {
  std::vector<TablesFile> files = {
      ReadTablesFile("mods/reddunes.txt", "4242\n4243 -> 9070\n1292 -> 9999\n2010 -> 2010\n"),
      ReadTablesFile("more.txt", "4243 -> 9070\n-7 -> 1106\n"),
  };
  ASSERT_TRUE(CheckTablesFiles(files).empty());
  ReplaceTables tables;
  tables.ParseReplaceTable(files);
  // One id of each origin: a bare one, the old ids of two given pairs, and two known from the
  // built-in tables. The lookup by text and the one by value must agree on all of them.
  for (const char* id : {"4242", "4243", "-7", "1106", "-89380"}) {
    EXPECT_TRUE(tables.IsSourceTypeId(id)) << id;
    EXPECT_TRUE(tables.IsSourceTypeIdValue(ToIntOr(id, 0))) << id;
  }
  // Being a substitute does not make an id known: 9070 and 9999 stand only to the right of an
  // arrow. The lookup by text takes the exact spelling, so a leading blank or zero misses.
  for (const char* id : {"4244", "9070", "9999", " 4242", "04242"}) {
    EXPECT_FALSE(tables.IsSourceTypeId(id)) << id;
  }
  EXPECT_FALSE(tables.IsSourceTypeIdValue(4244));
  // The given pairs lead, each old id once, then the built-in 143.
  ASSERT_EQ(tables.OldIdList().size(), 4u + 143u);
  // The order is that of first appearance over all files. 4242 is absent because a bare id has no
  // substitute, and the second 4243 -> 9070 adds nothing.
  EXPECT_EQ(std::vector<std::string>(tables.OldIdList().begin(), tables.OldIdList().begin() + 4),
            (std::vector<std::string>{"4243", "1292", "2010", "-7"}));
  // A position indexes the old ids, the new ids and the sources alike. 1292 is in the list twice,
  // as given and as built in, and the search must stop at the given one.
  const auto pos = tables.FindReplacement("1292");
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(tables.NewIdList()[*pos], "9999");
  // The source is the file's name without its folder, unlike the conflict messages, which quote
  // the whole path. A built-in pair has an empty source.
  EXPECT_EQ(tables.SourceOf(*pos), "reddunes.txt:3");
  EXPECT_EQ(tables.FindReplacementValue(1292), pos);
  EXPECT_FALSE(tables.KeepsId(*pos));
  EXPECT_TRUE(tables.KeepsId(*tables.FindReplacement("2010")));
  EXPECT_EQ(tables.SourceOf(*tables.FindReplacementValue(-7)), "more.txt:2");
  EXPECT_EQ(tables.SourceOf(*tables.FindReplacement("1108")), "");
  EXPECT_EQ(tables.GivenFiles().size(), 2u);

  // Parsed again without files, only the built-in tables are left.
  tables.ParseReplaceTable();
  // Parsing starts afresh rather than adding to what was there: 4242 is unknown again and 1292 is
  // back to its built-in substitute.
  EXPECT_FALSE(tables.IsSourceTypeId("4242"));
  EXPECT_EQ(tables.NewIdList()[*tables.FindReplacement("1292")], "2010");
  EXPECT_TRUE(tables.GivenFiles().empty());
}

// A project of one object per id, and the ids its converted form holds.
std::string ProjectOf(const std::vector<int32_t>& ids) {
  std::string text =
      "<?xml version=\"1.0\"?>\r\n<NILE_PROJECT>\r\n<MISSION_NAME>Dunes</MISSION_NAME>\r\n";
  for (int32_t id : ids) text += "<UNIT><TYPE_ID>" + Decimal(id) + "</TYPE_ID></UNIT>\r\n";
  return text + "</NILE_PROJECT>\r\n";
}

std::vector<int32_t> ProjectIds(const std::string& text) {
  std::vector<int32_t> ids;
  const std::string open = "<TYPE_ID>", close = "</TYPE_ID>";
  // Each turn moves past the opening tag it found, so the next search cannot find the same one
  // again.
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    // A text that is no number becomes 6666, an id no row expects, so the comparison fails instead
    // of passing by chance.
    ids.push_back(ToIntOr(text.substr(at, end - at), 6666));
  }
  return ids;
}

std::vector<int32_t> MissionIds(const std::string& bytes) {
  std::vector<int32_t> ids;
  // The id is the first four bytes of each record, little-endian; the cast brings back negative
  // ids such as -4. A tail shorter than a record is not read.
  for (std::size_t at = kMissionHeaderSize; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    ids.push_back(static_cast<int32_t>(ReadU32Le(bytes, at)));
  }
  return ids;
}

TEST(TablesFile, TheMapsTheTablesConvertOrRefuse) {
  struct Row {
    const char* what;
    std::vector<std::string> files;  // their texts, given as a.txt, b.txt, ...
    std::vector<int32_t> ids;
    std::vector<int32_t> converted;  // empty: the map is refused
    // Objects replaced in one map, not distinct ids: 4243 twice and 1292 once make 3.
    int replaced;
    const char* explained;  // the replaced line of the explanation
  };
  // The explained line follows the order of the tables, not of the map: in the last row the map
  // begins with -4, yet 4243 is named first because a.txt gives it. A pair given in two files is
  // credited to the first.
  const std::vector<Row> rows = {
      {"no file: a mod id refuses the map", {}, {1106, 4242}, {}, 0, ""},
      {"a bare id makes it known and keeps it",
       {"4242\n"},
       {4242, 1106, 4242},
       {4242, 1106, 4242},
       0,
       "replaced nothing (0 of 3 ids)"},
      {"a pair makes its id known and replaces it",
       {"# Red Dunes\n4242\n4243 -> 9070\n"},
       {4243, 1292, 4242, 4243},
       {9070, 2010, 4242, 9070},
       3,
       "replaced 4243 -> 9070 x2 (a.txt:3), 1292 -> 2010 x1 (3 of 4 ids)"},
      {"a byte-order mark and CR LF",
       {"\xEF\xBB\xBF# Red Dunes\r\n4242\r\n4243 -> 9070\r\n"},
       {4243, 4242},
       {9070, 4242},
       1,
       "replaced 4243 -> 9070 x1 (a.txt:3) (1 of 2 ids)"},
      {"an id no file names still refuses the map", {"4242\n"}, {4242, 4244}, {}, 0, ""},
      {"a pair overrides the built-in one; the built-in chain is not followed",
       {"1292 -> 9999\n"},
       {1292, 2010},
       {9999, 9070},
       2,
       "replaced 1292 -> 9999 x1 (a.txt:1), 2010 -> 9070 x1 (2 of 2 ids)"},
      {"OLD -> OLD keeps an id against a built-in pair and is no replacement",
       {"1292 -> 1292\n"},
       {1292, 1106},
       {1292, 1106},
       0,
       "replaced nothing (0 of 2 ids)"},
      {"a chain through a built-in pair is not followed in one pass",
       {"4243 -> 1292\n"},
       {4243, 1292},
       {1292, 2010},
       2,
       "replaced 4243 -> 1292 x1 (a.txt:1), 1292 -> 2010 x1 (2 of 2 ids)"},
      {"the same pair in two files, the second file's bare id",
       {"4243 -> 9070\n", "4243 -> 9070\n-4 -> 1106\n4242\n"},
       {-4, 4242, 4243},
       {1106, 4242, 9070},
       2,
       "replaced 4243 -> 9070 x1 (a.txt:1), -4 -> 1106 x1 (b.txt:2) (2 of 3 ids)"},
  };
  for (const Row& row : rows) {
    std::vector<TablesFile> files;
    for (std::size_t k = 0; k < row.files.size(); ++k) {
      // The names run a.txt, b.txt and so on, which the sources in the explained lines rely on.
      files.push_back(
          ReadTablesFile(std::string(1, static_cast<char>('a' + k)) + ".txt", row.files[k]));
    }
    ASSERT_TRUE(CheckTablesFiles(files).empty()) << row.what;
    ReplaceTables tables;
    tables.ParseReplaceTable(files);

    // The mission and the project of the same ids, among other maps, with one job and then
    // with many: the same steps, the same bytes.
    TempDir dir;
    std::vector<std::string> paths, outputs;
    // Three missions and three projects make the six maps that the counts below are built on.
    for (int k = 0; k < 3; ++k) {
      const std::string n = std::to_string(k);
      dir.Write("m" + n + ".bms", MakeMission("Dunes", row.ids));
      dir.Write("p" + n + ".npj", ProjectOf(row.ids));
      paths.insert(paths.end(), {dir.File("m" + n + ".bms"), dir.File("p" + n + ".npj")});
      outputs.insert(outputs.end(), {"KW_m" + n + ".bms", "KW_p" + n + ".npj"});
    }
    std::vector<std::string> first_calls, first_bytes;
    for (const unsigned jobs : {1u, 8u}) {
      const std::string what = std::string(row.what) + ", " + std::to_string(jobs) + " jobs";
      // Outputs of the one-job run must go first, or the second run could pass on files it never
      // wrote. Removing one that does not exist is no error.
      for (const std::string& output : outputs) std::filesystem::remove(dir.path() / output);
      RecordingUi ui;
      // The state is new for each run, since the replacements counted in it decide whether a map
      // with none is asked about.
      BatchState state;
      DiskFileStore store;
      BatchContext ctx{ui, state, tables, store};
      BatchOptions options;
      options.jobs = jobs;
      std::vector<std::string> explained;
      options.on_outcome = [&](const FileReport& report) {
        for (const std::string& line : ExplainLines(report.explanation)) {
          if (line.rfind("replaced ", 0) == 0) explained.push_back(line);
        }
      };
      RunBatch(ctx, paths, options);
      std::vector<std::string> bytes;
      for (const std::string& output : outputs) {
        if (row.converted.empty()) {
          EXPECT_FALSE(dir.Has(output)) << what;
          continue;
        }
        ASSERT_TRUE(dir.Has(output)) << what << " " << output;
        bytes.push_back(dir.Read(output));
        // The last letter tells the two kinds apart: .bms ends in s, .npj in j.
        const bool mission = output.back() == 's';
        EXPECT_EQ(mission ? MissionIds(bytes.back()) : ProjectIds(bytes.back()), row.converted)
            << what << " " << output;
      }
      // The count adds up over the batch: 3 replaced in each of six maps gives 18.
      EXPECT_EQ(state.ReplaceCount(), row.converted.empty() ? 0 : 6 * row.replaced) << what;
      const std::vector<std::string> notes = ui.Of("ShowNote");
      EXPECT_EQ(std::count_if(
                    notes.begin(), notes.end(),
                    [](const std::string& note) { return note.rfind("NO TAVU Map !", 0) == 0; }),
                row.converted.empty() ? 6 : 0)
          << what;
      // A map with nothing replaced is asked about while the batch has replaced nothing.
      EXPECT_EQ(ui.Of("AskOkCancel").size(), !row.converted.empty() && row.replaced == 0 ? 6u : 0u)
          << what;
      if (!row.converted.empty()) {
        EXPECT_EQ(explained, std::vector<std::string>(6, row.explained)) << what;
      }
      if (jobs == 1) {
        first_calls = ui.calls;
        first_bytes = bytes;
      } else {
        // The whole list of calls is compared, order included, so the work may be shared among
        // jobs but what the user sees may not change its order.
        EXPECT_EQ(ui.calls, first_calls) << what;
        EXPECT_EQ(bytes, first_bytes) << what;
      }
    }
  }
}

}  // namespace
}  // namespace velmora
