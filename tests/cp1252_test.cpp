#include "core/cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

using namespace std::string_literals;

TEST(Cp1252, ConvertsToAndFromUtf8) {
  struct Case {
    std::string cp1252;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"1106", "1106"},
      {"a\0b\x7F"s, "a\0b\x7F"s},  // ASCII, NUL and DEL included, stays as it is
      {"\x80", "\xE2\x82\xAC"},    // the euro sign
      {"\x81", "\xC2\x81"},        // unassigned: the C1 control of the same value
      {"\x9F", "\xC5\xB8"},
      {"M\xFCller \xE9t\xE9", "M\xC3\xBCller \xC3\xA9t\xC3\xA9"},
      {"\xFF", "\xC3\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
  }
}

TEST(Cp1252, ReplacesWhatTheCodePageLacksOrIsNotUtf8) {
  EXPECT_EQ(Utf8ToCp1252("a\xE2\x82\xAD"), "a?");  // U+20AD has no byte
  EXPECT_EQ(Utf8ToCp1252("\xC3", '#'), "#");       // cut short
  EXPECT_EQ(Utf8ToCp1252("\xC0\xAF"
                         "b"),
            "??b");                                // overlong
  EXPECT_EQ(Utf8ToCp1252("\xED\xA0\x80"), "???");  // a surrogate
  EXPECT_EQ(DisplayUtf8("ok \xC3\xBC \xFC"), "ok \xC3\xBC \xC3\xBC");
}

}  // namespace
}  // namespace velmora
