// velmora-cli with tables files: a bad one ends the run with its lines and writes nothing, good
// ones convert what they make known, with one job as with many, and the printed tables given back
// change nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/bytes.h"
#include "core/sha256.h"
#include "core/tables.h"
#include "mission/mission.h"
#include "tests/cli_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::Lines;
using testing::MakeMission;
using testing::RunCliWith;
using testing::TempDir;

// Every KW_ file below root.
std::vector<std::string> Outputs(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // rfind from position 0 can match only at the start of the name, so this is a prefix test. It
    // looks at names alone and would list a folder called KW_ as well.
    if (entry.path().filename().string().rfind("KW_", 0) == 0)
      found.push_back(entry.path().string());
  }
  // A directory walk has no fixed order, and the tests compare and index these lists. For the
  // campaign below the order is KW_a.bms, KW_b.bms, act2/KW_c.npj, act2/KW_d.bms, because 'K'
  // sorts before 'a'.
  std::sort(found.begin(), found.end());
  return found;
}

// A campaign of missions and projects holding the Red Dunes ids 4242 and 4243 and built-in ones.
void WriteCampaign(const TempDir& dir) {
  // Without tables files only d.bms converts: a.bms and c.npj hold 4242, and a.bms and b.bms hold
  // 4243, neither of which is built in. Tests count on these four files and on the order of the
  // ids in a.bms.
  testing::Put(dir.path() / "campaign/a.bms", MakeMission("A", {4242, 1292, 4243}));
  testing::Put(dir.path() / "campaign/b.bms", MakeMission("B", {1106, 4243, 4243}));
  testing::Put(dir.path() / "campaign/act2/c.npj",
               "<NILE_PROJECT>\r\n<MISSION_NAME>C</MISSION_NAME>\r\n<UNIT><TYPE_ID>4242</TYPE_ID>"
               "</UNIT>\r\n<UNIT><TYPE_ID>2010</TYPE_ID></UNIT>\r\n</NILE_PROJECT>\r\n");
  testing::Put(dir.path() / "campaign/act2/d.bms", MakeMission("D", {1106}));
}

// Three tables files are given: one good, one with three bad lines and one that does not exist.
// All problems are reported in a single run, in the order of the files and their lines, before
// anything is converted.
TEST(CliTables, ABadTablesFileEndsTheRunWithEveryBadLineAndNothingWritten) {
  TempDir dir;
  WriteCampaign(dir);
  dir.Write("good.txt", "4242\n4243 -> 9070\n");
  dir.Write("bad.txt", "\xEF\xBB\xBF# Red Dunes\r\n4242\r\n4243 ->\r\nabc\r\n\r\n4243 -> 9071\r\n");
  const std::string campaign = dir.File("campaign");
  // The first element spells out its type because the element type of a braced list is deduced
  // from it; the bare braces after it could not supply one.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--json"}, {"--dry-run", "--report", dir.File("r.json")}}) {
    std::vector<std::string> args = {
        "-ry",      "--tables",          dir.File("good.txt"), "--tables", dir.File("bad.txt"),
        "--tables", dir.File("none.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(campaign);
    const CliRun run = RunCliWith(args);
    EXPECT_EQ(run.status, 2);
    // Standard output stays empty with --json too: these errors go to standard error as plain
    // lines.
    EXPECT_EQ(run.out, "");
    // Three bad lines and one unreadable file make the 4 errors of the last line. The conflict
    // names both places, and the file that cannot be opened has no line number.
    const std::vector<std::string> expected = {
        dir.File("bad.txt") + ":3: nothing after ->",
        dir.File("bad.txt") + ":4: \"abc\" is not an id (an entry is OLD or OLD -> NEW)",
        dir.File("bad.txt") + ":6: 4243 -> 9071, but " + dir.File("good.txt") +
            ":2 gives 4243 -> 9070",
        dir.File("none.txt") + ": Cannot open file. No such file or directory",
        "velmora-cli: 4 errors in the tables files; nothing was converted",
    };
    EXPECT_EQ(Lines(run.err), expected);
    EXPECT_TRUE(Outputs(dir.path()).empty());
    // The third pass asks for a report, and even that must not be created when the tables are bad.
    EXPECT_FALSE(dir.Has("r.json"));
  }
  // A folder is no tables file either.
  const CliRun folder = RunCliWith({"-ry", "--tables", campaign, campaign});
  EXPECT_EQ(folder.status, 2);
  // Only the path at the start is checked, so the wording of the system's error is left open.
  EXPECT_EQ(folder.err.rfind(campaign + ": ", 0), 0u) << folder.err;
  EXPECT_TRUE(Outputs(dir.path()).empty());

  // Wrong use of the options also ends with status 2. A missing value and an empty one after "="
  // give the same message.
  for (const auto& [args, problem] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--tables"}, "velmora-cli: --tables needs a file name"},
           {{"--tables="}, "velmora-cli: --tables needs a file name"},
           {{"--print-tables", campaign}, "velmora-cli: --print-tables takes no FILE"},
           {{"--print-tables=x"}, "velmora-cli: --print-tables takes no value"}}) {
    const CliRun run = RunCliWith(args);
    EXPECT_EQ(run.status, 2) << problem;
    // Only the first line is compared, so more text may follow it. at() throws if nothing was
    // printed, where [] would read past the end.
    EXPECT_EQ(Lines(run.err).at(0), problem);
  }
}

