#pragma once
// The batch driver: runs the chosen files through the converter for their extension and reports
// the batch's result. It resets and reads the batch state that the converters share.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/batch_context.h"
#include "core/failure.h"

namespace velmora {

// The converter for a lower-cased extension (dot included), or nullptr.
ConvertOp FindConverter(const std::string& lowerExtension);

// What became of one path of a batch.
enum class FileOutcome {
  Written,  // an output was written
  Refused,  // refused with a note, or the user chose not to save it
  Skipped,  // no converter for its extension
  Failed,   // a failure ended the batch here
};
using OutcomeFn = std::function<void(const std::string& path, FileOutcome outcome)>;

// Runs one batch over paths, in order. A failure ends the batch and leaves this function as a
// Failure naming the file (whatever a converter threw); refusals do not. report, when given,
// hears each path's outcome as it is known.
void RunBatch(BatchContext& ctx, const std::vector<std::string>& paths,
              const OutcomeFn& report = {});

}  // namespace velmora
