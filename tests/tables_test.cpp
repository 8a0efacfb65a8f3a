/*
 * Checks the built-in id list and the replacement table against slow scans of their own text. Ids
 * are looked up as exact text or as numbers, and both ways must agree with what a scan finds.
 * ReplaceTables finds nothing until ParseReplaceTable has filled it; its two lists run in
 * parallel, so a position among the old ids picks the new id.
 */
#include "core/tables.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

// The order is that of text, not of numbers. "-89380" stands outside it at the end, so the sort
// check leaves out the last entry.
TEST(Tables, SourceTypeIdsAreStoredInTheirOrder) {
  const LineList& ids = SourceTypeIds();
  ASSERT_EQ(ids.size(), 656u);
  EXPECT_EQ(ids.back(), "-89380");
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 655u);
  const auto at = [&](const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  // at finds the first copy, so the next entry is the second; 656 entries with 655 distinct ones
  // leave room for just this one repeat.
  EXPECT_EQ(ids[at("2044") + 1], "2044");
  EXPECT_EQ(ids[at("1999") + 1], "2");
  EXPECT_EQ(ids[at("5310") + 1], "59");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end() - 1));
}

TEST(Tables, IsSourceTypeIdMatchesTheLinearScan) {
  const auto linear = [](const std::string& id) {
    for (const std::string& line : SourceTypeIds()) {
      if (line == id) return true;
    }
    return false;
  };
  for (const char* id : {"1106", "1107", " 1106", "1106 ", "-89380", "0", "-0", "01106", "", "2",
                         "6241", "6242", "x1106"}) {
    EXPECT_EQ(IsSourceTypeId(id), linear(id)) << id;
  }
  EXPECT_TRUE(IsSourceTypeId("1106"));
  EXPECT_FALSE(IsSourceTypeId("1107"));
  EXPECT_FALSE(IsSourceTypeId(" 1106"));
  EXPECT_TRUE(IsSourceTypeId("-89380"));
  // The sweep takes in -89380, and ASSERT stops it at the first mismatch.
  for (int32_t v = -100000; v <= 70000; ++v) {
    ASSERT_EQ(IsSourceTypeIdValue(v), linear(Decimal(v))) << v;
  }
  EXPECT_FALSE(IsSourceTypeIdValue(INT32_MIN));
  EXPECT_FALSE(IsSourceTypeIdValue(INT32_MAX));
}

TEST(Tables, ParseReplaceTableYieldsOldAndNewIds) {
  ReplaceTables tables;
  EXPECT_FALSE(tables.HasReplacements());
  tables.ParseReplaceTable();
  ASSERT_EQ(tables.OldIdList().size(), 143u);
  ASSERT_EQ(tables.NewIdList().size(), 143u);
  EXPECT_TRUE(tables.HasReplacements());
  EXPECT_EQ(tables.OldIdList()[0], "1108");
  EXPECT_EQ(tables.NewIdList()[0], "9040");
  struct Case {
    const char* old_id;
    const char* new_id;
  };
  // "1292" gives "2010", which is itself an old id giving "9070": a lookup takes one step and does
  // not follow the chain.
  for (const Case& c : {Case{"1292", "2010"}, Case{"2010", "9070"}, Case{"1304", "1295"},
                        Case{"1170", "6666"}, Case{"-89380", "6666"}, Case{"4356", "1358"}}) {
    const auto pos = tables.FindReplacement(c.old_id);
    ASSERT_TRUE(pos.has_value()) << c.old_id;
    EXPECT_EQ(tables.NewIdList()[*pos], c.new_id);
    EXPECT_EQ(tables.FindReplacementValue(ToIntOr(c.old_id, 0)), pos);
  }
  EXPECT_FALSE(tables.FindReplacement("1106").has_value());
  EXPECT_FALSE(tables.FindReplacement(" 1292").has_value());
  EXPECT_EQ(std::count(tables.NewIdList().begin(), tables.NewIdList().end(), "6666"), 42);
  for (const std::string& old_id : tables.OldIdList()) EXPECT_TRUE(IsSourceTypeId(old_id));
}

// Each part has 100000 taken off: 101108 becomes 1108 and 109040 becomes 9040. A missing or
// unreadable part becomes 0, so "100005" yields "0" and "5".
TEST(Tables, ParseReplaceTableHandlesOddLines) {
  ReplaceTables tables;
  // No dash, blanks, a part that does not parse, and a repeated old id (the first one wins).
  tables.ParseReplaceTable({"  101108-109040  ", "100005", "abc-109000", "101108-100001", "-"});
  EXPECT_EQ(tables.OldIdList(), (LineList{"1108", "0", "0", "1108", "0"}));
  EXPECT_EQ(tables.NewIdList(), (LineList{"9040", "5", "9000", "1", "0"}));
  EXPECT_EQ(tables.FindReplacement("1108"), 0u);
  EXPECT_EQ(tables.FindReplacementValue(1108), 0u);
  EXPECT_EQ(tables.FindReplacement("0"), 1u);
}

TEST(Tables, FindReplacementValueAgreesWithALinearScanOfTheText) {
  // 10620 gives the negative id -89380, and 165535 and 165536 give ids on either side of the
  // 16-bit limit. The repeated 1108 must yield its first position.
  for (const LineList& stored :
       {ReplaceTable(), LineList{"101108-109040", "10620-1", "101108-100001", "165535-1",
                                 "165536-2", "199999-3", "-"}}) {
    ReplaceTables tables;
    tables.ParseReplaceTable(stored);
    const auto linear = [&tables](const std::string& id) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < tables.OldIdList().size(); ++i) {
        if (tables.OldIdList()[i] == id) return i;
      }
      return std::nullopt;
    };
    for (int32_t v = -100000; v <= 100000; ++v) {
      ASSERT_EQ(tables.FindReplacementValue(v), linear(Decimal(v))) << v;
    }
    for (int32_t v : {INT32_MIN, INT32_MAX, -1, 65535, 65536}) {
      EXPECT_EQ(tables.FindReplacementValue(v), linear(Decimal(v))) << v;
    }
  }
  EXPECT_FALSE(ReplaceTables().FindReplacementValue(1108).has_value());
}

}  // namespace
}  // namespace velmora
