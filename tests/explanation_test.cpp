// What a batch says about each file beside what it shows: why a map was refused (every rule of
// every format, with what it stopped at) and what changed in a converted one, checked field by
// field against the bytes each case makes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "core/bytes.h"
#include "mission/mission.h"
#include "tests/builders/packed_project.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::MakeMission;
using testing::TempDir;

// The reports of one batch over names in dir, converting with jobs threads; map: missions are
// mapped however small.
std::vector<FileReport> RunBatchOver(const TempDir& dir, const std::vector<std::string>& names,
                                     unsigned jobs = 1, bool map = false) {
  testing::TestBatch batch;
  if (map) batch.files.MapFilesFrom(1);
  BatchOptions options;
  options.jobs = jobs;
  std::vector<FileReport> reports;
  // The callback copies each report into a local vector by reference capture, so the vector has to
  // outlive RunBatch. It does, as RunBatch is called below in the same scope. Reports stand in the
  // order the batch gives them out, and the tests index them by that order.
  options.on_outcome = [&reports](const FileReport& report) { reports.push_back(report); };
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(dir.File(name));
  RunBatch(batch.ctx, paths, options);
  return reports;
}

// Each call makes a directory of its own, so an output or side file from an earlier case cannot
// change the result of this one.
FileReport RunOne(const std::string& name, const std::string& bytes, bool map = false) {
  TempDir dir;
  dir.Write(name, bytes);
  std::vector<FileReport> reports = RunBatchOver(dir, {name}, 1, map);
  // ASSERT_EQ would not compile here, since it returns without a value and this function returns a
  // report. The check therefore goes on after a failure, and the next line must not index an empty
  // vector.
  EXPECT_EQ(reports.size(), 1u);
  return reports.empty() ? FileReport() : reports[0];
}

// A mission header of 616 bytes with the magic, the name and one record count, then records.
std::string Truncated(std::string mission, std::size_t size) {
  // A size above the mission's own would pad it with NULs instead of cutting it.
  mission.resize(size);
  return mission;
}

// The two lines put before the body make its first line the third of the file. Tests that expect a
// line number count from there.
std::string ProjectOf(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<NILE_PROJECT>\r\n" + body +
         "</NILE_PROJECT>\r\n";
}

// The unknown ids as "ID xCOUNT record R offset O" or "ID xCOUNT line L source S ELEMENT".
std::vector<std::string> UnknownLines(const Explanation& explanation) {
  // Only the places that are set get printed, so one expected string also checks that the others
  // are missing: a mission's id must have no line or element, a project's no record or offset.
  std::vector<std::string> lines;
  for (const UnknownId& id : explanation.unknownIds) {
    std::string line = id.id + " x" + std::to_string(id.count);
    if (id.record) line += " record " + std::to_string(*id.record);
    if (id.offset) line += " offset " + std::to_string(*id.offset);
    if (id.line) line += " line " + std::to_string(*id.line);
    if (id.sourceLine) line += " source " + std::to_string(*id.sourceLine);
    if (!id.element.empty()) line += " " + id.element;
    lines.push_back(line);
  }
  return lines;
}

