#pragma once
// The line-based repair of a project's text before it is parsed as XML: special letters and
// ampersands, the closing tags of CORNER lines, and characters outside 0x20..0x7A in the mission
// name, the designer name and the event values.

#include "batch/batch_ui.h"
#include "core/byte_buffer.h"
#include "core/text.h"

namespace velmora {

// The error shown when the text is not a project.
extern const char kInvalidProjectText[];
extern const char kInvalidProjectCaption[];

// Checks that text holds a project and repairs it line by line. On true, text becomes the
// repaired lines of SplitLines(text), each followed by CR LF (JoinLines); on false (after the
// error box) the text is not a project and is left as it was.
bool NormalizeProjectText(std::string& text, BatchUi& ui);
// The same, building the repaired text in *out and leaving text as it is.
bool NormalizeProjectText(std::string_view text, std::string* out, BatchUi& ui);
// The same without the error box: false when the text is not a project.
bool NormalizeProjectText(std::string_view text, std::string* out);
// The same into a buffer (big ones come from BigBlocks).
bool NormalizeProjectText(std::string_view text, ByteBuffer* out);

}  // namespace velmora