// First a run without tables files, then the same campaign with two of them under 1 and 8 jobs,
// then a dry run that looks at the JSON lines and the report.
TEST(CliTables, TablesFilesConvertWhatTheyMakeKnownWithOneJobAsWithMany) {
  TempDir dir;
  WriteCampaign(dir);
  const std::string campaign = dir.File("campaign");
  const CliRun refused = RunCliWith({"-ry", campaign});
  // Refused maps do not make the run fail: three of four are refused and the status is still 0.
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(Outputs(dir.path()).size(), 1u);  // d.bms alone
  EXPECT_NE(refused.err.find("4 files: 1 written, 3 refused, 0 skipped"), std::string::npos);
  fs::remove(dir.path() / "campaign/act2/KW_d.bms");

  dir.Write("reddunes.txt", "# ids of the Red Dunes mod pack\n4242\n4243 -> 9070\n");
  // A pair from an id to itself overrides the built-in replacement, so 1292 stays 1292.
  dir.Write("override.txt", "1292 -> 1292\r\n");
  std::string first_out;
  std::vector<std::string> first_bytes;
  for (const char* jobs : {"1", "8"}) {
    // Each pass starts without outputs, so the four files counted below are its own. Outputs has
    // finished its walk before the first removal.
    for (const std::string& output : Outputs(dir.path())) fs::remove(output);
    const CliRun run =
        RunCliWith({"-ry", "-j", jobs, "--explain", "--tables", dir.File("reddunes.txt"),
                    "--tables", dir.File("override.txt"), campaign});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("4 files: 4 written, 0 refused, 0 skipped"), std::string::npos)
        << run.err;
    std::vector<std::string> bytes;
    for (const std::string& output : Outputs(dir.path()))
      bytes.push_back(testing::ReadFileBytes(output));
    // Stops the test here if a file is missing, since the lines below index into bytes.
    ASSERT_EQ(bytes.size(), 4u);
    // a.bms: 4242 kept, 1292 kept against its built-in pair, 4243 -> 9070.
    EXPECT_EQ(static_cast<int32_t>(ReadU32Le(bytes[0], kMissionHeaderSize + 2 * kRecordSize)),
              9070);
    EXPECT_EQ(static_cast<int32_t>(ReadU32Le(bytes[0], kMissionHeaderSize + kRecordSize)), 1292);
    // bytes[2] is the project: 4242 is kept because it is now known, and 2010 becomes 9070 by a
    // built-in pair.
    EXPECT_NE(bytes[2].find("<TYPE_ID>4242</TYPE_ID></UNIT><UNIT><TYPE_ID>9070</TYPE_ID>"),
              std::string::npos)
        << bytes[2];
    // The pass with one job sets the standard. The one with eight must match it in printed text,
    // order included, and in every output byte.
    if (first_out.empty()) {
      first_out = run.out;
      first_bytes = bytes;
    } else {
      EXPECT_EQ(run.out, first_out);
      EXPECT_EQ(bytes, first_bytes);
    }
  }
  // This is a.bms, with 4243 once among its three ids; the count of 2 in the next check is b.bms.
  // The source is given by file name and line, without the folder.
  EXPECT_NE(first_out.find("  replaced 4243 -> 9070 x1 (reddunes.txt:3) (1 of 3 ids)"),
            std::string::npos)
      << first_out;
  EXPECT_NE(first_out.find("  replaced 4243 -> 9070 x2 (reddunes.txt:3) (2 of 3 ids)"),
            std::string::npos)
      << first_out;

  // What was used is on record: each file with its digest and what it added, and where each
  // replaced pair came from.
  const std::string report = dir.File("report.json");
  const CliRun json =
      RunCliWith({"-ry", "--json", "--explain", "--dry-run", "--report", report, "--tables",
                  dir.File("reddunes.txt"), "--tables", dir.File("override.txt"), campaign});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"replaced\":[{\"old\":\"4243\",\"new\":\"9070\",\"count\":2,"
                          "\"source\":\"reddunes.txt:3\"}]"),
            std::string::npos)
      << json.out;
  // The object closes right after the count: a built-in pair has no "source", unlike the 4243 pair
  // above.
  EXPECT_NE(json.out.find("{\"old\":\"2010\",\"new\":\"9070\",\"count\":1}"), std::string::npos);
  const std::string text = dir.Read("report.json");
  // The tables come before the files, in the order given, with their full paths and the digest of
  // their bytes. The pair 1292 -> 1292 counts as a pair although it changes nothing.
  const std::string head =
      "{\"tables\":[\n{\"file\":" + cli::JsonString(dir.File("reddunes.txt")) + ",\"sha256\":\"" +
      Sha256Hex(dir.Read("reddunes.txt")) +
      "\",\"ids\":2,\"pairs\":1},\n{\"file\":" + cli::JsonString(dir.File("override.txt")) +
      ",\"sha256\":\"" + Sha256Hex(dir.Read("override.txt")) +
      "\",\"ids\":1,\"pairs\":1}\n],\"files\":[\n{\"path\":";
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  // Two lines open the two arrays, two are tables files, four are maps and one closes the report,
  // 9 in all.
  EXPECT_EQ(Lines(text).size(), 2u + 2u + 4u + 1u);  // one object a line
}

