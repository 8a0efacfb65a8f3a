// The text repair on any text. It must end on every input; a text it accepts keeps its root
// tag lines; and it gives exactly the lines of the plain step-by-step repair in tests/reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch/memory_store.h"
#include "core/text.h"
#include "project/normalize.h"
#include "tests/reference/normalize_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  velmora::AgreeingUi ui;
  velmora::LineList lines =
      velmora::SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
  const bool accepted = velmora::reference::NormalizeProjectLines(lines, ui);
  if (accepted != (ui.shown == 0)) std::abort();  // a refusal is always shown, and only then
  if (accepted && (velmora::IndexOf(lines, "<NILE_PROJECT>") < 0 ||
                   velmora::IndexOf(lines, "</NILE_PROJECT>") < 0)) {
    std::abort();
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  velmora::AgreeingUi text_ui;
  if (velmora::NormalizeProjectText(text, text_ui) != accepted) std::abort();
  if (text_ui.shown != ui.shown) std::abort();
  if (accepted && text != velmora::JoinLines(lines)) std::abort();
  return 0;
}
