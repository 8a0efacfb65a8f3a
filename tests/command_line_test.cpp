// The Windows command line as velmora-cli.exe takes it: words split by the C runtime's rules,
// and patterns matched against names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/arguments.h"

namespace velmora {
namespace {

TEST(CommandLine, WordsSplitAsTheCRuntimeSplitsThem) {
  struct Case {
    const wchar_t* line;
    std::vector<platform::CommandWord> words;
  };
  const Case cases[] = {
      {L"velmora-cli.exe", {}},
      {L"velmora-cli.exe  -y\t*.bms  ", {{L"-y", false}, {L"*.bms", false}}},
      // The program's name may be quoted and hold blanks; its backslashes are no escapes.
      {L"\"C:\\Program Files\\velmora-cli.exe\" a.bms", {{L"a.bms", false}}},
      {L"\"C:\\a\\\" b.bms", {{L"b.bms", false}}},
      {L"x \"my maps\\*.bms\" c", {{L"my maps\\*.bms", true}, {L"c", false}}},
      {L"x ab\"c d\"e", {{L"abc de", true}}},
      // Backslashes count only before a quote: 2n give n and a quote that opens or closes,
      // 2n+1 give n and a quote of the word's own.
      {L"x C:\\maps\\ d", {{L"C:\\maps\\", false}, {L"d", false}}},
      {L"x \"C:\\maps\\\\\" d", {{L"C:\\maps\\", true}, {L"d", false}}},
      {L"x a\\\"b", {{L"a\"b", false}}},
      {L"x a\\\\\\\"b", {{L"a\\\"b", false}}},
      {L"x \"a\"\"b\"", {{L"a\"b", true}}},
      {L"x \"\"", {{L"", true}}},
  };
  for (const Case& c : cases) {
    const std::vector<platform::CommandWord> words = platform::SplitCommandLine(c.line);
    ASSERT_EQ(words.size(), c.words.size()) << testing::PrintToString(std::wstring(c.line));
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.words[i].text) << i;
      EXPECT_EQ(words[i].quoted, c.words[i].quoted) << i;
    }
  }
}

std::vector<uint32_t> Points(const std::u32string& text) {
  return std::vector<uint32_t>(text.begin(), text.end());
}

TEST(CommandLine, PatternsMatchWholeNamesByCharacters) {
  struct Case {
    std::u32string pattern, name;
    bool matches;
  };
  const Case cases[] = {
      {U"*.BMS", U"DESERT.BMS", true},
      {U"*.BMS", U"DESERT.BMSX", false},
      {U"*.BMS", U".BMS", true},
      {U"D?SERT.*", U"DESERT.NPJ", true},
      {U"D?SERT.*", U"DSERT.NPJ", false},
      {U"*", U"", true},
      {U"?", U"", false},
      {U"*A*B*", U"XAYBZ", true},
      {U"*A*B", U"XAYBZ", false},
      {U"\u041F*", U"\u041F\u0423\u0421\u0422\u042B\u041D\u042F.BMS", true},
      // '?' is one character, an emoji as much as a letter.
      {U"?.BMS", U"\U0001F3DC.BMS", true},
      {U"??.BMS", U"\U0001F3DC.BMS", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MatchesPattern(Points(c.pattern), Points(c.name)), c.matches)
        << testing::PrintToString(c.pattern) << " " << testing::PrintToString(c.name);
  }
}

}  // namespace
}  // namespace velmora
