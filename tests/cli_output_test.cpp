// How the terminal tells about one file from its report alone: the "wrote" line and the Outcome
// line, with reports filled in by hand as a conversion would fill them.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "cli/terminal_ui.h"

namespace velmora {
namespace {

// Both strings are cut from one shared stream, one after the other, so each holds what a single
// printer wrote to standard output. What goes to err is in neither.
struct Printed {
  std::string plain, json;
};

// What PlainUi and JsonUi print for report, between its file's beginning and its end.
Printed Print(const FileReport& report, bool explain = false) {
  std::istringstream in;
  std::ostringstream out, err;
  // The streams are declared before everything built on them, so they are destroyed last and the
  // printers can write to them for as long as they live.
  cli::Terminal term{in, out, err};
  cli::Answerer answerer(true, term);
  cli::ProgressLine progress(term, false);
  cli::ShownNames names;
  // Only the fourth option varies between tests. It turns the explanation on, and the JSON printer
  // below gets the same four values.
  cli::PlainUi plain(term, answerer, progress, names, {false, false, false, explain});
  plain.BeginFile(report.path, report.index, 1);
  plain.EndFile(report);
  Printed printed;
  printed.plain = out.str();
  // Empties the shared stream. Without this the JSON text would start with the plain text, and the
  // cut below would take away the first plain line instead of the File line.
  out.str("");
  cli::JsonUi json(term, answerer, {false, false, false, explain});
  json.BeginFile(report.path, report.index, 1);
  json.EndFile(report);
  printed.json = out.str();
  // Erases up to and including the first line end. With no line end at all, find gives npos, npos
  // + 1 wraps to 0 and nothing is erased, so a comparison would then show the whole text.
  printed.json.erase(0, printed.json.find('\n') + 1);  // the File line
  return printed;
}

// Which arguments matter depends on the result: Copied and Kept come with a target, NotCopied with
// an empty target and a reason, and Absent with neither.
SideFileOutcome Side(const char* ext, SideFileResult result, std::string target = {},
                     std::string reason = {}) {
  return {ext, result, std::move(target), std::move(reason)};
}

// If every side file that exists was copied, the plain line only counts them: .wac and .til copied
// with .bin absent gives "+2". As soon as one is kept or not copied, it names them by extension,
// in the order copied, kept, not copied. The JSON line lists the full paths of the kept ones and
// leaves "kept" out when there are none.
TEST(CliOutput, TheWroteLineAndTheOutcomeSayWhichSideFilesWereCopiedAndWhichKept) {
  using R = SideFileResult;
  // outputs starts with the converted map and goes on with the copied side files. Kept and
  // uncopied ones appear only in sides.
  struct Case {
    const char* what;
    std::vector<std::string> outputs;
    std::vector<SideFileOutcome> sides;
    std::string plain;
    std::string kept;  // what the Outcome line adds
  };
  // The groups decide the order, not the list: in "one not copied" .wac comes first in the list
  // but after .til in the text. Within a group the list's order stays, and so does an extension's
  // case, as .TIL shows. In the literals, the dot after \x1b ends the hex escape, which would
  // otherwise take in any hex digits that follow.
  const Case cases[] = {
      {"no side files", {"m/KW_p.bms"}, {}, "wrote m/KW_p.bms\n", ""},
      {"all copied",
       {"m/KW_p.bms", "m/KW_p.wac", "m/KW_p.til"},
       {Side(".wac", R::Copied, "m/KW_p.wac"), Side(".bin", R::Absent),
        Side(".til", R::Copied, "m/KW_p.til")},
       "wrote m/KW_p.bms (+2 side files)\n",
       ""},
      {"one kept",
       {"m/KW_p.bms", "m/KW_p.wac"},
       {Side(".wac", R::Copied, "m/KW_p.wac"), Side(".bin", R::Absent),
        Side(".til", R::Kept, "m/KW_p.til")},
       "wrote m/KW_p.bms (copied .wac; kept .til: KW_p.til already there)\n",
       ",\"kept\":[\"m/KW_p.til\"]"},
      {"all kept",
       {"m/KW_p.bms"},
       {Side(".wac", R::Kept, "m/KW_p.wac"), Side(".bin", R::Absent),
        Side(".TIL", R::Kept, "m/KW_p.TIL")},
       "wrote m/KW_p.bms (kept .wac: KW_p.wac already there, .TIL: KW_p.TIL already there)\n",
       ",\"kept\":[\"m/KW_p.wac\",\"m/KW_p.TIL\"]"},
      {"a name to escape",
       {"m/KW_p\x1b.bms"},
       {Side(".til", R::Kept, "m/KW_p\x1b.til")},
       "wrote m/KW_p\\x1b.bms (kept .til: KW_p\\x1b.til already there)\n",
       ",\"kept\":[\"m/KW_p\\u001b.til\"]"},
      {"one not copied",
       {"m/KW_p.bms", "m/KW_p.til"},
       {Side(".wac", R::NotCopied, "", "permission denied"), Side(".bin", R::Absent),
        Side(".til", R::Copied, "m/KW_p.til")},
       "wrote m/KW_p.bms (copied .til; .wac not copied: permission denied)\n",
       ""},
      {"kept and not copied",
       {"m/KW_p.bms"},
       {Side(".wac", R::Kept, "m/KW_p.wac"), Side(".bin", R::NotCopied, "", "a symbolic link")},
       "wrote m/KW_p.bms (kept .wac: KW_p.wac already there; .bin not copied: a symbolic link)\n",
       ",\"kept\":[\"m/KW_p.wac\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileReport report;
    // The source's path differs from the first output, so the expected texts show which is used
    // where: "wrote" names the output, while the JSON line has the source as "path" and the output
    // under "outputs".
    report.path = "m/p.bms";
    report.outcome = FileOutcome::Written;
    report.outputs = c.outputs;
    report.explanation.sideFiles = c.sides;
    const Printed printed = Print(report);
    EXPECT_EQ(printed.plain, c.plain);
    // Joins the outputs as JSON strings. The comma goes in only once something is there, so two
    // outputs give "m/KW_p.bms","m/KW_p.wac" without a leading comma.
    std::string outputs;
    for (const std::string& output : c.outputs) {
      outputs += (outputs.empty() ? "" : ",") + cli::JsonString(output);
    }
    // Compares all that is left of the JSON text, so the Outcome line must be the only line after
    // the File line, with "kept" as its last member.
    EXPECT_EQ(printed.json,
              "{\"op\":\"Outcome\",\"path\":\"m/p.bms\",\"result\":\"written\","
              "\"reason\":\"\",\"outputs\":[" +
                  outputs + "]" + c.kept + "}\n");
  }
}

// The three numbers have the same type, so swapped arguments would still compile. line and
// source_line can differ, as 30 and 32 do below: the plain text shows the source line and the JSON
// line shows both.
UnknownId InProject(std::string id, int64_t count, int64_t line, int64_t source_line,
                    std::string element) {
  UnknownId unknown;
  unknown.id = std::move(id);
  unknown.count = count;
  unknown.line = line;
  unknown.sourceLine = source_line;
  unknown.element = std::move(element);
  return unknown;
}

// Gives the place as a record and a byte offset and leaves the project fields at their defaults.
// The fields that are set choose the wording, not the file's extension: the test below prints both
// kinds under one .npj path.
UnknownId InMission(std::string id, int64_t count, int64_t record, int64_t offset) {
  UnknownId unknown;
  unknown.id = std::move(id);
  unknown.count = count;
  unknown.record = record;
  unknown.offset = offset;
  return unknown;
}

// Each case goes through both printers. The plain text puts the explanation under the file's name,
// while the JSON printer writes one Explain line that has every member even when nothing is known.
TEST(CliOutput, ExplainShowsEachFilesExplanationUnderItsNameAndAsAJsonLine) {
  using R = SideFileResult;
  struct Case {
    const char* what;
    std::optional<FileError::Kind> error;  // none: written
    Explanation explanation;
    std::string plain;  // after the file's name line
    std::string json;   // the Explain line's members after "path"
  };
  Explanation project;
  // With ids listed, the plain text counts and lists them and does not print the refusal set
  // below, while JSON carries both. "first on line" is used for the id met 3 times, plain "on
  // line" for the one met once.
  project.unknownIds = {InProject("1107", 3, 30, 32, "NILE_PROJECT/UNIT[12]/TYPE_ID"),
                        InProject("88001", 1, 208, 210, "NILE_PROJECT/BUILDING[40]/TYPE_ID")};
  project.refusal = "a type id the old game does not know";
  Explanation mission;
  // One id listed and three more only counted make the 4 in the plain heading. No refusal is set,
  // so the ids alone are enough for "refused".
  mission.unknownIds = {InMission("1107", 1, 4, 180)};
  mission.moreUnknownIds = 3;
  mission.idsChecked = 5;  // a refused map tells no replacements
  mission.missionNameBefore = "M";
  Explanation header;
  header.refusal = "the magic is \"BMX\x1b\", not \"BMS\"";
  Explanation converted;
  converted.missionNameBefore = "Oasis";
  converted.missionNameAfter = "KW_Oasis";
  // The counts add up to the 3 in "3 of 412 ids". 2010 is the new id of one pair and the old id of
  // the other, yet the two are shown side by side and not joined into 1292 -> 9070.
  converted.replaced = {{"1292", "2010", 2}, {"2010", "9070", 1}};
  converted.idsChecked = 412;
  converted.output = "desert/KW_oasis.npj";
  converted.sideFiles = {Side(".wac", R::Copied, "desert/KW_oasis.wac"), Side(".bin", R::Absent),
                         Side(".til", R::Kept, "desert/KW_oasis.til")};
  // The copy has to come after converted is filled in. Only the side files change, so the name,
  // replacement and output lines must come out the same.
  Explanation unreadable = converted;
  unreadable.sideFiles = {Side(".wac", R::NotCopied, "", "permission denied"),
                          Side(".bin", R::Absent), Side(".til", R::Copied, "desert/KW_oasis.til")};
  Explanation shortened;
  shortened.missionNameBefore = "\xC9t\xE9";  // Windows-1252 bytes
  shortened.missionNameAfter = "KW_\xC9t\xE9";
  shortened.idsChecked = 7;
  shortened.output = "KW_abcdefghijklmnopqrstuvwxyzabcdef.bms";
  // A stem of 38 letters became one of 32 after the KW_ prefix. The "shortened from" note appears
  // in the plain text only in this case, the one that sets this field.
  shortened.shortenedFrom = "abcdefghijklmnopqrstuvwxyzabcdefghijkl.bms";
  const Case cases[] = {
      {"a project refused by type id", FileError::Kind::Refused, project,
       "  refused: 2 type ids the old game does not know\n"
       "    1107 x3, first on line 32 (NILE_PROJECT/UNIT[12]/TYPE_ID)\n"
       "    88001 x1, on line 210 (NILE_PROJECT/BUILDING[40]/TYPE_ID)\n",
       "\"unknown_ids\":[{\"id\":\"1107\",\"count\":3,\"line\":30,\"source_line\":32,"
       "\"element\":\"NILE_PROJECT/UNIT[12]/TYPE_ID\"},{\"id\":\"88001\",\"count\":1,"
       "\"line\":208,\"source_line\":210,\"element\":\"NILE_PROJECT/BUILDING[40]/TYPE_ID\"}],"
       "\"more_unknown_ids\":0,\"refusal\":\"a type id the old game does not know\","
       "\"replaced\":[],\"ids_checked\":0,\"mission_name\":{\"before\":null,\"after\":null},"
       "\"output\":\"\",\"shortened_from\":\"\",\"side_files\":[]"},
      {"a mission refused by more ids than are kept", FileError::Kind::Refused, mission,
       "  refused: 4 type ids the old game does not know\n"
       "    1107 x1, in record 4 at byte 180\n"
       "    and 3 more\n",
       "\"unknown_ids\":[{\"id\":\"1107\",\"count\":1,\"record\":4,\"offset\":180}],"
       "\"more_unknown_ids\":3,\"refusal\":\"\",\"replaced\":[],\"ids_checked\":5,"
       "\"mission_name\":{\"before\":\"M\",\"after\":null},\"output\":\"\","
       "\"shortened_from\":\"\",\"side_files\":[]"},
      {"another rule, with a byte to escape", FileError::Kind::Refused, header,
       "  refused: the magic is \"BMX\\x1b\", not \"BMS\"\n",
       "\"unknown_ids\":[],\"more_unknown_ids\":0,"
       "\"refusal\":\"the magic is \\\"BMX\\u001b\\\", not \\\"BMS\\\"\","
       "\"replaced\":[],\"ids_checked\":0,\"mission_name\":{\"before\":null,\"after\":null},"
       "\"output\":\"\",\"shortened_from\":\"\",\"side_files\":[]"},
      {"a conversion", std::nullopt, converted,
       "  name \"Oasis\" -> \"KW_Oasis\"\n"
       "  replaced 1292 -> 2010 x2, 2010 -> 9070 x1 (3 of 412 ids)\n"
       "  saved as KW_oasis.npj\n"
       "  side files: copied .wac, kept .til (KW_oasis.til already there), no .bin\n",
       "\"unknown_ids\":[],\"more_unknown_ids\":0,\"refusal\":\"\",\"replaced\":["
       "{\"old\":\"1292\",\"new\":\"2010\",\"count\":2},{\"old\":\"2010\",\"new\":\"9070\","
       "\"count\":1}],\"ids_checked\":412,\"mission_name\":{\"before\":\"Oasis\","
       "\"after\":\"KW_Oasis\"},\"output\":\"desert/KW_oasis.npj\",\"shortened_from\":\"\","
       "\"side_files\":[{\"extension\":\".wac\",\"result\":\"copied\",\"target\":"
       "\"desert/KW_oasis.wac\"},{\"extension\":\".bin\",\"result\":\"absent\",\"target\":\"\"},"
       "{\"extension\":\".til\",\"result\":\"kept\",\"target\":\"desert/KW_oasis.til\"}]"},
      {"a side file that may not be read", std::nullopt, unreadable,
       "  name \"Oasis\" -> \"KW_Oasis\"\n"
       "  replaced 1292 -> 2010 x2, 2010 -> 9070 x1 (3 of 412 ids)\n"
       "  saved as KW_oasis.npj\n"
       "  side files: copied .til, .wac not copied: permission denied, no .bin\n",
       "\"unknown_ids\":[],\"more_unknown_ids\":0,\"refusal\":\"\",\"replaced\":["
       "{\"old\":\"1292\",\"new\":\"2010\",\"count\":2},{\"old\":\"2010\",\"new\":\"9070\","
       "\"count\":1}],\"ids_checked\":412,\"mission_name\":{\"before\":\"Oasis\","
       "\"after\":\"KW_Oasis\"},\"output\":\"desert/KW_oasis.npj\",\"shortened_from\":\"\","
       "\"side_files\":[{\"extension\":\".wac\",\"result\":\"not copied\",\"target\":\"\","
       "\"reason\":\"permission denied\"},{\"extension\":\".bin\",\"result\":\"absent\","
       "\"target\":\"\"},{\"extension\":\".til\",\"result\":\"copied\",\"target\":"
       "\"desert/KW_oasis.til\"}]"},
      {"a shortened name, nothing replaced", std::nullopt, shortened,
       "  name \"\xC9t\xE9\" -> \"KW_\xC9t\xE9\"\n"
       "  replaced nothing (0 of 7 ids)\n"
       "  saved as KW_abcdefghijklmnopqrstuvwxyzabcdef.bms (shortened from "
       "abcdefghijklmnopqrstuvwxyzabcdefghijkl.bms)\n",
       "\"unknown_ids\":[],\"more_unknown_ids\":0,\"refusal\":\"\",\"replaced\":[],"
       "\"ids_checked\":7,\"mission_name\":{\"before\":\"\u00c9t\u00e9\",\"after\":"
       "\"KW_\u00c9t\u00e9\"},\"output\":\"KW_abcdefghijklmnopqrstuvwxyzabcdef.bms\","
       "\"shortened_from\":\"abcdefghijklmnopqrstuvwxyzabcdefghijkl.bms\",\"side_files\":[]"},
      {"nothing known", FileError::Kind::Cancelled, Explanation{}, "",
       "\"unknown_ids\":[],\"more_unknown_ids\":0,\"refusal\":\"\",\"replaced\":[],"
       "\"ids_checked\":0,\"mission_name\":{\"before\":null,\"after\":null},\"output\":\"\","
       "\"shortened_from\":\"\",\"side_files\":[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileReport report;
    report.path = "desert/oasis\x1b.npj";
    if (c.error) report.error = FileError{*c.error, report.path, ""};
    // Refused cases get this outcome too. It does not disturb the checks, because the Outcome line
    // is only compared with a second print of the same report.
    report.outcome = FileOutcome::Written;
    report.explanation = c.explanation;
    const Printed printed = Print(report, true);
    // An empty expectation means no output at all, not even the name line, as when a cancelled
    // file has nothing to explain.
    EXPECT_EQ(printed.plain, c.plain.empty() ? "" : "desert/oasis\\x1b.npj\n" + c.plain);
    // Takes the first line with its line end, so json.size() is also where the Outcome line
    // starts.
    const std::string json = printed.json.substr(0, printed.json.find('\n') + 1);
    EXPECT_EQ(json, "{\"op\":\"Explain\",\"path\":\"desert/oasis\\u001b.npj\"," + c.json + "}\n");
    // The Outcome line follows it, as it is without --explain.
    EXPECT_EQ(printed.json.substr(json.size()), Print(report, false).json);
  }
}

}  // namespace
}  // namespace velmora
