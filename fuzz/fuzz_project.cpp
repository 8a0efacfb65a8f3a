// The whole project conversion on any bytes, with a user who answers OK and a store that keeps
// what is written in memory. A failure must be a std::runtime_error; whatever is written must be
// the one output beside the input, in the input's container kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "batch/batch.h"
#include "batch/memory_store.h"
#include "project/container.h"
#include "project/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  velmora::MemoryBatch batch;
  const std::string input(reinterpret_cast<const char*>(data), size);
  try {
    velmora::Conversion value =
        velmora::ConvertProjectBytes("maps/p.npz", velmora::ByteBuffer(input), batch.ctx.tables);
    velmora::ApplyConversion(batch.ctx, "maps/p.npz", value);
  } catch (const std::runtime_error&) {
    if (!batch.files.files.empty()) std::abort();  // a failure writes nothing
    return 0;
  }
  if (batch.files.files.empty()) return 0;
  const auto out = batch.files.files.find("maps/KW_p.npz");
  if (batch.files.files.size() != 1 || out == batch.files.files.end()) std::abort();
  if (velmora::DetectKind(out->second).kind != velmora::DetectKind(input).kind) std::abort();
  return 0;
}
