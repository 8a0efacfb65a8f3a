#pragma once
// The batch driver: runs the chosen files through the converter for their extension and reports
// the batch's result. It also owns the batch state that the converters share.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/batch_ui.h"
#include "core/file_store.h"
#include "core/tables.h"

namespace velmora {

struct BatchState {
  // Type ids replaced since the current batch began.
  int32_t ReplaceCount = 0;
  // Set whenever an output was written; read and cleared by the driver at the end of a batch.
  bool DoneFlag = false;
  // Outputs written since the batch began (tells the driver which files were written).
  int64_t WrittenCount = 0;
};

// Everything a converter works with: the user, the shared state, the tables and the files.
struct BatchContext {
  BatchUi& ui;
  BatchState& state;
  const ReplaceTables& tables;
  FileStore& files;
};

// Raises ReplaceCount by n; the counter is 32-bit and wraps like one.
void AddReplaced(BatchState& state, int64_t n);

// A converter takes one full path.
using ConvertOp = void (*)(BatchContext& ctx, const std::string& path);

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

// Runs one batch over paths, in order. A failure (an exception) ends the batch and leaves this
// function; refusals do not. report, when given, hears each path's outcome as it is known.
void RunBatch(BatchContext& ctx, const std::vector<std::string>& paths,
              const OutcomeFn& report = {});

}  // namespace velmora