TEST(CliTables, AReportWithTablesFilesIsValidJson) {
  TempDir dir;
  WriteCampaign(dir);
  dir.Write("reddunes.txt", "4242\n4243 -> 9070\n");
  const std::string report = dir.File("report.json");
  // --dry-run holds back the converted maps but not the report, which is read below.
  EXPECT_EQ(RunCliWith({"-ry", "--dry-run", "--report", report, "--tables",
                        dir.File("reddunes.txt"), dir.File("campaign")})
                .status,
            0);
  // Needs python3 on the path. Its own messages are dropped, so a missing interpreter fails the
  // same way as a malformed report, and the report's text is printed to tell the two apart.
  const int valid = std::system(
      ("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + report + " 2>/dev/null")
          .c_str());
  EXPECT_EQ(valid, 0) << dir.Read("report.json");
}

// The ids a test looks at: every id the tables name, their neighbours and a few others.
std::vector<std::string> ProbeIds(const ReplaceTables& tables) {
  // Fixed probes at the edges: both ends of the 32-bit range, a word, and a number with a leading
  // space that is a different string from "4242".
  std::vector<std::string> ids = {"4244", "-1", "2147483647", "-2147483648", "abc", " 4242"};
  // Adds the id and the number after it, so 4243 also brings 4244. Text that is not a number
  // counts as 0 and brings "1". INT32_MAX gets no neighbour, because adding 1 would overflow.
  // Duplicates stay in and do no harm.
  const auto add = [&ids](const std::string& id) {
    ids.push_back(id);
    const int32_t v = ToIntOr(id, 0);
    if (v != INT32_MAX) ids.push_back(Decimal(v + 1));
  };
  for (const std::string& id : SourceTypeIds()) add(id);
  for (const std::string& id : tables.OldIdList()) add(id);
  // Entries without a pair are in no list of old ids, so they are taken from the given files
  // themselves.
  for (const TablesFile& file : tables.GivenFiles()) {
    for (const TablesEntry& entry : file.entries) add(entry.oldId);
  }
  return ids;
}

// What the tables do with id: whether a map may hold it, and what replaces it.
std::string Effect(const ReplaceTables& tables, const std::string& id) {
  std::string effect = tables.IsSourceTypeId(id) ? "known" : "unknown";
  // FindReplacement gives a position, which is looked up in NewIdList. For 4243 with a.txt below,
  // the text is "known -> 9070".
  if (const auto pos = tables.FindReplacement(id)) effect += " -> " + tables.NewIdList()[*pos];
  return effect;
}

// The lines of a tables file that are entries, comments gone.
std::vector<std::string> EntryLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string line : Lines(text)) {
    // Without a '#', find gives npos and substr keeps the whole line. "4242 -> 4243  # b.txt:1"
    // becomes "4242 -> 4243", and a heading such as "# built in" becomes empty and is dropped.
    line = Trim(line.substr(0, line.find('#')));
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Prints two tables files merged with the built-in tables, reads the result back as a single file,
// and compares the two sets of tables by lookup, by printing them again and by converting the
// campaign.
TEST(CliTables, ThePrintedTablesGivenBackChangeNothing) {
  TempDir dir;
  WriteCampaign(dir);
  // The two files overlap: b.txt gives 4242 the pair that a.txt leaves out, repeats 4243 -> 9070,
  // and lists 1108, which already has a built-in pair.
  dir.Write("a.txt", "4242\n4243 -> 9070\n1292 -> 9999\n# keeps 2010\n2010 -> 2010\n1106\n");
  dir.Write("b.txt", "4242 -> 4243\n-7\n4243 -> 9070\n1108\n");

  const CliRun builtin = RunCliWith({"--print-tables"});
  EXPECT_EQ(builtin.status, 0);
  EXPECT_EQ(builtin.err, "");
  const std::vector<std::string> lines = Lines(builtin.out);
  ASSERT_EQ(lines.size(), 1u + 655u);
  EXPECT_EQ(lines[0], "# built in");
  // A built-in id without a replacement, such as 1106, is printed alone on its line.
  EXPECT_NE(builtin.out.find("\n1106\n1108 -> 9040\n"), std::string::npos);
  EXPECT_NE(builtin.out.find("\n-89380 -> 6666\n"), std::string::npos);

  // --print-tables stands between the two files, and b.txt still counts: the options are all read
  // before anything is printed.
  const CliRun printed =
      RunCliWith({"--tables", dir.File("a.txt"), "--print-tables", "--tables", dir.File("b.txt")});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const std::string head = "# from " + dir.File("a.txt") + "\n4242 -> 4243  # " +
                           dir.File("b.txt") +
                           ":1\n4243 -> 9070\n1292 -> 9999\n2010 -> 2010\n1106\n# from " +
                           dir.File("b.txt") + "\n-7\n1108 -> 9040  # built in\n# built in\n0\n";
  EXPECT_EQ(printed.out.substr(0, head.size()), head);
  // Two "from" headings, five entries of a.txt, two new ones of b.txt, the built-in heading and
  // the 655 built-in ids less 1292, 2010, 1106 and 1108, which were printed further up: 661 lines.
  EXPECT_EQ(Lines(printed.out).size(), 2u + 5u + 2u + 1u + 655u - 4u);

  // Given back as one file: the same tables, and the same conversion.
  dir.Write("printed.txt", printed.out);
  std::vector<TablesFile> two = {LoadTablesFile(dir.File("a.txt")),
                                 LoadTablesFile(dir.File("b.txt"))};
  std::vector<TablesFile> one = {LoadTablesFile(dir.File("printed.txt"))};
  ASSERT_TRUE(CheckTablesFiles(two).empty());
  ASSERT_TRUE(CheckTablesFiles(one).empty());
  ReplaceTables from_two, from_one;
  from_two.ParseReplaceTable(two);
  from_one.ParseReplaceTable(one);
  // Compares what a conversion would look up, not how the tables are stored, for ids inside and
  // just outside them.
  for (const std::string& id : ProbeIds(from_two)) {
    EXPECT_EQ(Effect(from_one, id), Effect(from_two, id)) << id;
  }
  const CliRun again = RunCliWith({"--print-tables", "--tables", dir.File("printed.txt")});
  // The comments are left out because the headings now name printed.txt instead of a.txt and
  // b.txt. The entries and their order must be the same.
  EXPECT_EQ(EntryLines(again.out), EntryLines(printed.out));
  EXPECT_EQ(Lines(again.out).back(), "# built in");  // every built-in id was printed before

  std::vector<std::string> outputs[2];
  std::string shown[2];
  int k = 0;
  for (const std::vector<std::string>& tables :
       {std::vector<std::string>{"--tables", dir.File("a.txt"), "--tables", dir.File("b.txt")},
        {"--tables", dir.File("printed.txt")}}) {
    // The second pass must not find the outputs of the first, or its messages and files could
    // differ for that reason alone.
    for (const std::string& output : Outputs(dir.path())) fs::remove(output);
    std::vector<std::string> args = {"-ry"};
    args.insert(args.end(), tables.begin(), tables.end());
    args.push_back(dir.File("campaign"));
    const CliRun run = RunCliWith(args);
    EXPECT_EQ(run.status, 0);
    // Run without --explain, which would name the tables file and line of each pair, and those
    // differ between the passes.
    shown[k] = run.out + run.err;
    for (const std::string& output : Outputs(dir.path())) {
      outputs[k].push_back(testing::ReadFileBytes(output));
    }
    ++k;
  }
  EXPECT_EQ(outputs[0].size(), 4u);
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(shown[1], shown[0]);
}

// A census of what a campaign is missing: ids spread unevenly over missions and a project, one
// map with more different unknown ids than an explanation shows.
TEST(CliTables, TheCensusCountsEveryUnknownIdOfTheRefusedMapsTheMostWidespreadFirst) {
  TempDir dir;
  // 4242 and the 150 ids from 70000 to 70149 give m2.bms 151 different unknown ids.
  std::vector<int32_t> many = {4242};
  for (int32_t id = 70000; id < 70150; ++id) many.push_back(id);
  // 4242 is five times here, once in m2.bms, twice in p3.npj and once in m6.bms: 4 maps, 9
  // objects. 4244 is three times in p3.npj and once in m4.bms: 2 maps, 4 objects.
  testing::Put(dir.path() / "c/m1.bms", MakeMission("M1", {4242, 4242, 4243, 4242, 4242, 4242}));
  testing::Put(dir.path() / "c/m2.bms", MakeMission("M2", many));
  testing::Put(dir.path() / "c/p3.npj",
               "<NILE_PROJECT>\r\n<MISSION_NAME>P</MISSION_NAME>\r\n"
               "<UNIT><TYPE_ID>4244</TYPE_ID></UNIT>\r\n<UNIT><TYPE_ID>4242</TYPE_ID></UNIT>\r\n"
               "<UNIT><TYPE_ID>4244</TYPE_ID></UNIT>\r\n<UNIT><TYPE_ID>4242</TYPE_ID></UNIT>\r\n"
               "<UNIT><TYPE_ID>4244</TYPE_ID></UNIT>\r\n</NILE_PROJECT>\r\n");
  testing::Put(dir.path() / "c/x/m4.bms", MakeMission("M4", {1106, 4244, 70000}));
  testing::Put(dir.path() / "c/x/m5.bms", MakeMission("M5", {1292}));
  testing::Put(dir.path() / "c/x/m6.bms", MakeMission("M6", {4242}));
  const std::string c = dir.File("c");
  // Named as the folder's walk names them, with the system's separator.
  const auto map = [&](const std::string& name) {
    return (dir.path() / "c" / fs::path(name).make_preferred()).string();
  };

  std::string first_plain, first_json;
  for (const char* jobs : {"1", "8"}) {
    // A dry run writes nothing.
    const CliRun plain = RunCliWith({"-r", "--dry-run", "--unknown-ids", "-j", jobs, c});
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(Outputs(dir.path()).empty());
    const std::vector<std::string> lines = Lines(plain.out);
    // The census follows the status lines. Only m5.bms can be converted, so the line "1 replaced"
    // marks where it begins.
    const auto status = std::find(lines.begin(), lines.end(), "1 replaced");
    ASSERT_NE(status, lines.end()) << plain.out;
    const std::vector<std::string> census(status + 1, lines.end());
    // Four ids are checked one by one, and 70001 to 70149 are 149 more, each in one map.
    ASSERT_EQ(census.size(), 4u + 149u) << plain.out;
    // More maps come first, then more objects, which puts 4244 before 70000 with two maps each. At
    // most three maps are named, and "..." stands for the fourth.
    EXPECT_EQ(census[0], "unknown id 4242: 4 maps, 9 objects (" + map("m1.bms") + ", " +
                             map("m2.bms") + ", " + map("p3.npj") + ", ...)");
    EXPECT_EQ(census[1], "unknown id 4244: 2 maps, 4 objects (" + map("p3.npj") + ", " +
                             map("x/m4.bms") + ")");
    EXPECT_EQ(census[2], "unknown id 70000: 2 maps, 2 objects (" + map("m2.bms") + ", " +
                             map("x/m4.bms") + ")");
    EXPECT_EQ(census[3], "unknown id 4243: 1 map, 1 object (" + map("m1.bms") + ")");
    EXPECT_EQ(census[4], "unknown id 70001: 1 map, 1 object (" + map("m2.bms") + ")");
    // Past the hundred ids an explanation shows.
    EXPECT_EQ(census.back(), "unknown id 70149: 1 map, 1 object (" + map("m2.bms") + ")");

    const CliRun json = RunCliWith({"-r", "--json", "--unknown-ids", "--dry-run", "-j", jobs, c});
    EXPECT_EQ(json.status, 0);
    const std::string last = Lines(json.out).back();
    EXPECT_EQ(
        last.rfind("{\"op\":\"UnknownIds\",\"ids\":[{\"id\":\"4242\",\"maps\":4,\"objects\":9,"
                   "\"first_maps\":[" +
                       cli::JsonString(map("m1.bms")) + "," + cli::JsonString(map("m2.bms")) + "," +
                       cli::JsonString(map("p3.npj")) + "]},{\"id\":\"4244\"",
                   0),
        0u)
        << last;
    // One brace opens the line's object and one opens each of the 153 ids, so the JSON list is as
    // complete as the plain one.
    EXPECT_EQ(std::count(last.begin(), last.end(), '{'), 1 + 153);
    if (first_plain.empty()) {
      first_plain = plain.out;
      first_json = json.out;
    } else {
      EXPECT_EQ(plain.out, first_plain);
      EXPECT_EQ(json.out, first_json);
    }
  }
  // Without refused maps the list is empty; without the option there is none.
  EXPECT_EQ(Lines(RunCliWith({"--json", "--unknown-ids", "-y", map("x/m5.bms")}).out).back(),
            "{\"op\":\"UnknownIds\",\"ids\":[]}");
  EXPECT_EQ(RunCliWith({"-r", "--dry-run", c}).out.find("unknown id"), std::string::npos);

  // Saved as a tables file to fill in, but never in the place of a file of the batch.
  const std::string saved = dir.File("ids.txt");
  ASSERT_EQ(RunCliWith({"-r", "--dry-run", "--save-unknown-ids", saved, c}).status, 0);
  const std::vector<std::string> lines = Lines(dir.Read("ids.txt"));
  // Every line starts with "# ", so the saved file adds nothing until someone edits it; reading it
  // back below gives neither errors nor entries.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("# ", 0) != 0; }),
            0);
  // Three lines of heading come before the 153 ids, which keep the census order: lines[3] is the
  // first id and lines[6] the fourth.
  EXPECT_EQ(lines.size(), 3u + 153u);
  EXPECT_EQ(lines[3], "# 4242 -> ?   4 maps, 9 objects");
  EXPECT_EQ(lines[6], "# 4243 -> ?   1 map, 1 object");
  const TablesFile read = ReadTablesFile("ids.txt", dir.Read("ids.txt"));
  EXPECT_TRUE(read.errors.empty());
  EXPECT_TRUE(read.entries.empty());
  const std::string before = dir.Read("c/m1.bms");
  // The target is a map of the batch itself. The run ends with status 1, and the map's bytes must
  // be as they were.
  const CliRun clash = RunCliWith({"-r", "--save-unknown-ids", map("m1.bms"), c});
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find("velmora-cli: " + map("m1.bms") +
                           ": Cannot create file. It is one of the batch's maps."),
            std::string::npos)
      << clash.err;
  EXPECT_EQ(dir.Read("c/m1.bms"), before);
}

