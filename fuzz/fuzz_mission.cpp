// Mission conversion on any bytes: it must refuse or convert, never fail, and an output may differ
// from the input only in the name field and the type ids of the declared records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "batch/batch.h"
#include "batch/memory_store.h"
#include "core/bytes.h"
#include "mission/mission.h"

namespace {

// Whether byte i of a mission may change in conversion: the name, or the id of a record.
bool MayChange(const std::string& in, std::size_t i) {
  using namespace velmora;
  if (i >= kMissionNameOffset && i < kMissionNameOffset + kMissionNameSize) return true;
  uint32_t sum = 0;
  for (std::size_t k = 0; k < 4; ++k) sum += velmora::ReadU32Le(in, kRecordCountOffset + 4 * k);
  const int64_t count = static_cast<int32_t>(sum);
  const uint64_t at = kMissionHeaderSize + (velmora::ReadU32Le(in, kSkipEOffset) & 0xFFFF) +
                      (velmora::ReadU32Le(in, kSkipFOffset) & 0xFFFF);
  if (count <= 0 || i < at) return false;
  const uint64_t record = (i - at) / kRecordSize;
  return record < static_cast<uint64_t>(count) && (i - at) % kRecordSize < 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  velmora::MemoryBatch batch;
  const std::string input(reinterpret_cast<const char*>(data), size);
  velmora::Conversion value =
      velmora::ConvertMissionBytes("maps/m.bms", velmora::ByteBuffer(input), batch.ctx.tables);
  velmora::ApplyConversion(batch.ctx, "maps/m.bms", value);
  const auto out = batch.files.files.find("maps/KW_m.bms");
  if (out == batch.files.files.end()) {
    if (!batch.files.files.empty()) std::abort();
    return 0;
  }
  if (batch.files.files.size() != 1 || out->second.size() != input.size()) std::abort();
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (out->second[i] != input[i] && !MayChange(input, i)) std::abort();
  }
  return 0;
}
