#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "batch/disk_store.h"
#include "batch/memory_store.h"
#include "core/byte_buffer.h"
#include "core/failure.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 4099);
  return bytes;
}

TEST(FileRead, BufferHoldsTheWholeFileSmallOrBig) {
  testing::TempDir dir;
  const std::size_t big = ByteBuffer::kBigSize;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, big - 1, big, (std::size_t{9} << 20) + 3}) {
    const std::string bytes = Pattern(size);
    dir.Write("f", bytes);
    ByteBuffer buffer = ReadFileBuffer(dir.File("f"));
    EXPECT_EQ(buffer.view(), bytes) << size;
    EXPECT_EQ(*platform::ReadWholeFile(dir.File("f")), bytes) << size;
    buffer[0 + size / 2] ^= 1;  // the buffer is the program's own to change
    EXPECT_EQ(dir.Read("f"), bytes) << size;
    ByteBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.size(), size);
    EXPECT_EQ(moved.TakeString().size(), size);
    EXPECT_EQ(moved.size(), 0u);
  }
}

TEST(FileRead, ABufferTakesTheMemoryOfOneGivenUpWhereItFits) {
  const std::size_t mib = std::size_t{1} << 20;
  // A block holds all the system maps for it, not only what was asked.
  const BigBlocks::Block odd = BigBlocks::Take(3 * mib + 5);
  EXPECT_EQ(odd.size, platform::BigLength(3 * mib + 5));
  EXPECT_GE(odd.size, 3 * mib + 5);
  odd.data[odd.size - 1] = 'x';
  BigBlocks::GiveBack(odd);

  struct Case {
    std::size_t spare, size;
    bool same_memory;
  };
  for (const Case& c : {Case{7 * mib, 7 * mib + 1, true},  // into the rest of the last page
                        Case{8 * mib, 2 * mib, true}, Case{2 * mib, 8 * mib, false},
                        Case{100, 2 * mib, false}, Case{8 * mib, 100, false}}) {
    ByteBuffer spare = ByteBuffer::Uninitialized(c.spare);
    const char* const spare_data = spare.data();
    const std::size_t capacity = platform::BigLength(c.spare);
    if (c.size > capacity) continue;  // a system that maps no more than asked
    ByteBuffer buffer = ByteBuffer::UninitializedIn(std::move(spare), c.size);
    EXPECT_EQ(buffer.size(), c.size);
    EXPECT_EQ(spare.size(), 0u);
    EXPECT_EQ(buffer.data() == spare_data, c.same_memory) << c.spare << " " << c.size;
    buffer[c.size - 1] = 'y';
    const BigBlocks::Block block = buffer.TakeBlock();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(block.data != nullptr, c.size >= ByteBuffer::kBigSize);
    BigBlocks::GiveBack(block);
  }
}

TEST(FileRead, BufferFailsAsTheStringReadDoes) {
  testing::TempDir dir;
  for (const std::string& path : {dir.File("missing"), dir.path().string()}) {
    const auto text = platform::ReadWholeFile(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error().path, path);
    try {
      ReadFileBuffer(path);
      ADD_FAILURE() << path;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.path(), path);
      EXPECT_EQ(failure.problem(), text.error().what);
      EXPECT_EQ(failure.Message(), path + ": " + text.error().what);
    }
  }
}

TEST(FileRead, BigMissionFromDiskIsWrittenAsInMemory) {
  // Several MiB, so the disk store reads it into a big buffer that is changed in place.
  std::vector<int32_t> ids(40000, 1292);
  for (std::size_t i = 0; i < ids.size(); i += 3) ids[i] = 2010;
  const std::string input = testing::MakeMission(" Big", ids);
  ASSERT_GT(input.size(), std::size_t{4} << 20);

  testing::TempDir dir;
  dir.Write("m.bms", input);
  testing::TestBatch disk;
  disk.Run({dir.File("m.bms")});

  MemoryBatch memory;
  memory.files.files["m.bms"] = input;
  RunBatch(memory.ctx, {"m.bms"});
  ASSERT_TRUE(dir.Has("KW_m.bms")) << disk.ui.calls.front();
  EXPECT_EQ(dir.Read("KW_m.bms"), memory.files.files.at("KW_m.bms"));
  EXPECT_EQ(dir.Read("m.bms"), input);
  EXPECT_EQ(disk.state.ReplaceCount(), memory.state.ReplaceCount());
  EXPECT_EQ(disk.state.ReplaceCount(), 40000);  // every record, counted once

  // Converted ahead of its turn, the buffer is kept for the save, not copied: the same bytes.
  std::remove(dir.File("KW_m.bms").c_str());
  testing::TestBatch ahead;
  BatchOptions options;
  options.jobs = 4;
  RunBatch(ahead.ctx, {dir.File("m.bms"), dir.File("m.bms")}, options);
  EXPECT_EQ(dir.Read("KW_m.bms"), memory.files.files.at("KW_m.bms"));
  EXPECT_EQ(ahead.state.ReplaceCount(), 80000);

  // One unknown id, in the last records only, refuses the whole map.
  ids.back() = 1000;
  dir.Write("u.bms", testing::MakeMission("U", ids));
  testing::TestBatch refused;
  refused.Run({dir.File("u.bms")});
  EXPECT_FALSE(dir.Has("KW_u.bms"));
  EXPECT_EQ(refused.ui.Of("ShowNote"),
            std::vector<std::string>{"NO TAVU Map !\n\n" + dir.File("u.bms")});
}

}  // namespace
}  // namespace velmora
