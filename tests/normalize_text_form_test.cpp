// The text repair that the project conversion runs must give exactly what the plain step-by-step
// repair over a line list (tests/reference) gives, joined with CR LF, on every kind of line break
// and on every rule that depends on earlier lines.

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "project/normalize.h"
#include "tests/reference/normalize_lines.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::RecordingUi;

TEST(ProjectNormalizeText, GivesTheJoinedLinesOfTheLineListRepair) {
  const std::string cases[] = {
      // Breaks: CR LF, lone CR, lone LF, LF CR (two breaks), none at the end, NUL ending the text.
      "<NILE_PROJECT>\r\n\t<CORNER1>0 0 0</CORNER2>\r\n</NILE_PROJECT>\r\n",
      "<NILE_PROJECT>\r<CORNER2>1 2 3</corner1>\r</NILE_PROJECT>",
      "<NILE_PROJECT>\n\n\r\n<VALUE>a|b</VALUE>\n\r</NILE_PROJECT>\n",
      std::string("<NILE_PROJECT>\r\n</NILE_PROJECT>\r\nM\xFCller &") + '\0' + "after the NUL\r\n",
      // Only the first MISSION_NAME and DESIGNER_NAME lines are screened, VALUE lines only up to
      // the line that closes the events, and letters and ampersands everywhere.
      "<?xml version=\"1.0\"?>\r\n<nile_project>\r\n"
      "  <MISSION_NAME>Desert{Storm}~</MISSION_NAME>\r\n"
      "<MISSION_NAME>Second|</MISSION_NAME>\r\n"
      "<DESIGNER_NAME>Fine</DESIGNER_NAME>\r\n<DESIGNER_NAME>Not~screened</DESIGNER_NAME>\r\n"
      "<EVENTS>\r\n\t\t<VALUE>Hallo|Welt</VALUE>\r\n<VALUE></VALUE>\r\n\t</EVENTS>\r\n"
      "<VALUE>after|events</VALUE>\r\n<NAME>\xC4rger & \xE9t\xE9 \xDF</NAME>\r\n"
      "</NILE_PROJECT>\r\n",
      // A MISSION_NAME line that is also a CORNER line is repaired by both rules, in order.
      "<NILE_PROJECT>\r\n<CORNER1><MISSION_NAME>x~</MISSION_NAME></CORNER2>\r\n</NILE_PROJECT>",
  };
  for (const std::string& text : cases) {
    RecordingUi line_ui;
    LineList lines = SplitLines(text);
    ASSERT_TRUE(reference::NormalizeProjectLines(lines, line_ui)) << text;

    RecordingUi text_ui;
    std::string repaired = text;
    ASSERT_TRUE(NormalizeProjectText(repaired, text_ui)) << text;
    EXPECT_EQ(repaired, JoinLines(lines)) << text;
    EXPECT_TRUE(text_ui.calls.empty());
  }
}

TEST(ProjectNormalizeText, AgreesWithTheLineListRepairOnMixedTexts) {
  // Texts glued from the pieces the rules look at, so every rule meets every kind of neighbour;
  // long plain runs and letters at all offsets exercise the word-at-a-time scan.
  const std::string pieces[] = {"<NILE_PROJECT>",
                                "</NILE_PROJECT>",
                                "<CORNER1>",
                                "</CORNER2>",
                                "<corner2>",
                                "CORNER1",
                                "<MISSION_NAME>",
                                "</MISSION_NAME>",
                                "<DESIGNER_NAME>",
                                "</DESIGNER_NAME>",
                                "<VALUE>",
                                "</VALUE>",
                                "</EVENTS>",
                                "&",
                                "&amp;",
                                "\xE4",
                                "\xC4",
                                "\xF6",
                                "\xD6",
                                "\xFC",
                                "\xDC",
                                "\xDF",
                                "\xE9",
                                "\xC9",
                                "\x80",
                                "\xFF",
                                "~",
                                "|",
                                "{",
                                "\t",
                                " ",
                                "\r\n",
                                "\r",
                                "\n",
                                "abcdefghijklmnop",
                                "0 0 0",
                                "12345678"};
  std::mt19937 random(20261222);
  for (int round = 0; round < 400; ++round) {
    std::string text = "<NILE_PROJECT>\r\n";
    const int count = static_cast<int>(random() % 60);
    for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
    text += "\r\n</NILE_PROJECT>\r\n";
    RecordingUi line_ui, text_ui;
    LineList lines = SplitLines(text);
    ASSERT_TRUE(reference::NormalizeProjectLines(lines, line_ui));
    std::string repaired = text;
    ASSERT_TRUE(NormalizeProjectText(repaired, text_ui));
    ASSERT_EQ(repaired, JoinLines(lines)) << text;
  }
}

TEST(ProjectNormalizeText, AgreesWithTheLineListRepairOnTextsOfSeveralMiB) {
  // Big texts are looked at in stretches of about a MiB: lines of every break kind straddle the
  // stretch edges, the root lines and the first lines of each rule that remembers earlier lines
  // lie in later stretches only.
  const std::string plain[] = {"abcdefghij", "0 0 0", "\r\n", "\r", "\n", "\n\r", " ", "\t"};
  const std::string ruled[] = {"<MISSION_NAME>a~b</MISSION_NAME>",
                               "<DESIGNER_NAME>{x}</DESIGNER_NAME>",
                               "<VALUE>a|b</VALUE>",
                               "</EVENTS>",
                               "<CORNER1>1 2</CORNER2>",
                               "\xE4&\xDF",
                               "\r\n",
                               "\r",
                               "\n"};
  for (unsigned seed : {1u, 2u}) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < (std::size_t{5} << 20) / 2) text += plain[random() % std::size(plain)];
    text += "\r\n<NILE_PROJECT>\r\n";
    while (text.size() < (std::size_t{11} << 20) / 2) {
      text += random() % 4 == 0 ? ruled[random() % std::size(ruled)]
                                : plain[random() % std::size(plain)];
    }
    text += "\r\n</NILE_PROJECT>";
    RecordingUi line_ui, text_ui;
    LineList lines = SplitLines(text);
    ASSERT_TRUE(reference::NormalizeProjectLines(lines, line_ui));
    std::string repaired = text;
    ASSERT_TRUE(NormalizeProjectText(repaired, text_ui));
    ASSERT_TRUE(repaired == JoinLines(lines)) << seed;
  }
}

TEST(ProjectNormalizeText, RefusesWithoutRootLinesAndLeavesTheText) {
  const std::string refused[] = {
      "",
      "  <NILE_PROJECT>\r\n</NILE_PROJECT>\r\n",
      "<NILE_PROJECT></NILE_PROJECT>\r\n",
      std::string("<NILE_PROJECT>\r\n") + '\0' + "</NILE_PROJECT>\r\n",
  };
  for (const std::string& text : refused) {
    RecordingUi ui;
    std::string repaired = text;
    EXPECT_FALSE(NormalizeProjectText(repaired, ui));
    EXPECT_EQ(repaired, text);
    EXPECT_EQ(ui.calls, std::vector<std::string>{"ShowError|Invalid Project-File  !|  Abort !!"});
  }
}

}  // namespace
}  // namespace velmora
