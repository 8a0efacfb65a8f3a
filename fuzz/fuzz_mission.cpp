// Mission conversion on any bytes: it must refuse, convert or stop with a clear failure, and
// whatever it writes must keep the input's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/memory_batch.h"
#include "mission/mission.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  velmora::MemoryBatch batch;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string bytes = input;
  velmora::ConvertMissionBytes(batch.ctx, "maps/m.bms", bytes);
  // A mission is rewritten in place: an output has exactly the input's length.
  const auto out = batch.files.files.find("maps/KW_m.bms");
  if (out != batch.files.files.end() && out->second.size() != input.size()) std::abort();
  if (batch.files.files.size() > 1) std::abort();
  return 0;
}
