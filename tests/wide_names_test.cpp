// Names between UTF-8 and UTF-16, as the Windows build hands them to the system; the conversion
// itself is the same code everywhere.
#include <gtest/gtest.h>

#include <string>

#include "core/cp1252.h"
#include "platform/wide.h"

namespace velmora {
namespace {

TEST(WideNames, EveryUtf16NameComesBackAsItWas) {
  struct Case {
    std::wstring wide;
    std::string utf8;
    uint32_t lone;  // the half character in it, 0 for none
  };
  const Case cases[] = {
      {L"desert.bms", "desert.bms", 0},
      {L"d\u00FCne.bms", "d\xC3\xBCne.bms", 0},
      {L"\u043F\u0443\u0441\u0442\u044B\u043D\u044F_04.bms",
       "\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD1\x8B\xD0\xBD\xD1\x8F_04.bms", 0},
      {L"\u7802\u6F20", "\xE7\xA0\x82\xE6\xBC\xA0", 0},
      {std::wstring{wchar_t(0xD83C), wchar_t(0xDFDC)}, "\xF0\x9F\x8F\x9C", 0},  // one emoji
      // Halves alone, or in the wrong order: three bytes each, as if they were characters.
      {std::wstring{L'a', wchar_t(0xD800), L'b'},
       "a\xED\xA0\x80"
       "b",
       0xD800},
      {std::wstring{wchar_t(0xDC01)}, "\xED\xB0\x81", 0xDC01},
      {std::wstring{wchar_t(0xDFDC), wchar_t(0xD83C)}, "\xED\xBF\x9C\xED\xA0\xBC", 0xDFDC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(platform::Utf8FromWide(c.wide), c.utf8);
    EXPECT_EQ(platform::WideFromUtf8(c.utf8), c.wide);
    EXPECT_EQ(platform::LoneSurrogateIn(c.utf8), c.lone);
  }
}

TEST(WideNames, BytesThatSpellNothingBecomeReplacementCharacters) {
  // A Windows-1252 byte, a cut sequence, an overlong form, a code point past U+10FFFF.
  for (const char* bytes : {"\xFC", "\xC3", "\xE7\xA0", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    const std::wstring wide = platform::WideFromUtf8(bytes);
    EXPECT_EQ(wide, std::wstring(wide.size(), wchar_t(0xFFFD))) << bytes;
    EXPECT_FALSE(wide.empty());
    EXPECT_EQ(platform::LoneSurrogateIn(bytes), 0u);
  }
  EXPECT_EQ(platform::WideFromUtf8("a\xFC"
                                   "b"),
            (std::wstring{L'a', wchar_t(0xFFFD), L'b'}));
}

TEST(WideNames, TheConsoleShowsNamesAsUtf8AndTextsAsWindows1252) {
  // "Düne" as a name (UTF-8) and as a map's text (Windows-1252), an emoji, the euro sign's byte
  // and an unassigned one.
  EXPECT_EQ(platform::ShownAsWide("D\xC3\xBCne / D\xFCne", &Cp1252Shown), L"D\u00FCne / D\u00FCne");
  EXPECT_EQ(platform::ShownAsWide("\xF0\x9F\x8F\x9C \x80\x81", &Cp1252Shown),
            (std::wstring{wchar_t(0xD83C), wchar_t(0xDFDC), L' ', wchar_t(0x20AC), wchar_t(0x81)}));
}

}  // namespace
}  // namespace velmora
