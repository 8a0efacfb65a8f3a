#pragma once
// What File > Options sets for the next batches of a window. The defaults are a batch as it
// always was: the first failure ends it, the outputs go beside the maps, every map is converted,
// the question is asked and an output already there is replaced.

#include <string>

#include "batch/batch_thread.h"

namespace velmora::ui {

// How the "Nothing changed !!!" question is answered.
enum class QuestionAnswer {
  Ask,     // a box asks it, as always
  Ok,      // answered OK without a box (velmora-cli --yes)
  Cancel,  // answered Cancel without a box (velmora-cli --no)
};

struct WindowOptions {
  bool keep_going = false;  // a failed map is listed in Results and the batch goes on (-k)
  std::string output_dir;   // where the outputs go (-o); empty: beside each map
  bool update = false;      // only maps whose output is missing or older (-u)
  QuestionAnswer question = QuestionAnswer::Ask;
  bool replace = true;  // an output already there is replaced; else its map is passed over

  bool operator==(const WindowOptions& o) const {
    return keep_going == o.keep_going && output_dir == o.output_dir && update == o.update &&
           question == o.question && replace == o.replace;
  }
  bool operator!=(const WindowOptions& o) const { return !(*this == o); }
};

// The batch thread's options for a batch run with these.
WindowBatchOptions BatchOptionsOf(const WindowOptions& options);

}  // namespace velmora::ui
