// The text repair on any text. It must end on every input; a text it accepts keeps its root
// tag lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "fuzz/memory_batch.h"
#include "project/normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  velmora::AgreeingUi ui;
  velmora::LineList lines =
      velmora::SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
  const bool accepted = velmora::NormalizeProjectText(lines, ui);
  if (accepted != (ui.shown == 0)) std::abort();  // a refusal is always shown, and only then
  if (accepted && (velmora::IndexOf(lines, "<NILE_PROJECT>") < 0 ||
                   velmora::IndexOf(lines, "</NILE_PROJECT>") < 0)) {
    std::abort();
  }
  return 0;
}