TEST(Explanation, EveryRefusalSaysItsRuleAndWhatItStoppedAt) {
  std::string converted = MakeMission("KW_Desert", {1106});
  std::string many = MakeMission("Many", {1106, 1106});
  // Raises the second of the four counts from 0 to 3 while the first stays 2. The five records
  // would end at 616 + 5 * 172 = 1476, but the file holds only two and ends at 616 + 2 * 172 =
  // 960.
  WriteU32Le(&many[0], kRecordCountOffset + 4, 3);  // five records declared, two there
  const std::string not_a_project = "<NILE_PROJECT><MISSION_NAME>x</MISSION_NAME></NILE_PROJECT>";
  const std::string bad_xml =
      ProjectOf("<MISSION_NAME>x</MISSION_NAME>\r\n<UNIT><TYPE_ID>1106</TYPE_ID></UNITX>\r\n");
  struct Case {
    const char* name;
    std::string bytes;
    std::string refusal;  // the rule, whole or (ending in "...") its start
    // "-" stands for a report without a mission name, which an empty string could not tell from a
    // name that is empty. KW_map.bms keeps the "-" although its mission is named M: it is refused
    // for its file name, and no mission name is reported.
    std::string name_before = "-";
  };
  const std::vector<Case> cases = {
      {"short.bms", "BM",
       "the file has 2 bytes, too few for the mission magic 42 4D 53 13 (\"BMS\" 0x13)"},
      {"magic.bms", "XYZW and more",
       "the file begins with 58 59 5A 57, not the mission magic 42 4D 53 13 (\"BMS\" 0x13)"},
      {"head.bms", Truncated(MakeMission("Cut", {}), 100),
       "the file has 100 bytes, fewer than the 616 of a mission header"},
      {"done.bms", converted,
       "the mission name \"KW_Desert\" begins with KW_: the map is already converted", "KW_Desert"},
      {"many.bms", many,
       "the header declares 5 records (counts 2, 3, 0, 0 at offset 164) of 172 bytes from offset "
       "616 (616 + skips 0 and 0 at offsets 578 and 582), which end at byte 1476; the file has "
       "960",
       "Many"},
      {"text.npj", not_a_project,
       "the text is not a project: it needs a line \"<NILE_PROJECT>\"..."},
      {"bad.npj", bad_xml, "the text does not parse as XML at line 4, column ..."},
      {"done.npj", ProjectOf("<MISSION_NAME>KW_Oasis</MISSION_NAME>\r\n"),
       "the mission name \"KW_Oasis\" begins with KW_: the map is already converted", "KW_Oasis"},
      {"done.npz",
       testing::PackedProject(ProjectKind::PackedV0,
                              ProjectOf("<MISSION_NAME>KW_P</MISSION_NAME>\r\n")),
       "the mission name \"KW_P\" begins with KW_: the map is already converted", "KW_P"},
      {"KW_map.bms", MakeMission("M", {1106}),
       "the file name begins with KW_: it is taken for a converted map"},
      {"README", "anything", "the file name has no extension"},
  };
  for (const Case& c : cases) {
    // A refusal must read the same whether the file was mapped or read, so each case runs both
    // ways.
    for (const bool map : {false, true}) {
      const FileReport report = RunOne(c.name, c.bytes, map);
      EXPECT_TRUE(report.Is(FileError::Kind::Refused)) << c.name;
      const std::string& refusal = report.explanation.refusal;
      // The length test must come first. For a string shorter than three characters the
      // subtraction would wrap round, and compare would throw out_of_range.
      if (c.refusal.size() > 3 && c.refusal.compare(c.refusal.size() - 3, 3, "...") == 0) {
        // A refusal shorter than the expected start is no error for substr: it comes back whole
        // and the comparison fails.
        EXPECT_EQ(refusal.substr(0, c.refusal.size() - 3),
                  c.refusal.substr(0, c.refusal.size() - 3))
            << c.name;
      } else {
        EXPECT_EQ(refusal, c.refusal) << c.name << (map ? " mapped" : "");
      }
      EXPECT_EQ(report.explanation.missionNameBefore.value_or("-"), c.name_before) << c.name;
      EXPECT_FALSE(report.explanation.missionNameAfter) << c.name;
      EXPECT_TRUE(report.explanation.unknownIds.empty()) << c.name;
      EXPECT_TRUE(report.explanation.output.empty()) << c.name;
      EXPECT_EQ(report.explanation.idsChecked, 0) << c.name;
    }
  }
  // The parse error's reason follows the place.
  const FileReport bad = RunOne("bad.npj", bad_xml);
  const std::string reason = bad.Reason();
  // Takes the reason up to its first line break. Without one, find gives npos and substr keeps the
  // whole text.
  const std::string note_reason = reason.substr(0, reason.find('\n'));
  EXPECT_NE(bad.explanation.refusal.find(": " + note_reason), std::string::npos)
      << bad.explanation.refusal;
}

