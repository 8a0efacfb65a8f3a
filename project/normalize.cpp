#include "project/normalize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/thread_pool.h"

namespace velmora {

const char kInvalidProjectText[] = "Invalid Project-File  !";
const char kInvalidProjectCaption[] = "  Abort !!";

namespace {

// Screened content keeps only the bytes from the space to the letter z.
constexpr unsigned char kLowestAllowed = 0x20;
constexpr unsigned char kHighestAllowed = 0x7A;

bool IsAllowed(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= kLowestAllowed && u <= kHighestAllowed;
}

// The root tag lines, the tags the line steps look for at the start of a line (after blanks),
// and the line that closes the events. The pre-filter below lets a line through unrepaired only
// when it starts with none of them, so a step that tests for a new tag must find it here.
constexpr std::string_view kRootOpen = "<NILE_PROJECT>";
constexpr std::string_view kRootClose = "</NILE_PROJECT>";
constexpr std::string_view kCorner1 = "<CORNER1";
constexpr std::string_view kCorner2 = "<CORNER2";
constexpr std::string_view kMissionOpen = "<MISSION_NAME>";
constexpr std::string_view kMissionClose = "</MISSION_NAME>";
constexpr std::string_view kDesignerOpen = "<DESIGNER_NAME>";
constexpr std::string_view kDesignerClose = "</DESIGNER_NAME>";
constexpr std::string_view kValueOpen = "<VALUE>";
constexpr std::string_view kValueClose = "</VALUE>";
constexpr std::string_view kEventsClose = "</EVENTS>";
constexpr std::string_view kLineStartTags[] = {kCorner1, kCorner2, kMissionOpen, kDesignerOpen,
                                               kValueOpen};

// Whether left(trim-left(line), tag length) equals tag.
bool StartsWithTag(std::string_view line, std::string_view tag) {
  return TrimLeftView(line).substr(0, tag.size()) == tag;
}

// What each byte becomes in the letter and ampersand pass: the five letters match in both cases
// (ß has only one), "&" becomes "+".
struct LetterTable {
  LetterTable() {
    for (int c = 0; c < 256; ++c) {
      const unsigned char folded = FoldCase(static_cast<unsigned char>(c));
      if (c == '&') by_byte[c] = "+";
      if (folded == 0xE4) by_byte[c] = "ae";
      if (folded == 0xF6) by_byte[c] = "oe";
      if (folded == 0xFC) by_byte[c] = "ue";
      if (folded == 0xDF) by_byte[c] = "ss";
      if (folded == 0xE9) by_byte[c] = "e";
      special[c] = by_byte[c] != nullptr;
    }
  }
  std::array<const char*, 256> by_byte{};
  std::array<bool, 256> special{};
};

const LetterTable& Letters() {
  static const LetterTable table;
  return table;
}

// Replaces the letters and ampersands of one line in a single pass; a line without any is not
// copied. The replacements add no line breaks, so the line needs no second split.
void ReplaceLetters(std::string& line) {
  const LetterTable& t = Letters();
  std::size_t i = 0;
  while (i < line.size() && !t.special[static_cast<unsigned char>(line[i])]) ++i;
  if (i == line.size()) return;
  std::string out;
  out.reserve(line.size() + line.size() / 8 + 8);
  out.append(line, 0, i);
  for (; i < line.size(); ++i) {
    const char* replacement = t.by_byte[static_cast<unsigned char>(line[i])];
    if (replacement != nullptr) {
      out += replacement;
    } else {
      out += line[i];
    }
  }
  line.swap(out);
}

// Whether the line holds "&" or a letter that the letter pass replaces (the line holds no break).
// Most lines are plain ASCII without "&", so they are tested eight bytes at a time and only a
// word with a high byte or an "&" is looked at byte by byte.
bool HasLetterToReplace(std::string_view line) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kAmps = kOnes * '&';
  const LetterTable& t = Letters();
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    const uint64_t amp = word ^ kAmps;  // a zero byte where the line has "&"
    if (((word | ((amp - kOnes) & ~amp)) & kHigh) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (t.special[static_cast<unsigned char>(line[k])]) return true;
    }
  }
  for (; i < line.size(); ++i) {
    if (t.special[static_cast<unsigned char>(line[i])]) return true;
  }
  return false;
}

