/*
 * Copies a window's options into those of a batch, setting an answer only when the question is not
 * to be asked.
 */
#include "ui/options.h"

namespace velmora::ui {

WindowBatchOptions BatchOptionsOf(const WindowOptions& options) {
  WindowBatchOptions batch;
  batch.keep_going = options.keep_going;
  batch.update = options.update;
  batch.replace = options.replace;
  batch.output_dir = options.output_dir;
  if (options.question != QuestionAnswer::Ask)
    batch.answer = options.question == QuestionAnswer::Ok;
  return batch;
}

}  // namespace velmora::ui
