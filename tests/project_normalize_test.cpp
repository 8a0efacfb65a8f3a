/*
 * Checks the line repairs made to a project's text before it is parsed, with small inputs paired
 * with the exact lines expected. Project puts the root tags around a body, and Normalized joins
 * the lines, runs NormalizeProjectText on the text in place and splits the result again. Because
 * the repairs work together, some cases depend on their order: letters are replaced before names
 * and values are screened for characters that are not allowed.
 */
#include <gtest/gtest.h>

#include "project/normalize.h"
#include "tests/reference/normalize_lines.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::RecordingUi;

// The lines of a project: the root tags around body.
LineList Project(const LineList& body) {
  // Both tags stand alone on their lines, without which the repair would refuse the text before
  // reaching the body.
  LineList lines{"<NILE_PROJECT>"};
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back("</NILE_PROJECT>");
  return lines;
}

// The lines the repair makes of the joined lines; the repaired text must be exactly those lines,
// each followed by CR LF.
LineList Normalized(const LineList& lines) {
  // For text that must be accepted: a refusal or any call to the user interface fails the test.
  // The result can have more lines than the input, since an entry may hold breaks, or fewer, since
  // a NUL ends the text.
  RecordingUi ui;
  std::string text = JoinLines(lines);
  EXPECT_TRUE(NormalizeProjectText(text, ui));
  EXPECT_TRUE(ui.calls.empty());
  const LineList repaired = SplitLines(text);
  EXPECT_EQ(text, JoinLines(repaired));
  return repaired;
}

TEST(ProjectNormalize, RefusesTextWithoutBothRootTagLines) {
  // A tag counts only when it fills its line: blanks before or after it, or both tags on one line,
  // lead to refusal, as does a missing closing tag or an empty text.
  const LineList refused[] = {
      {"  <NILE_PROJECT>", "</NILE_PROJECT>"},
      {"<NILE_PROJECT>"},
      {"<NILE_PROJECT></NILE_PROJECT>"},
      {"<NILE_PROJECT> ", "</NILE_PROJECT>"},
      {},
  };
  for (const LineList& input : refused) {
    RecordingUi ui;
    const std::string text = JoinLines(input);
    std::string repaired = text;
    EXPECT_FALSE(NormalizeProjectText(repaired, ui));
    EXPECT_EQ(ui.calls, std::vector<std::string>{"ShowError|Invalid Project-File  !|  Abort !!"});
    // A refusal must leave the caller's text as it was.
    EXPECT_EQ(repaired, text);
  }
  // The root tags are recognised in any case and keep their spelling.
  EXPECT_EQ(Normalized({"<nile_project>", "&", "</Nile_Project>"}),
            (LineList{"<nile_project>", "+", "</Nile_Project>"}));
}

TEST(ProjectNormalize, ReplacesLettersAndAmpersandsInEitherCase) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // Capitals and small letters both give the small form, so the second case starts with "ae" and
  // not "AE". An ampersand is replaced even at the start of an entity, which turns "&amp;" into
  // "+amp;".
  const Case cases[] = {
      {"M\xFCller & S\xF6hne", "Mueller + Soehne"},
      {"\xC4RGER", "aeRGER"},
      {"\xE4\xC4\xF6\xD6\xFC\xDC\xDF\xE9\xC9", "aeaeoeoeueuessee"},
      {"&amp;&lt;", "+amp;+lt;"},
      // Other letters above 0x7F, and bytes whose other case is not one of the five, stay.
      {"\xF1\xE8\xFF\x9F\xC5\xE5", "\xF1\xE8\xFF\x9F\xC5\xE5"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normalized(Project({c.line})), Project({c.expected})) << c.line;
  }
}

TEST(ProjectNormalize, SplitsTheTextAtEveryBreakAndEndsItAtANul) {
  EXPECT_EQ(Normalized({"<NILE_PROJECT>", "a\r\xE4", "b\nc", "d\r\ne", "", "</NILE_PROJECT>"}),
            (LineList{"<NILE_PROJECT>", "a", "ae", "b", "c", "d", "e", "", "</NILE_PROJECT>"}));
  // The explicit length 4 keeps the NUL and the "y" in the string. The repair stops at the NUL:
  // "x&" survives as "x+", while "y" and the line "z" are gone.
  EXPECT_EQ(Normalized({"<NILE_PROJECT>", "</NILE_PROJECT>", std::string("x&\0y", 4), "z"}),
            (LineList{"<NILE_PROJECT>", "</NILE_PROJECT>", "x+"}));
}

TEST(ProjectNormalize, RepairsCornerClosingTags) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // A line that begins, after blanks, with a capital CORNER1 or CORNER2 tag gets three tabs in
  // front of the indentation it has, so three become six, even when its closing tag was right or
  // is absent. The closing tag is matched in any case and rewritten to fit the opening one; what
  // follows it stays.
  const Case cases[] = {
      {"\t\t\t<CORNER1>0 0 0</CORNER2>", "\t\t\t\t\t\t<CORNER1>0 0 0</CORNER1>"},
      {"\t<CORNER2>1 2 3</CORNER1>", "\t\t\t\t<CORNER2>1 2 3</CORNER2>"},
      {"<corner1>1 2 3</corner2>", "<corner1>1 2 3</corner2>"},
      {"<CORNER2>0 0 0</corner1>", "\t\t\t<CORNER2>0 0 0</CORNER2>"},
      {"  <CORNER1>4 5 6</CORNER1>", "\t\t\t  <CORNER1>4 5 6</CORNER1>"},
      {"<CORNER1>a</Corner2><CORNER2>", "\t\t\t<CORNER1>a</CORNER1><CORNER2>"},
      {"<CORNER1", "\t\t\t<CORNER1"},
      {"<CORNER3>1</CORNER2>", "<CORNER3>1</CORNER2>"},
      {"x<CORNER1>1</CORNER2>", "x<CORNER1>1</CORNER2>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normalized(Project({c.line})), Project({c.expected})) << c.line;
  }
}