// The second bytes of the tags in kLineStartTags and of kEventsClose: a line whose trimmed start
// is "<" and one of these may be one a step looks at.
struct TagStarts {
  TagStarts() {
    for (std::string_view tag : kLineStartTags) second[static_cast<unsigned char>(tag[1])] = true;
    second[static_cast<unsigned char>(kEventsClose[1])] = true;
  }
  std::array<bool, 256> second{};
};

// Whether any step could change the line or the repair's state: it holds a letter or "&" to
// replace, it starts (after blanks) with a tag that a step tests for, or it closes the events.
// The replacements touch only "&" and bytes above 0x7F, so they cannot make such a start.
bool MayNeedRepair(std::string_view line) {
  static const TagStarts starts;
  const std::string_view rest = TrimLeftView(line);
  if (rest.size() > 1 && rest[0] == '<' && starts.second[static_cast<unsigned char>(rest[1])]) {
    for (std::string_view tag : kLineStartTags) {
      if (rest.substr(0, tag.size()) == tag) return true;
    }
    if (TrimmedView(rest) == kEventsClose) return true;
  }
  return HasLetterToReplace(line);
}

// If the first occurrence of find (any case) is there, writes replace over it.
void ReplaceFirstText(std::string& line, std::string_view find, std::string_view replace) {
  const std::size_t at = FindText(line, find);
  if (at != std::string::npos) line.replace(at, find.size(), replace);
}

void RepairCornerLine(std::string& line) {
  if (StartsWithTag(line, kCorner1)) {
    ReplaceFirstText(line, "CORNER2", "CORNER1");
    line.insert(0, "\t\t\t");
  }
  if (StartsWithTag(line, kCorner2)) {
    ReplaceFirstText(line, "CORNER1", "CORNER2");
    line.insert(0, "\t\t\t");
  }
}

// The content of a trimmed line that opens with open and closes with close, found by length
// alone: sub(t, open + 1, length - open - close).
std::string_view TagContent(std::string_view trimmed, std::string_view open,
                            std::string_view close) {
  if (trimmed.size() <= open.size() + close.size()) return {};
  return trimmed.substr(open.size(), trimmed.size() - open.size() - close.size());
}

// On a line with the tag, the content's disallowed bytes become spaces, and only when one did is
// the line rebuilt with a single tab in front. Yields whether the line has the tag: only the
// first such line of the text is screened.
bool ScreenTagLine(std::string& line, std::string_view open, std::string_view close) {
  if (!StartsWithTag(line, open)) return false;
  std::string content(TagContent(TrimmedView(line), open, close));
  bool changed = false;
  for (char& c : content) {
    if (IsAllowed(c)) continue;
    c = ' ';
    changed = true;
  }
  if (changed) {
    std::string rebuilt;
    rebuilt.reserve(1 + open.size() + content.size() + close.size());
    rebuilt.append("\t").append(open).append(content).append(close);
    line.swap(rebuilt);
  }
  return true;
}

// A VALUE line whose value holds any disallowed byte is emptied to a single space. Yields whether
// the line closes the events, after which no line is screened.
bool ScreenValueLine(std::string& line) {
  if (StartsWithTag(line, kValueOpen)) {
    const std::string_view content = TagContent(TrimmedView(line), kValueOpen, kValueClose);
    if (!std::all_of(content.begin(), content.end(), IsAllowed)) {
      line = "\t\t\t\t\t\t<VALUE> </VALUE>";
    }
  }
  return TrimmedView(line) == kEventsClose;
}

