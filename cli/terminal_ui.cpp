#include "cli/terminal_ui.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "core/cp1252.h"
#include "core/failure.h"

namespace velmora::cli {
namespace {

constexpr char kClearLine[] = "\r\033[K";
constexpr int kDefaultColumns = 80;

// The path as the terminal should show it on one line: UTF-8, control bytes as '?'.
std::string OneLine(const std::string& path) {
  std::string text = DisplayUtf8(path);
  for (char& ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) ch = '?';
  }
  return text;
}

// prefix + text, with the start of text cut away ("...") so that the line fits in width
// characters; the end of a path says the most.
std::string FitLine(const std::string& prefix, const std::string& text, int width) {
  std::vector<std::size_t> starts;  // where each character of text begins
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const auto room = static_cast<long long>(width) - static_cast<long long>(prefix.size());
  if (static_cast<long long>(starts.size()) <= room) return prefix + text;
  if (room <= 3) return prefix.substr(0, width > 0 ? static_cast<std::size_t>(width) : 0);
  const std::size_t keep = static_cast<std::size_t>(room - 3);
  return prefix + "..." + text.substr(starts[starts.size() - keep]);
}

void CheckWritten(std::ostream& out) {
  if (!out) throw Failure("standard output", "Cannot write.");
}

}  // namespace

std::string EscapeControls(std::string_view text, bool keep_layout) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto hex = [&](const char* prefix, uint32_t value, int digits) {
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(text, i, &cp);
    if (len > 1 && cp >= 0x80 && cp <= 0x9F) {
      hex("\\u00", cp, 2);  // a C1 control written in UTF-8
    } else if (len > 1) {
      out.append(text, i, len);
    } else if ((c == '\n' || c == '\t') && keep_layout) {
      out += text[i];
    } else if (c == '\r' && keep_layout && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      hex("\\x", c, 2);  // a raw byte some terminals take as C1
    } else {
      out += text[i];
    }
    i += len > 1 ? len : 1;
  }
  return out;
}

