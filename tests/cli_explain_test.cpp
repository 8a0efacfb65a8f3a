// --explain end to end: what each conversion found out, as the terminal shows it, against the
// bytes the test made; the same with one job or many; and nothing else changed by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "mission/mission.h"
#include "project/container.h"
#include "tests/builders/packed_project.h"
#include "tests/cli_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::Lines;
using testing::Put;
using testing::RunCliWith;
using testing::TempDir;

using testing::kKnown;
using testing::kReplaced;
using testing::kUnknown;

bool IsOp(const std::string& line, const std::string& op) {
  return line.rfind("{\"op\":\"" + op + "\"", 0) == 0;
}

std::vector<std::string> OpLines(const std::string& out, const std::string& op) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(out)) {
    if (IsOp(line, op)) lines.push_back(line);
  }
  return lines;
}

// The JSON text of member key of the object on line (a string, number, list or object), empty
// when it is not there.
std::string Member(const std::string& line, const std::string& key) {
  const std::string name = "\"" + key + "\":";
  std::size_t at = line.find(name);
  if (at == std::string::npos) return {};
  at += name.size();
  std::size_t end = at;
  int depth = 0;
  bool in_string = false;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (in_string) {
      if (c == '\\') {
        ++end;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  return line.substr(at, end - at);
}

// text with every from replaced by to, as it stands and as it stands in JSON (where the
// backslashes of Windows paths are doubled).
std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
  const auto in_json = [](const std::string& plain) {
    const std::string quoted = cli::JsonString(plain);
    return quoted.substr(1, quoted.size() - 2);
  };
  for (const auto& [old_form, new_form] :
       {std::make_pair(in_json(from), in_json(to)), std::make_pair(from, to)}) {
    for (std::size_t at = 0; (at = text.find(old_form, at)) != std::string::npos;
         at += new_form.size()) {
      text.replace(at, old_form.size(), new_form);
    }
  }
  return text;
}

// dir's path with a separator at its end, as the batch joins a file's name to it.
std::string FolderOf(const fs::path& dir) {
  return (dir / "").string();
}

// A small campaign of every kind of map, refused and converted, with side files.
void WriteCampaign(const fs::path& root) {
  Put(root / "a_refused.bms", testing::MakeMission("A", {kReplaced, kKnown, kUnknown}));
  Put(root / "b_written.bms", testing::MakeMission("B", {kReplaced, kReplaced}));
  Put(root / "b_written.wac", "wac");
  Put(root / "b_written.til", "til");
  Put(root / "KW_b_written.til", "kept");
  Put(root / "c.npj",
      "<?xml version=\"1.0\"?>\r\n<NILE_PROJECT>\r\n\t<MISSION_NAME>C</MISSION_NAME>\r\n"
      "\t<OBJECT>\r\n\t\t<TYPE_ID>1292</TYPE_ID>\r\n\t</OBJECT>\r\n</NILE_PROJECT>\r\n");
  Put(root / "d.npj",
      "<?xml version=\"1.0\"?>\r\n<NILE_PROJECT>\r\n\t<MISSION_NAME>D</MISSION_NAME>\r\n"
      "\t<OBJECT>\r\n\t\t<TYPE_ID>1107</TYPE_ID>\r\n\t</OBJECT>\r\n</NILE_PROJECT>\r\n");
  Put(root / "e.npz",
      testing::PackedProject(ProjectKind::PackedV1,
                             "<NILE_PROJECT>\r\n\t<MISSION_NAME>E</MISSION_NAME>\r\n"
                             "\t<UNIT>\r\n\t\t<TYPE_ID>88001</TYPE_ID>\r\n\t</UNIT>\r\n"
                             "</NILE_PROJECT>\r\n",
                             "E"));
  Put(root / "f_bad.bms", "BMX");
}

TEST(CliExplain, OneJobOrManyGiveTheSameExplainLines) {
  TempDir dir;
  std::vector<std::string> explained[2];
  for (int run = 0; run < 2; ++run) {
    const fs::path root = dir.path() / ("run" + std::to_string(run));
    WriteCampaign(root);
    const CliRun result = RunCliWith(
        {"--json", "--explain", "--yes", "-r", "-j", run == 0 ? "1" : "8", root.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    for (std::string line : OpLines(result.out, "Explain")) {
      // The same campaign in another folder: the lines compared without the folder.
      line = ReplacedAll(line, FolderOf(root), "");
      explained[run].push_back(line);
    }
  }
  EXPECT_EQ(explained[0].size(), 6u);
  EXPECT_EQ(explained[0], explained[1]);
}

TEST(CliExplain, WithoutExplainTheLinesAreThoseOfToday) {
  TempDir dir;
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "--json" : "plain");
    const fs::path plain_root = dir.path() / (json ? "j0" : "p0");
    const fs::path explained_root = dir.path() / (json ? "j1" : "p1");
    WriteCampaign(plain_root);
    WriteCampaign(explained_root);
    std::vector<std::string> args = {"--yes", "-r"};
    if (json) args.push_back("--json");
    std::vector<std::string> plain_args = args, explain_args = args;
    plain_args.push_back(plain_root.string());
    explain_args.push_back("--explain");
    explain_args.push_back(explained_root.string());
    const CliRun without = RunCliWith(plain_args);
    const CliRun with = RunCliWith(explain_args);
    // What --explain printed, its own lines left out: the Explain lines, or the indented lines
    // and the name line of a file that had nothing else said about it.
    const std::vector<std::string> lines = Lines(with.out);
    const auto indented = [&lines](std::size_t i) {
      return i < lines.size() && lines[i].rfind("  ", 0) == 0;
    };
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      if (json ? IsOp(line, "Explain") : indented(i)) continue;
      if (!json && indented(i + 1) && line.find(explained_root.string()) == 0) continue;
      line = ReplacedAll(line, explained_root.string(), plain_root.string());
      kept.push_back(line);
    }
    EXPECT_EQ(kept, Lines(without.out));
    EXPECT_EQ(OpLines(without.out, "Explain").size(), 0u);
    if (json) {
      EXPECT_EQ(OpLines(with.out, "Explain").size(), 6u);
    }
  }
}