TEST(Explanation, AMissionsUnknownIdsAllWithCountsAndFirstPlaces) {
  // The last record holds an id of its own; 1107 stands twice.
  std::vector<int32_t> ids(40, 1106);
  // 1107 at records 3 and 25 must give one entry with count 2 and the place of the first, offset
  // 616 + 172 * 3 = 1132. The -5 in the last record, at 616 + 172 * 39 = 7324, shows that the
  // search goes on to the end after the first unknown id.
  ids[3] = 1107;
  ids[20] = 1292;  // listed in the replace table: not unknown
  ids[1] = 2010;   // its substitute is no id of the old game: still not unknown
  ids[25] = 1107;
  ids[39] = -5;
  for (const bool map : {false, true}) {
    const FileReport report = RunOne("m.bms", MakeMission("M", ids), map);
    EXPECT_TRUE(report.Is(FileError::Kind::Refused));
    // The number is of different ids, not of records: three records hold an unknown id here.
    EXPECT_EQ(report.explanation.refusal, "2 type ids the old game does not know");
    EXPECT_EQ(
        UnknownLines(report.explanation),
        (std::vector<std::string>{"1107 x2 record 3 offset " + std::to_string(616 + 172 * 3),
                                  "-5 x1 record 39 offset " + std::to_string(616 + 172 * 39)}))
        << map;
    EXPECT_EQ(report.explanation.moreUnknownIds, 0);
    EXPECT_EQ(report.explanation.idsChecked, 0);  // a conversion's count
    EXPECT_EQ(report.explanation.missionNameBefore.value_or("-"), "M");
    // Records 20 and 1 hold ids that a conversion would replace, yet a refused map reports no
    // replacements.
    EXPECT_TRUE(report.explanation.replaced.empty());
  }
  // At most 100 different ids are listed; the rest are counted.
  std::vector<int32_t> foreign;
  for (int k = 0; k < 130; ++k) foreign.push_back(-1000 - k);
  const FileReport report = RunOne("f.bms", MakeMission("F", foreign));
  EXPECT_EQ(report.explanation.unknownIds.size(), kMaxUnknownIds);
  EXPECT_EQ(report.explanation.moreUnknownIds, 30);
  EXPECT_EQ(report.explanation.refusal, "130 type ids the old game does not know");
  // The list keeps the first hundred in record order. The hundredth is k = 99, which is -1000 - 99
  // = -1099, and the other 30 are only counted.
  EXPECT_EQ(report.explanation.unknownIds.back().id, "-1099");
}

TEST(Explanation, AProjectsUnknownIdsStandOnTheirLinesAsRepairedAndAsGiven) {
  // Lone CRs end the first two lines: the repair makes each a line of its own, while the file as
  // given counts its lines by their LFs.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r<NILE_PROJECT>\r"
      "<MISSION_NAME>Oasis</MISSION_NAME>\r\n"
      "<UNIT><TYPE_ID>1106</TYPE_ID></UNIT>\r\n"
      "<UNIT>\n<TYPE_ID>1107</TYPE_ID></UNIT>\r\n"
      "<!-- a comment -->\r\n"
      "<BUILDING><X/><TYPE_ID>88001</TYPE_ID></BUILDING>\r\n"
      "<UNIT><TYPE_ID>1107</TYPE_ID></UNIT>\r\n"
      "</NILE_PROJECT>\r\n";
  const std::vector<std::string> expected = {
      "1107 x2 line 6 source 4 NILE_PROJECT/UNIT[3]/TYPE_ID",
      "88001 x1 line 8 source 6 NILE_PROJECT/BUILDING[4]/TYPE_ID"};
  const FileReport plain = RunOne("oasis.npj", text);
  EXPECT_TRUE(plain.Is(FileError::Kind::Refused));
  EXPECT_EQ(plain.explanation.refusal, "2 type ids the old game does not know");
  EXPECT_EQ(UnknownLines(plain.explanation), expected);
  EXPECT_EQ(plain.explanation.missionNameBefore.value_or("-"), "Oasis");
  EXPECT_FALSE(plain.explanation.missionNameAfter);
  // Packed: the lines of the unpacked text.
  for (const ProjectKind kind : {ProjectKind::PackedV1, ProjectKind::PackedV0}) {
    const FileReport packed = RunOne("oasis.npz", testing::PackedProject(kind, text, "Oasis"));
    EXPECT_EQ(UnknownLines(packed.explanation), expected);
  }
}

