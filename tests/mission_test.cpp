/*
 * Runs mission conversions end to end and compares the results byte for byte. Most tests write a
 * generated mission into a temporary folder, run a batch over it, then read the output, which
 * carries the input's name with KW_ in front, and often the recorded UI calls. The last test skips
 * the disk: it converts bytes into a value first and then applies that value to an in-memory
 * store.
 */
#include "mission/mission.h"

#include <gtest/gtest.h>

#include "batch/memory_store.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::MakeMission;
using testing::TempDir;
using testing::TestBatch;

// Returns the whole fixed-width field, padding included, so comparing it with Padded also catches
// stale bytes left after a shorter name.
std::string NameField(const std::string& bytes) {
  return bytes.substr(kMissionNameOffset, kMissionNameSize);
}

// Overwrites the start of a zero-filled field. The result keeps the field's width only while name
// is no longer than kMissionNameSize.
std::string Padded(const std::string& name) {
  std::string field(kMissionNameSize, '\0');
  field.replace(0, name.size(), name);
  return field;
}

// Trailing whitespace goes but leading blanks stay, so " KW_Oasis" does not count as converted and
// gets a second prefix. The result is cut to 31 bytes: a 30-character name keeps its first 28
// after "KW_".
TEST(Mission, RenamesTheMission) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"Desert Storm", "KW_Desert Storm"},
      {" Desert Storm ", "KW_ Desert Storm"},
      {" KW_Oasis", "KW_ KW_Oasis"},
      {"abcdefghijklmnopqrstuvwxyz1234", "KW_abcdefghijklmnopqrstuvwxyz12"},
      {std::string(32, 'n'), "KW_" + std::string(28, 'n')},
      {"", "KW_"},
      {"Trail\t\r\n", "KW_Trail"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("m.bms", MakeMission(c.name, {1106}));
    TestBatch batch;
    batch.Run({dir.File("m.bms")});
    ASSERT_TRUE(dir.Has("KW_m.bms")) << c.name;
    EXPECT_EQ(NameField(dir.Read("KW_m.bms")), Padded(c.expected)) << c.name;
  }
}

