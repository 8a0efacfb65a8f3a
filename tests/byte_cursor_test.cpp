// The cursor every binary parser reads through: a read that does not fit refuses and leaves the
// cursor where it was.
#include "core/byte_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmora {
namespace {

TEST(ByteCursor, ReadsLittleEndianFieldsInOrder) {
  // The length is given as 10: six number bytes and four letters. The escape \x06 ends before the
  // r, which is no hex digit.
  const std::string bytes("\x01\x02\x03\x04\x05\x06rest", 10);
  ByteCursor in(bytes);
  EXPECT_EQ(in.U32Le(), 0x04030201u);
  EXPECT_EQ(in.U16Le(), 0x0605u);
  EXPECT_EQ(in.Bytes(4), "rest");
  EXPECT_EQ(in.position(), 10u);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(in.Bytes(0), "");
  // From offset 4 six bytes remain; leaving the last 3 yields 05, 06 and r, and puts the cursor at
  // 7, where est begins.
  ASSERT_TRUE(in.Seek(4));
  EXPECT_EQ(in.BytesExceptLast(3), "\x05\x06r");
  EXPECT_EQ(in.Bytes(3), "est");
}

TEST(ByteCursor, RefusesEveryReadPastTheEndWithoutMoving) {
  const std::string bytes = "abcdef";
  struct Case {
    const char* what;
    std::size_t from;
    bool (*read)(ByteCursor&);  // true when the read was taken
  };
  // Lambdas without captures convert to the plain function pointer in Case. The wrapping Skip
  // starts at 1 because 1 + UINT64_MAX is 0, which a check on the sum alone would accept.
  const Case cases[] = {
      {"U32Le over the end", 3, [](ByteCursor& c) { return c.U32Le().has_value(); }},
      {"U16Le over the end", 5, [](ByteCursor& c) { return c.U16Le().has_value(); }},
      {"U16Le at the end", 6, [](ByteCursor& c) { return c.U16Le().has_value(); }},
      {"Bytes one too many", 2, [](ByteCursor& c) { return c.Bytes(5).has_value(); }},
      {"Bytes of a huge count", 1,
       [](ByteCursor& c) { return c.Bytes(UINT64_MAX - 1).has_value(); }},
      {"BytesExceptLast more than remain", 4,
       [](ByteCursor& c) { return c.BytesExceptLast(3).has_value(); }},
      {"Skip one too many", 6, [](ByteCursor& c) { return c.Skip(1); }},
      {"Skip wrapping around", 1, [](ByteCursor& c) { return c.Skip(UINT64_MAX); }},
      {"Seek past the end", 0, [](ByteCursor& c) { return c.Seek(7); }},
      {"Seek far past the end", 3, [](ByteCursor& c) { return c.Seek(uint64_t{1} << 40); }},
  };
  for (const Case& c : cases) {
    // A fresh cursor for each case, so one that moved wrongly cannot disturb the next.
    ByteCursor in(bytes);
    ASSERT_TRUE(in.Seek(c.from)) << c.what;
    EXPECT_FALSE(c.read(in)) << c.what;
    EXPECT_EQ(in.position(), c.from) << c.what;
  }
  // What fits exactly is taken.
  ByteCursor in(bytes);
  EXPECT_TRUE(in.Skip(2));
  // The letters c to f are 63 to 66, lowest byte first; this read ends exactly at offset 6.
  EXPECT_EQ(in.U32Le(), 0x66656463u);
  EXPECT_TRUE(in.Seek(6));
  EXPECT_EQ(in.BytesExceptLast(0), "");
}

}  // namespace
}  // namespace velmora
