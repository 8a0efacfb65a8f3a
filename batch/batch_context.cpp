#include "batch/batch_context.h"

namespace velmora {

void AddReplaced(BatchState& state, int64_t n) {
  state.ReplaceCount =
      static_cast<int32_t>(static_cast<uint32_t>(state.ReplaceCount) + static_cast<uint32_t>(n));
}

}  // namespace velmora
