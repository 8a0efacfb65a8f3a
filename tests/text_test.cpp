/*
 * Pins down the text helpers by example, with the edge cases beside the plain ones. Case folding
 * works on single Windows-1252 bytes, not on UTF-8. Nothing found is told in different ways: npos
 * from FindText, 0 from the one-based LastDot and -1 from IndexOf.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(TextHelpers, TrimRemovesBlanksAndControlsButKeepsHighBytes) {
  EXPECT_EQ(Trim(" \t\r\n abc \x01\x1f"), "abc");
  // 0xA0 is negative as a signed char, so a plain comparison with a blank would strip it.
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
}

TEST(TextHelpers, LeftAndSubFollowOneBasedRules) {
  EXPECT_EQ(Left("abc", 2), "ab");
  EXPECT_EQ(Left("abc", 10), "abc");
  EXPECT_EQ(Left("abc", 0), "");
  EXPECT_EQ(Left("abc", -1), "");
  EXPECT_EQ(Sub("abcdef", 2, 3), "bcd");
  // A start below 1 counts as 1 without shortening the count: -5 with 2 still gives "ab".
  EXPECT_EQ(Sub("abcdef", 0, 2), "ab");
  EXPECT_EQ(Sub("abcdef", -5, 2), "ab");
  EXPECT_EQ(Sub("abcdef", 5, 100), "ef");
  EXPECT_EQ(Sub("abcdef", 7, 1), "");
  EXPECT_EQ(Sub("abcdef", 2, 0), "");
  EXPECT_EQ(Sub("abcdef", 2, -3), "");
}

// Hex may use all 32 bits, so $80000000 becomes INT32_MIN, while decimal 2147483648 is out of
// range and yields the fallback. Leading blanks pass, but a leading tab or a trailing blank does
// not.
TEST(TextHelpers, ToIntOrReadsDecimalAndHexOrFallsBack) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"  42", 42},
      {"+42", 42},
      {"-42", -42},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", -1},
      {"-2147483649", -1},
      {"$FF", 255},
      {"xff", 255},
      {"X10", 16},
      {"0x10", 16},
      {"0X1f", 31},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"$100000000", -1},
      {"", -1},
      {" ", -1},
      {"-", -1},
      {"$", -1},
      {"0x", -1},
      {"42 ", -1},
      {"4 2", -1},
      {"\t42", -1},
      {"12a", -1},
      {"00042", 42},
      {"99999999999999999999", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ToIntOr(c.text, -1), c.expected) << '"' << c.text << '"';
}

TEST(TextHelpers, DecimalWritesSignedValues) {
  EXPECT_EQ(Decimal(0), "0");
  EXPECT_EQ(Decimal(-89380), "-89380");
  EXPECT_EQ(Decimal(INT32_MIN), "-2147483648");
}

TEST(TextHelpers, CaseFoldingIsWindows1252) {
  EXPECT_EQ(LowerCase(".BMS"), ".bms");
  EXPECT_EQ(LowerCase("\xC4\xD6\xDC\xC9\xD7\xDF"), "\xE4\xF6\xFC\xE9\xD7\xDF");
  EXPECT_TRUE(SameText("<nile_project>", "<NILE_PROJECT>"));
  EXPECT_TRUE(SameText("\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"));
  // The multiplication and division signs lie 0x20 apart as many letter pairs do, so folding
  // cannot just add 0x20 to the whole range.
  EXPECT_FALSE(SameText("\xD7", "\xF7"));
  EXPECT_EQ(FindText("abCORNER1x", "corner1"), 2u);
  EXPECT_EQ(FindText("abc", "x"), std::string::npos);
}

TEST(TextHelpers, PathParts) {
  EXPECT_EQ(FileName("/maps/desert.npj"), "desert.npj");
  EXPECT_EQ(Directory("/maps/desert.npj"), "/maps/");
  EXPECT_EQ(FileName("desert.npj"), "desert.npj");
  EXPECT_EQ(Directory("desert.npj"), "");
  EXPECT_EQ(Extension("/maps/DESERT.NPZ"), ".NPZ");
  EXPECT_EQ(Extension("/maps.old/map"), "");
  EXPECT_EQ(Extension("/maps/a.b.c"), ".c");
  EXPECT_EQ(ChangeExtension("/maps/a.b.npj", ".wac"), "/maps/a.b.wac");
  // The dot belongs to the folder, so the name has no extension and the new one is appended.
  EXPECT_EQ(ChangeExtension("/maps.old/map", ".wac"), "/maps.old/map.wac");
  EXPECT_EQ(LastDot("a.b.c"), 4);
  EXPECT_EQ(LastDot("abc"), 0);
}

TEST(LineList, SplitsAtEveryKindOfBreak) {
  struct Case {
    std::string text;
    LineList lines;
  };
  // CR LF is one break but LF CR is two, hence the empty line. A final break adds no line, and a
  // zero byte ends the text; rows holding one pass a length, or the string would stop there too.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\r\n\r\n", {"a", ""}},
      {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
      {std::string("\0abc", 4), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines);
}

TEST(LineList, JoinEndsEveryLineWithCrLfAndIndexOfIgnoresCase) {
  EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(JoinLines({}), "");
  const LineList lines = {"  <NILE_PROJECT>", "<nile_project>", "x"};
  // Whole lines are compared, so the leading blanks keep the first line from matching.
  EXPECT_EQ(IndexOf(lines, "<NILE_PROJECT>"), 1);
  EXPECT_EQ(IndexOf(lines, "y"), -1);
}

}  // namespace
}  // namespace velmora