// Whether the screening looks at the line (see LineRepair::Screen): the letter and corner steps
// never make or unmake such a start.
bool MayBeScreened(std::string_view line) {
  return StartsWithTag(line, kMissionOpen) || StartsWithTag(line, kDesignerOpen) ||
         StartsWithTag(line, kValueOpen) || TrimmedView(line) == kEventsClose;
}

// The line with its letters and corner tags repaired, in line (a line that needs none is left
// out: false).
bool RepairLetters(std::string_view view, std::string* line) {
  if (!MayNeedRepair(view)) return false;
  line->assign(view);
  ReplaceLetters(*line);
  RepairCornerLine(*line);
  return true;
}

// A line the screening may change, at its offset in the stretch, with its letters and corner
// tags repaired (and later screened).
struct Screenable {
  std::size_t at;
  std::string line;
};

// What a stretch of whole lines comes to: the size of its repaired text, the lines the screening
// may change, and whether it has the root lines. A big text's repaired lines are not kept: the
// copy repairs each line again, which costs less than holding them; a small one's are.
struct Stretch {
  std::size_t size = 0;
  std::vector<Screenable> screenable;
  bool has_open = false;
  bool has_close = false;
  bool keeps = false;
  std::string repaired;              // kept: the repaired lines one after another
  std::vector<std::size_t> lengths;  // kept: the length of each
};

Stretch ScanStretch(std::string_view text, bool keep) {
  Stretch stretch;
  stretch.keeps = keep;
  std::string line;
  std::string_view view;
  for (LineReader reader(text); reader.Next(&view);) {
    stretch.has_open = stretch.has_open || SameText(view, kRootOpen);
    stretch.has_close = stretch.has_close || SameText(view, kRootClose);
    if (!RepairLetters(view, &line)) {
      stretch.size += view.size() + 2;
      continue;
    }
    stretch.size += line.size() + 2;
    if (keep) {
      stretch.repaired += line;
      stretch.lengths.push_back(line.size());
    }
    if (MayBeScreened(view)) {
      stretch.screenable.push_back({static_cast<std::size_t>(view.data() - text.data()), line});
    }
  }
  return stretch;
}

// Writes the stretch's repaired text at to: each line as it stands, repaired, or screened, and
// a CR LF after it. Consecutive lines that stay as they are and already end in CR LF are copied
// in one go.
void CopyStretch(std::string_view text, const Stretch& stretch, char* to) {
  const char* const text_end = text.data() + text.size();
  const char* run_begin = nullptr;
  const char* run_end = nullptr;
  const auto put = [&to](const char* from, std::size_t size) {
    std::memcpy(to, from, size);
    to += size;
  };
  const auto flush_run = [&] {
    if (run_begin == nullptr) return;
    put(run_begin, static_cast<std::size_t>(run_end - run_begin));
    run_begin = nullptr;
  };
  auto next_screenable = stretch.screenable.begin();
  std::size_t kept = 0, kept_at = 0;  // the next kept repaired line
  std::string line;
  std::string_view view;
  for (LineReader reader(text); reader.Next(&view);) {
    const auto at = static_cast<std::size_t>(view.data() - text.data());
    const char* const after = view.data() + view.size();
    if (stretch.keeps && MayNeedRepair(view)) {
      // A kept line is taken as repaired, or as screened when the screening looked at it.
      flush_run();
      const std::size_t length = stretch.lengths[kept++];
      if (next_screenable != stretch.screenable.end() && next_screenable->at == at) {
        put(next_screenable->line.data(), next_screenable->line.size());
        ++next_screenable;
      } else {
        put(stretch.repaired.data() + kept_at, length);
      }
      kept_at += length;
    } else if (next_screenable != stretch.screenable.end() && next_screenable->at == at) {
      flush_run();
      put(next_screenable->line.data(), next_screenable->line.size());
      ++next_screenable;
    } else if (!stretch.keeps && RepairLetters(view, &line)) {
      flush_run();
      put(line.data(), line.size());
    } else if (text_end - after >= 2 && after[0] == '\r' && after[1] == '\n') {
      if (run_begin == nullptr) run_begin = view.data();
      run_end = after + 2;
      continue;
    } else {
      flush_run();
      put(view.data(), view.size());
    }
    put("\r\n", 2);
  }
  flush_run();
}