// The explanation of every kind of refusal and of conversions, field by field, against the bytes
// the test made: each rule of each format, a mission's unknown id in its last record, a project's
// on a line the text repair moved, a packed project, a shortened name, kept side files.
TEST(CliExplain, EachExplanationFollowsTheBytesTheTestMade) {
  TempDir dir;
  const fs::path d = dir.path();
  const std::string decl = "<?xml version=\"1.0\"?>\r\n";
  const std::string valid = testing::MakeMission("T", {kReplaced, kReplaced});
  struct Case {
    std::string name;   // of the map, in dir
    std::string bytes;  // its content
    // The members of its Explain line that are checked, as JSON text ("@" stands for dir + "/").
    std::vector<std::pair<std::string, std::string>> members;
  };
  const std::string magic = R"x( the mission magic 42 4D 53 13 (\"BMS\" 0x13)")x";
  const std::vector<Case> cases = {
      {"short.bms", "BMX", {{"refusal", "\"the file has 3 bytes, too few for" + magic}}},
      {"magic.bms",
       "XYZW" + std::string(700, '\0'),
       {{"refusal", "\"the file begins with 58 59 5A 57, not" + magic}}},
      {"header.bms",
       valid.substr(0, 100),
       {{"refusal", R"("the file has 100 bytes, fewer than the 616 of a mission header")"}}},
      {"converted.bms",
       testing::MakeMission("KW_Old", {kReplaced}),
       {{"refusal",
         R"("the mission name \"KW_Old\" begins with KW_: the map is already converted")"},
        {"mission_name", R"({"before":"KW_Old","after":null})"}}},
      {"cut.bms",
       valid.substr(0, valid.size() - 10),
       {{"refusal",
         R"("the header declares 2 records (counts 2, 0, 0, 0 at offset 164) of 172 bytes from )"
         R"(offset 616 (616 + skips 0 and 0 at offsets 578 and 582), which end at byte 960; the )"
         R"(file has 950")"}}},
      // The unknown id in the last record, after the ids that are replaced.
      {"last.bms",
       testing::MakeMission("L", {kReplaced, kKnown, kKnown, kUnknown}),
       {{"unknown_ids", R"([{"id":"1107","count":1,"record":3,"offset":1132}])"},
        {"more_unknown_ids", "0"},
        {"refusal", R"("1 type id the old game does not know")"},
        {"replaced", "[]"},
        {"ids_checked", "0"},  // a refused map checked none to the end
        {"mission_name", R"({"before":"L","after":null})"},
        {"side_files", "[]"}}},
      {"two.bms",
       testing::MakeMission("W", {88001, kReplaced, kUnknown, 88001}),
       {{"unknown_ids", R"([{"id":"88001","count":2,"record":0,"offset":616},)"
                        R"({"id":"1107","count":1,"record":2,"offset":960}])"},
        {"refusal", R"("2 type ids the old game does not know")"}}},
      {"notproject.npj",
       "hello",
       {{"refusal", R"("the text is not a project: it needs a line \"<NILE_PROJECT>\" and a line )"
                    R"(\"</NILE_PROJECT>\", each alone on its line")"}}},
      {"parse.npj",
       decl + "<NILE_PROJECT>\r\n\t<A>\r\n</NILE_PROJECT>\r\n",
       {{"refusal", R"("the text does not parse as XML at line 4, column 16: Opening and ending )"
                    R"(tag mismatch: A line 3 and NILE_PROJECT")"}}},
      // The lone CR on line 3 is a line of its own once repaired: the id on line 6 of the file
      // stands on line 7 of the text parsed.
      {"moved.npj",
       decl + "<NILE_PROJECT>\r\n\t<DESCRIPTION>One\rTwo</DESCRIPTION>\r\n" +
           "\t<MISSION_NAME>M</MISSION_NAME>\r\n\t<OBJECT>\r\n\t\t<TYPE_ID>1107</TYPE_ID>\r\n" +
           "\t</OBJECT>\r\n\t<OBJECT>\r\n\t\t<TYPE_ID>1107</TYPE_ID>\r\n\t</OBJECT>\r\n" +
           "</NILE_PROJECT>\r\n",
       {{"unknown_ids", R"([{"id":"1107","count":2,"line":7,"source_line":6,)"
                        R"("element":"NILE_PROJECT/OBJECT[3]/TYPE_ID"}])"},
        {"refusal", R"("1 type id the old game does not know")"}}},
      // The lines of a packed project are those of its unpacked text.
      {"packed.npz",
       testing::PackedProject(ProjectKind::PackedV1,
                              "<NILE_PROJECT>\n<MISSION_NAME>P</MISSION_NAME>\n"
                              "<UNIT><TYPE_ID>1292</TYPE_ID></UNIT>\n"
                              "<UNIT><TYPE_ID>88001</TYPE_ID></UNIT>\n</NILE_PROJECT>\n",
                              "P"),
       {{"unknown_ids", R"([{"id":"88001","count":1,"line":4,"source_line":4,)"
                        R"("element":"NILE_PROJECT/UNIT[3]/TYPE_ID"}])"}}},
      {"kw.npj",
       decl + "<NILE_PROJECT>\r\n\t<MISSION_NAME>KW_X</MISSION_NAME>\r\n</NILE_PROJECT>\r\n",
       {{"refusal",
         R"("the mission name \"KW_X\" begins with KW_: the map is already converted")"}}},
      {"KW_done.bms",
       valid,
       {{"refusal", R"("the file name begins with KW_: it is taken for a converted map")"}}},
      {"noext", valid, {{"refusal", R"("the file name has no extension")"}}},
      // A conversion, with one side file copied and one kept.
      {"conv.bms",
       testing::MakeMission("Oasis", {2010, kReplaced, kReplaced, kKnown}),
       {{"unknown_ids", "[]"},
        {"refusal", R"("")"},
        {"replaced",
         R"([{"old":"1292","new":"2010","count":2},{"old":"2010","new":"9070","count":1}])"},
        {"ids_checked", "4"},
        {"mission_name", R"({"before":"Oasis","after":"KW_Oasis"})"},
        {"output", R"("@KW_conv.bms")"},
        {"shortened_from", R"("")"},
        {"side_files", R"([{"extension":".wac","result":"copied","target":"@KW_conv.wac"},)"
                       R"({"extension":".bin","result":"absent","target":""},)"
                       R"({"extension":".til","result":"kept","target":"@KW_conv.til"}])"}}},
      // Two long names shortened alike: the first is written, the second refused for it.
      {"abcdefghijklmnopqrstuvwxyz_one.bms",
       valid,
       {{"output", R"("@KW_abcdefghijklmnopqrstuvwx.bms")"},
        {"shortened_from", R"("abcdefghijklmnopqrstuvwxyz_one.bms")"}}},
      {"abcdefghijklmnopqrstuvwxyz_two.bms",
       valid,
       {{"output", R"("")"},
        {"refusal", R"("the output name @KW_abcdefghijklmnopqrstuvwx.bms is already used in this )"
                    R"(batch by the output of @abcdefghijklmnopqrstuvwxyz_one.bms")"}}},
  };
  Put(d / "conv.wac", "wac");
  Put(d / "conv.til", "til");
  Put(d / "KW_conv.til", "kept");
  std::vector<std::string> args = {"--json", "--explain", "--yes", "-k"};
  for (const Case& c : cases) {
    Put(d / c.name, c.bytes);
    args.push_back((d / c.name).string());
  }
  const CliRun run = RunCliWith(args);
  const std::vector<std::string> lines = OpLines(run.out, "Explain");
  ASSERT_EQ(lines.size(), cases.size()) << run.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string line = lines[i];
    line = ReplacedAll(line, FolderOf(d), "@");
    EXPECT_EQ(Member(line, "path"), "\"@" + cases[i].name + "\"");
    for (const auto& [key, value] : cases[i].members) {
      EXPECT_EQ(Member(line, key), value) << key;
    }
  }
  // The Outcome line names the side file kept as it was.
  for (const std::string& outcome : OpLines(run.out, "Outcome")) {
    const std::string line = ReplacedAll(outcome, FolderOf(d), "@");
    EXPECT_EQ(Member(line, "kept"),
              Member(line, "path") == "\"@conv.bms\"" ? "[\"@KW_conv.til\"]" : "")
        << line;
  }
}

TEST(CliExplain, PlainOutputExplainsUnderTheFileName) {
  TempDir dir;
  const fs::path d = dir.path();
  Put(d / "oasis.npj",
      "<?xml version=\"1.0\"?>\r\n<NILE_PROJECT>\r\n\t<MISSION_NAME>Oasis</MISSION_NAME>\r\n"
      "\t<UNIT>\r\n\t\t<TYPE_ID>1107</TYPE_ID>\r\n\t</UNIT>\r\n"
      "\t<UNIT>\r\n\t\t<TYPE_ID>1107</TYPE_ID>\r\n\t</UNIT>\r\n"
      "\t<BUILDING>\r\n\t\t<TYPE_ID>88001</TYPE_ID>\r\n\t</BUILDING>\r\n</NILE_PROJECT>\r\n");
  Put(d / "ridge.bms", testing::MakeMission("Ridge", {kReplaced, 2010, kReplaced, kKnown}));
  Put(d / "ridge.wac", "wac");
  Put(d / "ridge.til", "til");
  Put(d / "KW_ridge.til", "kept");
  const std::string oasis = (d / "oasis.npj").string();
  const std::string ridge = (d / "ridge.bms").string();
  const CliRun run = RunCliWith({"--explain", "--yes", oasis, ridge});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            oasis + "\nNO TAVU Map !\n\n" + oasis +
                "\n\n"
                "  refused: 2 type ids the old game does not know\n"
                "    1107 x2, first on line 5 (NILE_PROJECT/UNIT[2]/TYPE_ID)\n"
                "    88001 x1, on line 11 (NILE_PROJECT/BUILDING[4]/TYPE_ID)\n" +
                ridge +
                "\n"
                "  name \"Ridge\" -> \"KW_Ridge\"\n"
                "  replaced 1292 -> 2010 x2, 2010 -> 9070 x1 (3 of 4 ids)\n"
                "  saved as KW_ridge.bms\n"
                "  side files: copied .wac, kept .til (KW_ridge.til already there), no .bin\n"
                "wrote " +
                (d / "KW_ridge.bms").string() +
                " (copied .wac; kept .til: KW_ridge.til already there)\nDone !!\n\n"
                "3 replaced\n");
}

}  // namespace
}  // namespace velmora
