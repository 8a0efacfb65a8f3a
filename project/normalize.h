#pragma once
// The line-based repair of a project's text before it is parsed as XML: special letters and
// ampersands, the closing tags of CORNER lines, and characters outside 0x20..0x7A in the mission
// name, the designer name and the event values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Steps 3 to 6 for one line after another. Each step decides on a line from that line alone and
// from which earlier lines it has already met, so running them line by line gives what running
// each over all lines in turn gives.
class LineRepair {
 public:
  // The steps that depend on earlier lines, for a line whose corner tags are already repaired.
  void Screen(std::string& line);
  // Whether Screen changes no line any more.
  bool Done() const { return mission_seen_ && designer_seen_ && events_closed_; }

 private:
  bool mission_seen_ = false;
  bool designer_seen_ = false;
  bool events_closed_ = false;
};

// The same repair as the text is read: the repaired lines, each followed by CR LF, handed over a
// piece at a time and never held whole. Whether the text is a project is known once it has been
// read to its end (IsProject after Finish); a text that is not is repaired all the same.
class ProjectTextRepair {
 public:
  // text is the whole text as given; it must outlive the repair.
  explicit ProjectTextRepair(std::string_view text);
  // The repaired text's next bytes, at most size of them, into to; 0 at its end.
  std::size_t Read(char* to, std::size_t size);
  // Reads what was not read yet, for the project check alone.
  void Finish();
  bool IsProject() const { return has_open_ && has_close_; }
  // The first most bytes of the repaired text's line n (from 1), repaired again from the text's
  // start; empty past its last line. For messages.
  std::string RepairedLine(int64_t n, std::size_t most) const;
  // The line of the text as given, whose lines are counted by their LFs, that holds the
  // repaired text's line n: each line that began after a lone CR goes on the line before it.
  // Reads the text again from its start, once for all of lines (sorted).
  std::vector<int64_t> GivenLines(std::vector<int64_t> lines) const;

 private:
  bool NextLine();

  std::string_view text_;
  LineReader reader_;
  bool has_open_ = false;
  bool has_close_ = false;
  bool lone_cr_ = false;  // a line read so far ended at a lone CR
  LineRepair repair_;
  std::string line_;       // the repaired line being handed over, with its CR LF
  std::string_view left_;  // what is left of it (or of a run of lines as they stand)
};

}  // namespace velmora