void ShownNames::Add(const std::string& name) {
  const std::string shown = EscapeControls(name, false);
  if (shown == name) return;
  for (const auto& known : names_) {
    if (known.first == name) return;
  }
  names_.emplace_back(name, shown);
  // The longest first, so that a name is never replaced inside a longer one that holds it.
  std::sort(names_.begin(), names_.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string ShownNames::Show(const std::string& text) const {
  std::string out = text;
  for (const auto& [name, shown] : names_) {
    for (std::size_t at = out.find(name); at != std::string::npos;
         at = out.find(name, at + shown.size())) {
      out.replace(at, name.size(), shown);
    }
  }
  return EscapeControls(out, true);
}

bool Answerer::Answer(const std::string& text, const std::string& caption, bool json) {
  if (fixed_) return *fixed_;
  if (!term_.stdin_is_tty) {
    if (!warned_) {
      term_.err << "velmora-cli: no terminal to ask on; answering Cancel (use --yes or --no)\n";
      warned_ = true;
    }
    return false;
  }
  if (json) term_.err << caption << "\n" << text << "\n";
  for (;;) {
    term_.err << "OK or Cancel? (o/c) " << std::flush;
    std::string line;
    if (!std::getline(term_.in, line)) return false;
    if (line == "o" || line == "O" || line == "ok" || line == "OK") return true;
    if (line == "c" || line == "C" || line == "cancel" || line == "Cancel") return false;
  }
}

void ProgressLine::Show(std::size_t position, std::size_t total, const std::string& path) {
  if (!on_) return;
  const int columns = term_.columns > 0 ? term_.columns : kDefaultColumns;
  // One column is left free: writing into the last one makes some terminals wrap.
  line_ = FitLine("[" + std::to_string(position) + "/" + std::to_string(total) + "] ",
                  OneLine(path), columns - 1);
  Draw();
}

void ProgressLine::Hide() {
  if (!visible_) return;
  term_.err << kClearLine << std::flush;
  visible_ = false;
}

void ProgressLine::Restore() {
  if (on_ && !visible_ && !line_.empty()) Draw();
}

void ProgressLine::Finish() {
  Hide();
  line_.clear();
}

void ProgressLine::Draw() {
  // Whatever waits on stdout goes first, so it is not drawn over.
  term_.out << std::flush;
  term_.err << '\r' << line_ << "\033[K" << std::flush;
  visible_ = true;
}

void PlainUi::Print(const std::string& text) {
  progress_.Hide();
  term_.out << text << std::flush;
  CheckWritten(term_.out);
  progress_.Restore();
}

void PlainUi::ShowNote(const std::string& text) {
  Print(names_.Show(text) + "\n\n");
}

void PlainUi::ShowError(const std::string& text, const std::string& caption) {
  Print(names_.Show(caption + ": " + text) + "\n\n");
}

bool PlainUi::AskOkCancel(const std::string& text, const std::string& caption) {
  progress_.Hide();
  term_.out << names_.Show(caption) << "\n" << names_.Show(text) << "\n" << std::flush;
  CheckWritten(term_.out);
  const bool ok = answerer_.Answer(text, caption, false);
  term_.out << (ok ? "-> OK" : "-> Cancel") << "\n\n" << std::flush;
  CheckWritten(term_.out);
  progress_.Restore();
  return ok;
}

void PlainUi::WouldWrite(const std::string& path, bool replaces) {
  Print((replaces ? "would replace " : "would write ") + EscapeControls(path, false) + "\n");
}

void PlainUi::WouldCopy(const std::string& from, const std::string& to) {
  Print("would copy " + EscapeControls(from, false) + " -> " + EscapeControls(to, false) + "\n");
}

void JsonUi::ShowNote(const std::string& text) {
  Line("{\"op\":\"ShowNote\",\"text\":" + JsonString(text) + "}");
}

void JsonUi::ShowError(const std::string& text, const std::string& caption) {
  Line("{\"op\":\"ShowError\",\"text\":" + JsonString(text) +
       ",\"caption\":" + JsonString(caption) + "}");
}

bool JsonUi::AskOkCancel(const std::string& text, const std::string& caption) {
  const bool ok = answerer_.Answer(text, caption, true);
  Line("{\"op\":\"AskOkCancel\",\"text\":" + JsonString(text) +
       ",\"caption\":" + JsonString(caption) + ",\"answer\":" + (ok ? "true" : "false") + "}");
  return ok;
}

void JsonUi::SetStatus(const std::string& text) {
  Line("{\"op\":\"SetStatus\",\"text\":" + JsonString(text) + "}");
}

void JsonUi::SetBusy(bool on) {
  Line(std::string("{\"op\":\"SetBusy\",\"on\":") + (on ? "true" : "false") + "}");
}

void JsonUi::WouldWrite(const std::string& path, bool replaces) {
  Line("{\"op\":\"WouldWrite\",\"path\":" + JsonString(path) +
       (replaces ? ",\"replaces\":true}" : "}"));
}

void JsonUi::WouldCopy(const std::string& from, const std::string& to) {
  Line("{\"op\":\"WouldCopy\",\"from\":" + JsonString(from) + ",\"path\":" + JsonString(to) + "}");
}

void JsonUi::Failure(const std::string& message) {
  // The last line: when stdout is what failed, stderr has to carry it.
  if (term_.out)
    term_.out << "{\"op\":\"Failure\",\"message\":" << JsonString(message) << "}\n" << std::flush;
  if (!term_.out) term_.err << "velmora-cli: " << EscapeControls(message, false) << "\n";
}

void JsonUi::Line(const std::string& line) {
  term_.out << line << "\n" << std::flush;
  CheckWritten(term_.out);
}

}  // namespace velmora::cli