// Stretches of about kStretchSize bytes that together make the text, each ending just after a
// line feed (the last at the end of the text), so every line and its break lie in one stretch
// and read there as in the whole text.
constexpr std::size_t kStretchSize = std::size_t{1} << 20;
constexpr std::size_t kSplitFrom = 4 * kStretchSize;

std::vector<std::string_view> SplitStretches(std::string_view text) {
  std::vector<std::string_view> stretches;
  // A few stretches gain less than waking threads for them can cost.
  if (text.size() < kSplitFrom) return {text};
  std::size_t begin = 0;
  while (text.size() - begin > kStretchSize) {
    const std::size_t lf = text.find('\n', begin + kStretchSize);
    if (lf == std::string_view::npos) break;
    stretches.push_back(text.substr(begin, lf + 1 - begin));
    begin = lf + 1;
  }
  if (begin < text.size() || stretches.empty()) stretches.push_back(text.substr(begin));
  return stretches;
}

}  // namespace

bool NormalizeProjectText(std::string_view text, std::string* repaired) {
  ByteBuffer buffer;
  const bool ok = NormalizeProjectText(text, &buffer);
  *repaired = buffer.TakeString();
  return ok;
}

bool NormalizeProjectText(std::string_view text, ByteBuffer* repaired, ThreadShare threads) {
  // The lines are looked at in stretches on several threads: each finds its root tag lines, the
  // size it comes to and the lines the screening may change. Then one walk in text order screens
  // those, since a screening depends on the lines screened before it, and the stretches are
  // repaired into their places on several threads again. A text that is no project is left as it
  // was. The text is never held as a line list.
  const std::string_view whole = text.substr(0, text.find('\0'));  // a NUL ends the text
  const std::vector<std::string_view> stretches = SplitStretches(whole);
  std::vector<Stretch> scanned(stretches.size());
  // A text cut in no stretches is small: its repaired lines are kept for the copy.
  const bool keep = stretches.size() == 1;
  ParallelFor(
      stretches.size(), [&](std::size_t i) { scanned[i] = ScanStretch(stretches[i], keep); },
      threads);
  bool has_open = false, has_close = false;
  for (const Stretch& stretch : scanned) {
    has_open = has_open || stretch.has_open;
    has_close = has_close || stretch.has_close;
  }
  *repaired = ByteBuffer();
  if (!has_open || !has_close) return false;

  // The screening in text order, on the lines it may change, until it changes none any more.
  std::vector<std::size_t> offsets(scanned.size() + 1, 0);
  LineRepair repair;
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    Stretch& stretch = scanned[i];
    for (Screenable& screenable : stretch.screenable) {
      if (repair.Done()) break;
      const std::size_t before = screenable.line.size();
      repair.Screen(screenable.line);
      stretch.size = stretch.size - before + screenable.line.size();
    }
    offsets[i + 1] = offsets[i] + stretch.size;
  }

  ByteBuffer out = ByteBuffer::Uninitialized(offsets.back());
  ParallelFor(
      scanned.size(),
      [&](std::size_t i) { CopyStretch(stretches[i], scanned[i], out.data() + offsets[i]); },
      threads);
  *repaired = std::move(out);
  return true;
}

void LineRepair::Screen(std::string& line) {
  if (!mission_seen_) mission_seen_ = ScreenTagLine(line, kMissionOpen, kMissionClose);
  if (!designer_seen_) designer_seen_ = ScreenTagLine(line, kDesignerOpen, kDesignerClose);
  if (!events_closed_) events_closed_ = ScreenValueLine(line);
}

