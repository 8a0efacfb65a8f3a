/*
 * Keeps the counters, flag and maps that carry over from one file of a batch to the next.
 */
#include "batch/batch_context.h"

namespace velmora {

void BatchState::Begin() {
  replace_count_ = 0;
  written_outputs_.clear();
  listed_folders_.clear();
}

void BatchState::AddReplaced(int64_t n) {
  // Added as unsigned because signed overflow is undefined: 2147483647 plus 1 wraps to
  // -2147483648.
  replace_count_ =
      static_cast<int32_t>(static_cast<uint32_t>(replace_count_) + static_cast<uint32_t>(n));
}

void BatchState::NoteWritten() {
  done_flag_ = true;
  ++written_count_;
}

bool BatchState::TakeDoneFlag() {
  const bool done = done_flag_;
  done_flag_ = false;
  return done;
}

void BatchState::ResetCounts(const Counts& counts) {
  replace_count_ = counts.replaced;
  done_flag_ = counts.done;
  written_count_ = counts.written;
}

void BatchState::RecordOutput(const std::string& key, const WrittenOutput& written) {
  // A key recorded again takes the newer output, where insert would keep the older.
  written_outputs_.insert_or_assign(key, written);
}

}  // namespace velmora
