#pragma once
// The line-based repair of a project's text before it is parsed as XML: special letters and
// ampersands, the closing tags of CORNER lines, and characters outside 0x20..0x7A in the mission
// name, the designer name and the event values.

#include "core/byte_buffer.h"
#include "core/text.h"

namespace velmora {

// The error shown when the text is not a project.
extern const char kInvalidProjectText[];
extern const char kInvalidProjectCaption[];

// Checks that text holds a project and repairs it line by line into *out: the repaired lines of
// SplitLines(text), each followed by CR LF (JoinLines). False when the text is not a project (the
// converter then shows kInvalidProjectText).
bool NormalizeProjectText(std::string_view text, std::string* out);
// The same into a buffer (big ones come from BigBlocks), on at most threads (0: one per CPU).
bool NormalizeProjectText(std::string_view text, ByteBuffer* out,
                          ThreadShare threads = ThreadShare());

}  // namespace velmora
