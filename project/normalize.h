#pragma once
// The line-based repair of a project's text before it is parsed as XML: special letters and
// ampersands, the closing tags of CORNER lines, and characters outside 0x20..0x7A in the mission
// name, the designer name and the event values.

#include "core/batch_ui.h"
#include "core/text.h"

namespace velmora {

// The error shown when the text is not a project.
extern const char kInvalidProjectText[];
extern const char kInvalidProjectCaption[];

// Checks that lines hold a project and repairs them in place. False (after the error box) when
// the text is not a project; the lines are then left as they were.
bool NormalizeProjectText(LineList& lines, BatchUi& ui);
// The same for a whole text: on true, text becomes the repaired lines of SplitLines(text) joined
// with CR LF (JoinLines); on false it is left as it was. Never holds the text as a line list.
bool NormalizeProjectText(std::string& text, BatchUi& ui);
// The same, building the repaired text in *out and leaving text as it is.
bool NormalizeProjectText(std::string_view text, std::string* out, BatchUi& ui);

}  // namespace velmora