// A campaign refused for two mod ids converts once the saved census is filled in and given back.
TEST(CliTables, ACampaignRefusedForTwoModIdsConvertsOnceItsCensusIsFilledIn) {
  TempDir dir;
  WriteCampaign(dir);
  const std::string campaign = dir.File("campaign");
  const CliRun census =
      RunCliWith({"-ry", "--save-unknown-ids", dir.File("reddunes.txt"), campaign});
  EXPECT_EQ(census.status, 0);
  // Only d.bms is free of unknown ids, so a single output exists when the census is saved.
  EXPECT_EQ(Outputs(dir.path()).size(), 1u);
  std::string text = dir.Read("reddunes.txt");
  // The text put in ends with '#', which turns the rest of the line into a comment: "# 4242 -> ?
  // 2 maps, 2 objects" becomes "4242  #   2 maps, 2 objects". 4242 is only made known, while 4243
  // also gets a replacement.
  for (const auto& [line, entry] : {std::pair<std::string, std::string>{"# 4242 -> ?", "4242  #"},
                                    {"# 4243 -> ?", "4243 -> 9070  #"}}) {
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, line.size(), entry);
  }
  dir.Write("reddunes.txt", text);
  const CliRun run = RunCliWith({"-ry", "--tables", dir.File("reddunes.txt"), campaign});
  EXPECT_EQ(run.status, 0) << run.err;
  // KW_d.bms from the first run is still in the folder but is not counted as a map, and d.bms is
  // written again, so the run ends with four outputs and not five.
  EXPECT_NE(run.err.find("4 files: 4 written, 0 refused, 0 skipped"), std::string::npos) << run.err;
  EXPECT_EQ(Outputs(dir.path()).size(), 4u);
}

}  // namespace
}  // namespace velmora