TEST(Mission, ReplacesIdsAndChangesNoOtherByte) {
  TempDir dir;
  const std::vector<int32_t> ids = {1292, 1106, 1292, 2010, -89380, 0, 4356};
  const std::string input = MakeMission("Oasis", ids, {2, 2, 2, 1}, 3, 5);
  dir.Write("oasis.bms", input);
  TestBatch batch;
  batch.Run({dir.File("oasis.bms")});

  const std::string output = dir.Read("KW_oasis.bms");
  EXPECT_EQ(dir.Read("oasis.bms"), input);
  ASSERT_EQ(output.size(), input.size());
  // The two skips given to MakeMission, 3 and 5 bytes, push the first record 8 bytes past the
  // header.
  const std::size_t at = kMissionHeaderSize + 8;
  // Each id is looked up once, without chaining: 1292 becomes 2010, while an original 2010 becomes
  // 9070. Five of the seven entries differ from the input, hence the count of 5 below.
  const std::vector<int32_t> expected = {2010, 1106, 2010, 9070, 6666, 0, 1358};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(static_cast<int32_t>(ReadU32Le(output, at + kRecordSize * i)), expected[i]) << i;
  }
  for (std::size_t i = 0; i < input.size(); ++i) {
    const bool in_name = i >= 4 && i < 36;
    // The id is the first four bytes of a record. Testing i >= at first keeps the unsigned i - at
    // from wrapping for bytes before the records.
    const bool replaced_id = i >= at && (i - at) % kRecordSize < 4 &&
                             ids[(i - at) / kRecordSize] != expected[(i - at) / kRecordSize];
    if (!in_name && !replaced_id) {
      ASSERT_EQ(output[i], input[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(batch.state.ReplaceCount(), 5);
  EXPECT_EQ(batch.ui.calls,
            (std::vector<std::string>{"SetBusy|on", "SetStatus|5 replaced", "SetBusy|off",
                                      "SetStatus|5 replaced", "ShowNote|Done !!"}));
}

// A count sum that is zero or negative means no records; INT32_MAX + 1 belongs here because it
// wraps negative in 32 bits. The extra record-sized tail must therefore pass through unread and
// unchanged.
TEST(Mission, MissionsWithoutRecordsOnlyChangeTheName) {
  for (const std::vector<int32_t>& counts :
       {std::vector<int32_t>{0, 0, 0, 0}, std::vector<int32_t>{-1, 0, 0, 0},
        std::vector<int32_t>{INT32_MAX, 1, 0, 0}}) {
    TempDir dir;
    const std::string input = MakeMission("Empty", {}, counts) + std::string(kRecordSize, '\x7f');
    dir.Write("e.bms", input);
    TestBatch batch;
    batch.Run({dir.File("e.bms")});
    const std::string output = dir.Read("KW_e.bms");
    EXPECT_EQ(output.substr(36), input.substr(36));
    EXPECT_EQ(NameField(output), Padded("KW_Empty"));
    // With nothing replaced the batch asks once before it writes.
    ASSERT_EQ(batch.ui.Of("AskOkCancel").size(), 1u);
  }
}

TEST(Mission, RefusesWhatIsNotAFreshMission) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string note;  // the path is appended when it ends in "\n\n"
  };
  std::string wrong_magic = MakeMission("X", {1106});
  wrong_magic[3] = 0x14;
  std::string truncated_records = MakeMission("X", {1106, 1106});
  truncated_records.pop_back();
  // The counts add up to exactly INT32_MAX, so the sum stays positive and the mission is refused
  // for lacking the records, not taken as empty.
  std::string huge_count = MakeMission("X", {1106}, {1, 1, 1, INT32_MAX - 3});
  std::string skipped_past_end = MakeMission("X", {1106}, {}, 65535, 65535);
  // Leaves room for one record right after the header, but the skips move the start of the records
  // 131070 bytes further on.
  skipped_past_end.resize(kMissionHeaderSize + kRecordSize);
  const Case cases[] = {
      {"empty", "", "ERROR\n\nNo valid BMS File !"},
      {"three bytes", "BMS", "ERROR\n\nNo valid BMS File !"},
      {"wrong magic", wrong_magic, "ERROR\n\nNo valid BMS File !"},
      {"magic only", MakeMission("X", {}).substr(0, 4), "ERROR\n\nBMS File is truncated !\n\n"},
      {"short header", MakeMission("X", {}).substr(0, 615), "ERROR\n\nBMS File is truncated !\n\n"},
      {"short records", truncated_records, "ERROR\n\nBMS File is truncated !\n\n"},
      {"counts summing to INT32_MAX", huge_count, "ERROR\n\nBMS File is truncated !\n\n"},
      {"skips past the end", skipped_past_end, "ERROR\n\nBMS File is truncated !\n\n"},
      {"converted", MakeMission("KW_Oasis", {1106}), "Map already converted !!\n\n"},
      {"unknown id", MakeMission("X", {1106, 1107, 1292}), "NO TAVU Map !\n\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("m.bms", c.bytes);
    TestBatch batch;
    batch.Run({dir.File("m.bms")});
    std::string note = c.note;
    // The size check keeps size() - 2 from wrapping on a shorter note.
    if (note.size() >= 2 && note.compare(note.size() - 2, 2, "\n\n") == 0)
      note += dir.File("m.bms");
    EXPECT_EQ(batch.ui.calls, (std::vector<std::string>{"SetBusy|on", "ShowNote|" + note,
                                                        "SetBusy|off", "SetStatus|0 replaced"}))
        << c.what;
    // A refusal leaves no output behind, even for the unknown id case, where 1292 could have been
    // replaced.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"m.bms"}) << c.what;
    EXPECT_EQ(dir.Read("m.bms"), c.bytes) << c.what;
  }
}

TEST(Mission, ConvertsFromBytesWithoutFiles) {
  // The in-memory entry point with a store that keeps what is written.
  MemoryFileStore store;
  testing::RecordingUi ui;
  BatchState state;
  ReplaceTables tables;
  tables.ParseReplaceTable();
  BatchContext ctx{ui, state, tables, store};
  // The conversion gets no context, so writing the output, counting and setting the done flag all
  // wait for ApplyConversion.
  Conversion value = ConvertMissionBytes("dir/m.bms", MakeMission("M", {1292}), tables);
  ApplyConversion(ctx, "dir/m.bms", value);
  ASSERT_EQ(store.files.size(), 1u);
  EXPECT_EQ(store.files.begin()->first, "dir/KW_m.bms");
  // No skips were given here, so the first record's id sits directly after the header.
  EXPECT_EQ(ReadU32Le(store.files.begin()->second, kMissionHeaderSize), 2010u);
  EXPECT_EQ(state.ReplaceCount(), 1);
  EXPECT_TRUE(state.DoneFlag());
}

}  // namespace
}  // namespace velmora
