// Damaged and hostile mission files: every one is converted, refused with a message or ends the
// batch with a clear failure; nothing is lost and no stray file is left.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/hostile_support.h"

namespace velmora {
namespace {

using testing::DataFile;
using testing::Ending;
using testing::EndingName;
using testing::RunHostile;

std::string ValidMission() {
  return DataFile(testing::kValidMission);
}

TEST(HostileMission, EveryPrefixOfAValidMissionIsRefusedOrConverted) {
  const std::string whole = ValidMission();
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
    const testing::Outcome out = RunHostile("m.bms", whole.substr(0, n));
    // Every record is declared up front, so only the whole file can be converted.
    EXPECT_EQ(EndingName(out.ending),
              EndingName(n == whole.size() ? Ending::Written : Ending::Refused));
  }
}

TEST(HostileMission, RandomByteFlipsAreRefusedOrConverted) {
  int index = 0;
  for (const std::string& bytes : testing::ByteFlips(ValidMission(), 300, 20240611)) {
    SCOPED_TRACE("variant " + std::to_string(index++));
    const testing::Outcome out = RunHostile("m.bms", bytes);
    EXPECT_NE(out.ending, Ending::Failed) << out.message;  // a mission has nothing to fail on
  }
}

TEST(HostileMission, DeclaredCountsAndSkipsAtTheirExtremes) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* what;
    std::vector<int32_t> counts;  // A to D
    uint16_t skip_e, skip_f;
    std::size_t padding;  // bytes added before the records, after the header
    Ending ending;
  };
  // The fixture has 7 records behind skips of 3 and 5 bytes.
  const Case cases[] = {
      {"A is INT32_MAX", {kMax, 0, 0, 0}, 3, 5, 0, Ending::Refused},
      {"the counts sum to INT32_MAX", {kMax - 3, 1, 1, 1}, 3, 5, 0, Ending::Refused},
      {"the counts wrap below zero", {kMax, 1, 0, 0}, 3, 5, 0, Ending::Written},
      {"the counts wrap to zero", {kMin, kMin, 0, 0}, 3, 5, 0, Ending::Written},
      {"every count is INT32_MAX", {kMax, kMax, kMax, kMax}, 3, 5, 0, Ending::Written},
      {"one record more than the file holds", {8, 0, 0, 0}, 3, 5, 0, Ending::Refused},
      {"skips of 65535 past the end", {7, 0, 0, 0}, 65535, 65535, 0, Ending::Refused},
      {"skips of 65535 over real bytes",
       {7, 0, 0, 0},
       65535,
       65535,
       2 * 65535 - 8,
       Ending::Written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = ValidMission();
    for (std::size_t k = 0; k < 4; ++k) {
      WriteU32Le(bytes, kRecordCountOffset + 4 * k, static_cast<uint32_t>(c.counts[k]));
    }
    WriteU16Le(bytes, kSkipEOffset, c.skip_e);
    WriteU16Le(bytes, kSkipFOffset, c.skip_f);
    bytes.insert(kMissionHeaderSize, c.padding, '\x5A');
    const testing::Outcome out = RunHostile("m.bms", bytes);
    EXPECT_EQ(EndingName(out.ending), EndingName(c.ending));
  }
}

}  // namespace
}  // namespace velmora