TEST(ProjectNormalize, ScreensTheFirstMissionAndDesignerNameLines) {
  struct Case {
    LineList body;
    LineList expected;
  };
  // A line with a character to screen is rebuilt with one tab and fresh tags; one without keeps
  // its indentation. The tags take 14 and 15 characters, so in "a~</MISSION_NAME><X>" after the
  // opening tag the content is the 5 characters "a~</M", which become "a </M". With "<X>~</X>"
  // behind the name, the 10 characters taken end before the "~", and the line stays.
  const Case cases[] = {
      {{"<MISSION_NAME>Desert{Storm}~</MISSION_NAME>"},
       {"\t<MISSION_NAME>Desert Storm  </MISSION_NAME>"}},
      {{"    <MISSION_NAME>Desert Storm</MISSION_NAME>"},
       {"    <MISSION_NAME>Desert Storm</MISSION_NAME>"}},
      // The first line ends the search even when it needs no change.
      {{"<MISSION_NAME>Fine</MISSION_NAME>", "<MISSION_NAME>Not|fine~</MISSION_NAME>"},
       {"<MISSION_NAME>Fine</MISSION_NAME>", "<MISSION_NAME>Not|fine~</MISSION_NAME>"}},
      {{"<MISSION_NAME>", "<MISSION_NAME>a~</MISSION_NAME>"},
       {"<MISSION_NAME>", "<MISSION_NAME>a~</MISSION_NAME>"}},
      // Letters are replaced first; a byte above z is screened; trailing blanks go with the trim.
      {{" <MISSION_NAME>K\xE4se\xF1\x7F\t</MISSION_NAME> \t"},
       {"\t<MISSION_NAME>Kaese   </MISSION_NAME>"}},
      // The content is found by length alone.
      {{"<MISSION_NAME>a~</MISSION_NAME><X>"}, {"\t<MISSION_NAME>a </M</MISSION_NAME>"}},
      {{"<MISSION_NAME>ab</MISSION_NAME><X>~</X>"}, {"<MISSION_NAME>ab</MISSION_NAME><X>~</X>"}},
      {{"<DESIGNER_NAME>Jo|e</DESIGNER_NAME>", "<DESIGNER_NAME>{x}</DESIGNER_NAME>"},
       {"\t<DESIGNER_NAME>Jo e</DESIGNER_NAME>", "<DESIGNER_NAME>{x}</DESIGNER_NAME>"}},
      // Each search starts at the top, whatever the other one found.
      {{"<DESIGNER_NAME>d~</DESIGNER_NAME>", "<MISSION_NAME>m~</MISSION_NAME>"},
       {"\t<DESIGNER_NAME>d </DESIGNER_NAME>", "\t<MISSION_NAME>m </MISSION_NAME>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normalized(Project(c.body)), Project(c.expected)) << c.body[0];
  }
}

TEST(ProjectNormalize, EmptiesBadValuesUpToTheEventsEnd) {
  // A bad value is replaced by this line whatever its indentation was: six tabs and a single blank
  // as content.
  const std::string emptied = "\t\t\t\t\t\t<VALUE> </VALUE>";
  struct Case {
    LineList body;
    LineList expected;
  };
  // The search runs from the top, so values before the opening EVENTS tag are examined too. It
  // stops at the closing tag, which may have blanks around it but must be in capitals. The byte DF
  // passes because it has already become "ss".
  const Case cases[] = {
      {{"<VALUE>Hallo|Welt</VALUE>", "</EVENTS>", "<VALUE>Hallo|Welt</VALUE>"},
       {emptied, "</EVENTS>", "<VALUE>Hallo|Welt</VALUE>"}},
      {{"\t<VALUE>x~</VALUE>", "<EVENTS>", "  <VALUE>{}</VALUE>", " \t</EVENTS>\t",
        "<VALUE>~</VALUE>"},
       {emptied, "<EVENTS>", emptied, " \t</EVENTS>\t", "<VALUE>~</VALUE>"}},
      {{"</events>", "<VALUE>~</VALUE>"}, {"</events>", emptied}},
      {{"<VALUE></VALUE>", "<VALUE>ok 1 2</VALUE>", "<VALUE>\xDF</VALUE>"},
       {"<VALUE></VALUE>", "<VALUE>ok 1 2</VALUE>", "<VALUE>ss</VALUE>"}},
      // Without an events end every line is examined.
      {{"<VALUE>a</VALUE>", "<VALUE>\x80</VALUE>"}, {"<VALUE>a</VALUE>", emptied}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normalized(Project(c.body)), Project(c.expected)) << c.body[0];
  }
}

}  // namespace
}  // namespace velmora
