/*
 * Repairs a project text held as a list of lines, one pass after another, each pass rewriting the
 * list in place for the next. A check for the project's opening and closing lines comes before the
 * passes, so a refused list is unchanged. The letter pass must precede the screening passes, which
 * blank whatever it has not turned into plain characters. The last function puts the production
 * repair behind the same kind of call, with the same error box.
 */
#include "tests/reference/normalize_lines.h"

#include <cstdint>
#include <string>

#include "project/normalize.h"

namespace velmora::reference {
namespace {

// Accepts space through 'z', so tabs, '{', '|', '}', '~' and all bytes from 0x80 up are refused.
bool IsAllowed(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u <= 0x7A;
}

bool StartsWith(const std::string& line, const std::string& tag) {
  return Left(TrimLeft(line), static_cast<int64_t>(tag.size())) == tag;
}

// Every occurrence of find, matched without regard to case, becomes replace.
std::string ReplaceAllText(const std::string& text, const std::string& find,
                           const std::string& replace) {
  std::string out;
  std::size_t from = 0;
  // The search resumes past the match in the source text, so a replacement is never searched
  // again; find must not be empty, as its size is what moves from on.
  for (std::size_t at; (at = FindText(text, find, from)) != std::string::npos;
       from = at + find.size()) {
    out.append(text, from, at - from).append(replace);
  }
  return out.append(text, from, std::string::npos);
}

void ReplaceLetters(LineList& lines) {
  std::string text = JoinLines(lines);
  // An entity loses its meaning here: "&amp;" becomes "+amp;".
  const std::pair<std::string, std::string> replacements[] = {
      {"&", "+"}, {"\xE4", "ae"}, {"\xF6", "oe"}, {"\xFC", "ue"}, {"\xDF", "ss"}, {"\xE9", "e"},
  };
  for (const auto& r : replacements) text = ReplaceAllText(text, r.first, r.second);
  lines = SplitLines(text);
}

void ReplaceFirstText(std::string& line, const std::string& find, const std::string& replace) {
  const std::size_t at = FindText(line, find);
  if (at != std::string::npos) line.replace(at, find.size(), replace);
}

void RepairCorners(LineList& lines) {
  for (std::string& line : lines) {
    if (StartsWith(line, "<CORNER1")) {
      // The opening tag decides: "<CORNER1>5</CORNER2>" becomes "<CORNER1>5</CORNER1>". The tabs
      // go in front of any indentation already there, even when the tags agreed.
      ReplaceFirstText(line, "CORNER2", "CORNER1");
      line = "\t\t\t" + line;
    }
    if (StartsWith(line, "<CORNER2")) {
      ReplaceFirstText(line, "CORNER1", "CORNER2");
      line = "\t\t\t" + line;
    }
  }
}

// The trimmed line without its opening and closing tag, by length alone.
std::string Content(const std::string& line, const std::string& open, const std::string& close) {
  // For "<VALUE>12</VALUE>", 17 characters long, this asks for 17 - (7 + 8) = 2 characters from
  // position 8. Nothing checks that close is really there.
  const std::string t = Trim(line);
  return Sub(t, static_cast<int64_t>(open.size()) + 1,
             static_cast<int64_t>(t.size()) - static_cast<int64_t>(open.size() + close.size()));
}

void ScreenFirst(LineList& lines, const std::string& open, const std::string& close) {
  for (std::string& line : lines) {
    if (!StartsWith(line, open)) continue;
    std::string content = Content(line, open, close);
    bool changed = false;
    for (char& c : content) {
      if (!IsAllowed(c)) {
        c = ' ';
        changed = true;
      }
    }
    // Only a changed line is rebuilt, with one tab; an unchanged one keeps its own indentation.
    if (changed) line = "\t" + open + content + close;
    // The first line with the tag ends the pass, changed or not.
    return;
  }
}

void ScreenValues(LineList& lines) {
  for (std::string& line : lines) {
    if (StartsWith(line, "<VALUE>")) {
      const std::string content = Content(line, "<VALUE>", "</VALUE>");
      for (char c : content) {
        if (!IsAllowed(c)) {
          // One refused character discards the whole value, unlike the names, where just that
          // character becomes a space.
          line = "\t\t\t\t\t\t<VALUE> </VALUE>";
          break;
        }
      }
    }
    // Values after the first closing events line are left alone.
    if (Trim(line) == "</EVENTS>") return;
  }
}

}  // namespace

bool NormalizeProjectLines(LineList& lines, BatchUi& ui) {
  if (IndexOf(lines, "<NILE_PROJECT>") < 0 || IndexOf(lines, "</NILE_PROJECT>") < 0) {
    ui.ShowError(kInvalidProjectText, kInvalidProjectCaption);
    return false;
  }
  ReplaceLetters(lines);
  RepairCorners(lines);
  ScreenFirst(lines, "<MISSION_NAME>", "</MISSION_NAME>");
  ScreenFirst(lines, "<DESIGNER_NAME>", "</DESIGNER_NAME>");
  ScreenValues(lines);
  return true;
}

}  // namespace velmora::reference

namespace velmora {

bool NormalizeProjectText(std::string& text, BatchUi& ui) {
  std::string out;
  // The string_view argument selects the two-argument production overload; its result goes to out,
  // so text stays intact on failure.
  if (!NormalizeProjectText(std::string_view(text), &out)) {
    ui.ShowError(kInvalidProjectText, kInvalidProjectCaption);
    return false;
  }
  text.swap(out);
  return true;
}

}  // namespace velmora
