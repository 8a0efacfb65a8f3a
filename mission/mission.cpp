#include "mission/mission.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/bytes.h"
#include "core/save.h"
#include "core/text.h"
#include "core/thread_pool.h"

namespace velmora {
namespace {

struct MissionHeader {
  std::string name;
  int64_t count = 0;  // records; 0 or less means none
  uint64_t skip = 0;  // bytes between the header and the first record
};

// The fields of a header known to be whole.
MissionHeader ReadHeader(std::string_view bytes) {
  ByteCursor in(bytes);
  MissionHeader header;
  in.Seek(kMissionNameOffset);
  const std::string_view field = *in.Bytes(kMissionNameSize);
  header.name = std::string(field.substr(0, std::min(field.find('\0'), field.size())));
  // The four counts are added as 32-bit values that wrap.
  in.Seek(kRecordCountOffset);
  uint32_t sum = 0;
  for (int k = 0; k < 4; ++k) sum += *in.U32Le();
  header.count = static_cast<int32_t>(sum);
  in.Seek(kSkipEOffset);
  header.skip = *in.U16Le();
  in.Seek(kSkipFOffset);
  header.skip += *in.U16Le();
  return header;
}

void RenameMission(ByteBuffer& bytes, const std::string& name) {
  const std::string new_name = Left(Trim("KW_" + name), kMissionNameSize - 1);
  std::memset(&bytes[kMissionNameOffset], 0, kMissionNameSize);
  std::memcpy(&bytes[kMissionNameOffset], new_name.data(), new_name.size());
}

constexpr uint64_t kRecordsPerRun = 1 << 14;
// A few threads take nearly all the pass gains; more only add threads to wait for.
constexpr unsigned kPassThreads = 4;

struct RunResult {
  bool unknown = false;  // an id the source game does not know; the run stopped there
  int64_t replaced = 0;
};

// Checks the ids of count records from first and replaces those the table lists when
// substitutes are given (the table's new ids as values).
RunResult PassRecords(char* first, uint64_t count, const ReplaceTables& tables,
                      const std::vector<uint32_t>* substitutes) {
  RunResult result;
  for (uint64_t i = 0; i < count; ++i) {
    char* const record = first + kRecordSize * i;
    const int32_t id = static_cast<int32_t>(ReadU32Le(std::string_view(record, 4), 0));
    if (!IsSourceTypeIdValue(id)) {
      result.unknown = true;
      return result;
    }
    if (substitutes == nullptr) continue;
    const auto pos = tables.FindReplacementValue(id);
    if (!pos) continue;
    WriteU32Le(record, 0, (*substitutes)[*pos]);
    ++result.replaced;
  }
  return result;
}

}  // namespace

void ConvertMission(BatchContext& ctx, const std::string& path) {
  // The file's own buffer is changed in place and written out again: no copy of it is made.
  ByteBuffer bytes = ctx.files.ReadBuffer(path);
  ConvertMissionBytes(ctx, path, bytes);
}

void ConvertMissionBytes(BatchContext& ctx, const std::string& path, ByteBuffer& bytes) {
  ByteCursor in(bytes);
  const std::optional<uint32_t> magic = in.U32Le();
  if (!magic || *magic != kMissionMagic) {
    ctx.ui.ShowNote("ERROR\n\nNo valid BMS File !");
    return;
  }
  in.Seek(0);
  const std::optional<std::string_view> header_bytes = in.Bytes(kMissionHeaderSize);
  if (!header_bytes) {
    ctx.ui.ShowNote("ERROR\n\nBMS File is truncated !\n\n" + path);
    return;
  }
  const MissionHeader header = ReadHeader(*header_bytes);
  if (Left(header.name, 3) == "KW_") {
    ctx.ui.ShowNote("Map already converted !!\n\n" + path);
    return;
  }
  RenameMission(bytes, header.name);

  // The records follow the header and the two skipped blocks; none at all need no room.
  const uint64_t records = header.count > 0 ? static_cast<uint64_t>(header.count) : 0;
  if (records > 0 && !(in.Skip(header.skip) && in.Bytes(kRecordSize * records))) {
    ctx.ui.ShowNote("ERROR\n\nBMS File is truncated !\n\n" + path);
    return;
  }
  const uint64_t records_at = kMissionHeaderSize + header.skip;  // read below in place

  // One pass over the records checks every id and replaces those the table lists: a record is
  // compared with the old ids once, the first matching line decides, and its substitute is written
  // back as to-int-or(substitute, 6666); unmatched ids keep their bytes. A refused map is never
  // saved, so replacing ahead of the check changes nothing that anyone sees but this buffer.
  const bool replacing = ctx.tables.HasReplacements();
  std::vector<uint32_t> substitutes;
  if (replacing) {
    substitutes.reserve(ctx.tables.NewIdList().size());
    for (const std::string& text : ctx.tables.NewIdList()) {
      substitutes.push_back(static_cast<uint32_t>(ToIntOr(text, 6666)));
    }
  }
  // A big mission's records are passed in runs on several threads (a record or more per cache
  // line, ~13 ns each on one). Whether any id is unknown and how many were replaced come out
  // as from one pass in record order.
  const uint64_t runs = (records + kRecordsPerRun - 1) / kRecordsPerRun;
  std::vector<RunResult> results(static_cast<std::size_t>(runs));
  char* const first = bytes.data() + records_at;
  ParallelFor(
      static_cast<std::size_t>(runs),
      [&](std::size_t r) {
        const uint64_t begin = r * kRecordsPerRun;
        const uint64_t end = std::min(records, begin + kRecordsPerRun);
        results[r] = PassRecords(first + kRecordSize * begin, end - begin, ctx.tables,
                                 replacing ? &substitutes : nullptr);
      },
      kPassThreads);
  int64_t replaced = 0;
  for (const RunResult& result : results) {
    if (result.unknown) {
      ctx.ui.ShowNote("NO TAVU Map !\n\n" + path);
      return;
    }
    replaced += result.replaced;
  }
  if (replacing) AddReplaced(ctx.state, replaced);

  FinishSave(ctx, path, bytes);
  ctx.ui.SetStatus(Decimal(ctx.state.ReplaceCount) + " replaced");
}

}  // namespace velmora