ProjectTextRepair::ProjectTextRepair(std::string_view text)
    : text_(text.substr(0, text.find('\0'))), reader_(text_) {}

// The next line repaired, with its CR LF, in left_; false at the text's end.
bool ProjectTextRepair::NextLine() {
  std::string_view view;
  if (!reader_.Next(&view)) return false;
  has_open_ = has_open_ || SameText(view, kRootOpen);
  has_close_ = has_close_ || SameText(view, kRootClose);
  const char* const after = view.data() + view.size();
  const std::size_t rest = static_cast<std::size_t>(text_.data() + text_.size() - after);
  const bool crlf = rest >= 2 && after[0] == '\r' && after[1] == '\n';
  lone_cr_ = lone_cr_ || (rest >= 1 && after[0] == '\r' && !crlf);
  if (!MayNeedRepair(view)) {
    if (crlf) {
      left_ = std::string_view(view.data(), view.size() + 2);
      return true;
    }
    line_.assign(view);
  } else {
    line_.assign(view);
    ReplaceLetters(line_);
    RepairCornerLine(line_);
    if (!repair_.Done() && MayBeScreened(view)) repair_.Screen(line_);
  }
  line_ += "\r\n";
  left_ = line_;
  return true;
}

std::size_t ProjectTextRepair::Read(char* to, std::size_t size) {
  std::size_t n = 0;
  while (n < size) {
    if (left_.empty() && !NextLine()) break;
    const std::size_t k = std::min(size - n, left_.size());
    std::memcpy(to + n, left_.data(), k);
    left_.remove_prefix(k);
    n += k;
  }
  return n;
}

void ProjectTextRepair::Finish() {
  left_ = std::string_view();
  std::string_view view;
  while (!(has_open_ && has_close_) && reader_.Next(&view)) {
    has_open_ = has_open_ || SameText(view, kRootOpen);
    has_close_ = has_close_ || SameText(view, kRootClose);
  }
}

std::string ProjectTextRepair::RepairedLine(int64_t n, std::size_t most) const {
  LineReader reader(text_);
  LineRepair repair;
  std::string line;
  std::string_view view;
  for (int64_t k = 1; reader.Next(&view); ++k) {
    const bool screened = MayNeedRepair(view) && !repair.Done() && MayBeScreened(view);
    if (k < n && !screened) continue;
    if (k == n && !MayNeedRepair(view)) return std::string(view.substr(0, most));
    line.assign(view);
    ReplaceLetters(line);
    RepairCornerLine(line);
    if (screened) repair.Screen(line);
    if (k == n) return line.substr(0, most);
  }
  return {};
}

std::vector<int64_t> ProjectTextRepair::GivenLines(std::vector<int64_t> lines) const {
  if (!lone_cr_ || lines.empty()) return lines;
  std::vector<std::size_t> order(lines.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(),
            [&lines](std::size_t a, std::size_t b) { return lines[a] < lines[b]; });
  std::vector<int64_t> given(lines.size());
  LineReader reader(text_);
  std::string_view view;
  int64_t line = 1, given_line = 1;
  std::size_t next = 0;
  for (; next < order.size(); ++line) {
    while (next < order.size() && lines[order[next]] == line) given[order[next++]] = given_line;
    if (next == order.size() || !reader.Next(&view)) break;
    // A line that ends at a lone CR is followed by one the file counts as the same.
    const char* const after = view.data() + view.size();
    const std::size_t rest = static_cast<std::size_t>(text_.data() + text_.size() - after);
    const bool lone_cr = rest >= 1 && after[0] == '\r' && !(rest >= 2 && after[1] == '\n');
    if (!lone_cr) ++given_line;
  }
  for (; next < order.size(); ++next) given[order[next]] = lines[order[next]];
  return given;
}

}  // namespace velmora
