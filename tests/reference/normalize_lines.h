#pragma once
// The text repair written the plain way, step by step over a line list, each step over all the
// lines in turn. It is slow and obvious on purpose: the tests and the fuzz target hold the one
// production form (NormalizeProjectText) against it.

#include "batch/batch_ui.h"
#include "core/text.h"

namespace velmora::reference {

// Checks that lines hold a project and repairs them in place. False (after the error box) when
// the text is not a project; the lines are then left as they were.
bool NormalizeProjectLines(LineList& lines, BatchUi& ui);

}  // namespace velmora::reference

namespace velmora {

// The production repair (NormalizeProjectText) as the tests and fuzz targets call it beside the
// plain one: text is repaired in place, or left as it was after the error box through ui when it
// is not a project.
bool NormalizeProjectText(std::string& text, BatchUi& ui);

}  // namespace velmora