TEST(Explanation, AConversionSaysWhatChangedWhereItWentAndWhatBecameOfTheSideFiles) {
  TempDir dir;
  dir.Write("oasis.bms", MakeMission(" Oasis ", {1292, 1106, 2010, 1292}));
  dir.Write("oasis.wac", "wac");
  dir.Write("oasis.til", "new til");
  dir.Write("KW_oasis.til", "old til");
  const std::string long_name = "a_very_long_project_name_for_kw.npj";  // 35 characters
  dir.Write(long_name, ProjectOf("<MISSION_NAME>Dune</MISSION_NAME>\r\n"
                                 "<UNIT><TYPE_ID>2010</TYPE_ID></UNIT>\r\n"
                                 "<UNIT><TYPE_ID>1106</TYPE_ID></UNIT>\r\n"));
  // Both passes share the directory, and their order matters: the second finds the outputs of the
  // first. The maps must be written again all the same, while a side file already there is kept.
  for (const bool map : {false, true}) {
    std::vector<std::string> names = {"oasis.bms", long_name};
    testing::TestBatch batch;
    if (map) batch.files.MapFilesFrom(1);
    BatchOptions options;
    std::vector<FileReport> reports;
    options.on_outcome = [&reports](const FileReport& report) { reports.push_back(report); };
    RunBatch(batch.ctx, {dir.File(names[0]), dir.File(names[1])}, options);
    ASSERT_EQ(reports.size(), 2u);
    // The reference points into the vector, which stays valid because no report is added once
    // RunBatch has returned.
    const Explanation& mission = reports[0].explanation;
    EXPECT_TRUE(reports[0].Is(FileOutcome::Written));
    EXPECT_EQ(mission.refusal, "");
    EXPECT_EQ(mission.missionNameBefore.value_or("-"), " Oasis ");
    // The blank at the end is dropped and the one at the start stays, behind the prefix.
    EXPECT_EQ(mission.missionNameAfter.value_or("-"), "KW_ Oasis");
    ASSERT_EQ(mission.replaced.size(), 2u);
    // Replacement is one step from the id in the file. The two 1292 become 2010 and stay so; only
    // the record that held 2010 from the start becomes 9070. Applied again to its own results, the
    // table would count three for 2010.
    EXPECT_EQ(mission.replaced[0].oldId + ">" + mission.replaced[0].newId, "1292>2010");
    EXPECT_EQ(mission.replaced[0].count, 2);
    EXPECT_EQ(mission.replaced[1].oldId + ">" + mission.replaced[1].newId, "2010>9070");
    EXPECT_EQ(mission.replaced[1].count, 1);
    // Counts the 1106 too, which was looked at and left as it was.
    EXPECT_EQ(mission.idsChecked, 4);
    EXPECT_EQ(mission.output, dir.File("KW_oasis.bms"));
    EXPECT_EQ(mission.shortenedFrom, "");
    ASSERT_EQ(mission.sideFiles.size(), 3u);
    EXPECT_EQ(mission.sideFiles[0].extension, ".wac");
    // Copied the first time, kept (already there) the second.
    EXPECT_EQ(mission.sideFiles[0].result, map ? SideFileResult::Kept : SideFileResult::Copied);
    EXPECT_EQ(mission.sideFiles[0].target, dir.File("KW_oasis.wac"));
    EXPECT_EQ(mission.sideFiles[1].extension, ".bin");
    EXPECT_EQ(mission.sideFiles[1].result, SideFileResult::Absent);
    EXPECT_EQ(mission.sideFiles[1].target, "");
    EXPECT_EQ(mission.sideFiles[2].extension, ".til");
    EXPECT_EQ(mission.sideFiles[2].result, SideFileResult::Kept);
    EXPECT_EQ(mission.sideFiles[2].target, dir.File("KW_oasis.til"));
    EXPECT_EQ(dir.Read("KW_oasis.til"), "old til");

    const Explanation& project = reports[1].explanation;
    EXPECT_TRUE(reports[1].Is(FileOutcome::Written));
    EXPECT_EQ(project.missionNameBefore.value_or("-"), "Dune");
    EXPECT_EQ(project.missionNameAfter.value_or("-"), "KW_Dune");
    ASSERT_EQ(project.replaced.size(), 1u);
    EXPECT_EQ(project.replaced[0].oldId + ">" + project.replaced[0].newId, "2010>9070");
    EXPECT_EQ(project.idsChecked, 2);
    // The first 24 characters of the stem are kept, so that with the prefix and the extension the
    // name has 3 + 24 + 4 = 31.
    EXPECT_EQ(project.output, dir.File("KW_a_very_long_project_name.npj"));
    EXPECT_EQ(project.shortenedFrom, long_name);
    EXPECT_TRUE(dir.Has("KW_a_very_long_project_name.npj"));
  }
}

// The two stems differ only in their last character, the 27th, and are cut after 24, so both maps
// come to the same output name. The first takes it and the second is refused, unlike an output
// left by an earlier batch, which is written over.
TEST(Explanation, ATakenOutputNameSaysWhoTookIt) {
  TempDir dir;
  const std::string first = "desert_storm_campaign_part1.bms";
  const std::string second = "desert_storm_campaign_part2.bms";
  dir.Write(first, MakeMission("One", {1292}));
  dir.Write(second, MakeMission("Two", {1292}));
  const std::vector<FileReport> reports = RunBatchOver(dir, {first, second});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].Is(FileError::Kind::Refused));
  EXPECT_EQ(reports[1].explanation.refusal,
            "the output name " + dir.File("KW_desert_storm_campaign_pa.bms") +
                " is already used in this batch by the output of " + dir.File(first));
  // The new mission name is reported although the map is refused, in contrast to the refusals
  // above that come before a name is made. The output stays empty because nothing was written for
  // this map.
  EXPECT_EQ(reports[1].explanation.missionNameAfter.value_or("-"), "KW_Two");
  EXPECT_EQ(reports[1].explanation.output, "");
}

}  // namespace
}  // namespace velmora
