#include "cli/terminal_ui.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "core/cp1252.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora::cli {
namespace {

constexpr char kClearLine[] = "\r\033[K";
constexpr int kDefaultColumns = 80;

// The path as the terminal should show it on one line: UTF-8, control characters (C0, DEL and
// C1) as '?'.
std::string OneLine(const std::string& path) {
  const std::string utf8 = DisplayUtf8(path);
  std::string text;
  text.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      text += '?';
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      text += '?';  // a C1 control (U+0080 to U+009F), which terminals take as ESC and a letter
      ++i;
    } else {
      text += utf8[i];
    }
  }
  return text;
}

// Where each UTF-8 character of text begins.
std::vector<std::size_t> CharacterStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

// The last count characters of text (starts: CharacterStarts(text)).
std::string LastCharacters(const std::string& text, const std::vector<std::size_t>& starts,
                           std::size_t count) {
  return count == 0 ? std::string() : text.substr(starts[starts.size() - count]);
}

// prefix + path fitted into width characters. The file's name tells files apart, so the middle of
// the folder path gives way first ("maps/cam...er/desert.npz"); a name too long on its own
// keeps its end.
std::string FitLine(const std::string& prefix, const std::string& path, int width) {
  const auto room = static_cast<long long>(width) - static_cast<long long>(prefix.size());
  const std::vector<std::size_t> starts = CharacterStarts(path);
  if (static_cast<long long>(starts.size()) <= room) return prefix + path;
  if (room <= 3) return prefix.substr(0, width > 0 ? static_cast<std::size_t>(width) : 0);
  const std::string folder = Directory(path);
  const std::string name = path.substr(folder.size());
  const std::vector<std::size_t> name_starts = CharacterStarts(name);
  const long long folder_room = room - 3 - static_cast<long long>(name_starts.size());
  if (folder_room < 2) {
    return prefix + "..." + LastCharacters(name, name_starts, static_cast<std::size_t>(room - 3));
  }
  const std::vector<std::size_t> folder_starts = CharacterStarts(folder);
  const auto head = static_cast<std::size_t>(folder_room / 2);
  const auto tail = static_cast<std::size_t>(folder_room) - head;
  return prefix + folder.substr(0, folder_starts[head]) + "..." +
         LastCharacters(folder, folder_starts, tail) + name;
}

// The answer typed, when it is one: o, ok, y, yes or c, cancel, n, no in any letter case.
std::optional<bool> ReadAnswer(const std::string& typed) {
  const std::string word = LowerCase(Trim(typed));
  if (word == "o" || word == "ok" || word == "y" || word == "yes") return true;
  if (word == "c" || word == "cancel" || word == "n" || word == "no") return false;
  return std::nullopt;
}

constexpr char kAccepted[] =
    "Please answer o, ok, y or yes for OK, or c, cancel, n or no for Cancel.\n";

// The explanation under the file's name line, indented, as the rest of the plain output is
// escaped.
std::string ExplainText(const FileReport& report) {
  std::string text;
  for (const std::string& line : ExplainLines(report.explanation)) {
    text += "  " + EscapeControls(line, false) + "\n";
  }
  return text;
}

// The side-file copies that were there already and kept, as the conversion found them.
std::vector<std::string> KeptSideFiles(const FileReport& report) {
  std::vector<std::string> kept;
  for (const SideFileOutcome& side : report.explanation.sideFiles) {
    if (side.result == SideFileResult::Kept) kept.push_back(side.target);
  }
  return kept;
}

// Whether a side file was there and yet not copied as such: its copy was there already and is
// kept, or it may not be read.
bool PassedOver(const SideFileOutcome& side) {
  return side.result == SideFileResult::Kept || side.result == SideFileResult::NotCopied;
}

// What "wrote PATH" adds about the side files: their count, or when one was passed over (a copy
// already there kept, one that may not be read), which were copied and which not ("copied .wac;
// kept .til: KW_a.til already there", ".bin not copied: permission denied").
std::string SideFilesSaid(const FileReport& report) {
  const std::vector<SideFileOutcome>& sides = report.explanation.sideFiles;
  if (std::none_of(sides.begin(), sides.end(), PassedOver)) {
    const std::size_t copies = report.outputs.size() - 1;
    if (copies == 0) return "";
    return " (+" + std::to_string(copies) + (copies == 1 ? " side file)" : " side files)");
  }
  std::string copied, passed;
  for (const SideFileOutcome& side : sides) {
    if (side.result == SideFileResult::Copied) {
      copied += (copied.empty() ? "copied " : ", ") + EscapeControls(side.extension, false);
    } else if (side.result == SideFileResult::Kept) {
      passed += (passed.empty() ? "kept " : ", ") + EscapeControls(side.extension, false) + ": " +
                EscapeControls(FileName(side.target), false) + " already there";
    }
  }
  for (const SideFileOutcome& side : sides) {
    if (side.result == SideFileResult::NotCopied) {
      passed += (passed.empty() ? "" : "; ") + EscapeControls(side.extension, false) +
                " not copied: " + EscapeControls(side.reason, false);
    }
  }
  return " (" + copied + (copied.empty() ? "" : "; ") + passed + ")";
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

bool Answerer::Answer(const std::string& text, const std::string& caption, const std::string& about,
                      bool show_question) {
  if (fixed_) return *fixed_;
  if (!term_.stdin_is_tty) {
    if (!warned_) {
      term_.err << "velmora-cli: no terminal to ask on; answering Cancel (use --yes or --no)\n";
      warned_ = true;
    }
    return false;
  }
  if (show_question) {
    if (!about.empty()) term_.err << about << "\n";
    term_.err << caption << "\n" << text << "\n";
  }
  for (;;) {
    term_.err << "OK or Cancel? (o/c) " << std::flush;
    std::string line;
    if (!std::getline(term_.in, line)) return false;
    if (const std::optional<bool> answer = ReadAnswer(line)) return *answer;
    term_.err << kAccepted;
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

void PlainUi::PrintFileName() {
  if (file_.empty() || named_) return;
  term_.out << EscapeControls(file_, false) << "\n";
  named_ = true;
}

void PlainUi::Print(const std::string& text) {
  progress_.Hide();
  PrintFileName();
  term_.out << text << std::flush;
  CheckWritten(term_.out);
  progress_.Restore();
}

void PlainUi::PrintLine(const std::string& line) {
  progress_.Hide();
  term_.out << line << "\n" << std::flush;
  CheckWritten(term_.out);
  progress_.Restore();
}

void PlainUi::PrintError(const std::string& text) {
  progress_.Hide();
  term_.out << std::flush;
  term_.err << text << std::flush;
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
  PrintFileName();
  bool ok = false;
  if (answerer_.Asks() && !term_.stdout_is_tty) {
    // The person is at the terminal and stdout goes elsewhere: the question goes to them, and
    // stdout keeps only the answer.
    term_.out << std::flush;
    CheckWritten(term_.out);
    ok = answerer_.Answer(names_.Show(text), names_.Show(caption), EscapeControls(file_, false),
                          true);
    term_.out << names_.Show(caption) << (ok ? " -> OK" : " -> Cancel") << "\n\n" << std::flush;
  } else {
    term_.out << names_.Show(caption) << "\n" << names_.Show(text) << "\n" << std::flush;
    CheckWritten(term_.out);
    ok = answerer_.Answer(text, caption, std::string(), false);
    term_.out << (ok ? "-> OK" : "-> Cancel") << "\n\n" << std::flush;
  }
  CheckWritten(term_.out);
  progress_.Restore();
  return ok;
}

// The planned writes stand for the "wrote" line of a real run, so they name no file either.
void PlainUi::WouldWrite(const std::string& path, bool replaces) {
  PrintLine((replaces ? "would replace " : "would write ") + EscapeControls(path, false));
}

void PlainUi::WouldCopy(const std::string& from, const std::string& to) {
  PrintLine("would copy " + EscapeControls(from, false) + " -> " + EscapeControls(to, false));
}

void PlainUi::BeginFile(const std::string& path, std::size_t, std::size_t) {
  file_ = path;
  named_ = false;
}

void PlainUi::EndFile(const FileReport& report) {
  if (settings_.explain) {
    const std::string text = ExplainText(report);
    if (!text.empty()) Print(text);
  }
  file_.clear();
  if (report.Is(FileOutcome::Written) && !settings_.dry_run && !settings_.quiet &&
      !report.outputs.empty()) {
    PrintLine("wrote " + EscapeControls(report.outputs.front(), false) + SideFilesSaid(report));
  }
  // A file there that is no map is said to be passed over; one not there was told about before.
  if (report.Is(FileOutcome::Skipped) && platform::PathExists(report.path)) {
    PrintLine("skipped " + EscapeControls(report.path, false) + ": not a map (" +
              EscapeControls(Extension(FileName(report.path)), false) + ")");
  }
  // A failure names its file already.
  if (report.Is(FileError::Kind::Failed) && settings_.keep_going) {
    PrintError("velmora-cli: " + names_.Show(report.error->Message()) + "\n");
  }
}

void PlainUi::Missing(const std::string& path, const std::string&, bool passed_over) {
  PrintError("velmora-cli: warning: " + EscapeControls(path, false) + " does not exist" +
             (passed_over ? "; passed over\n" : "; the batch will end there (use -k to go on)\n"));
}

void PlainUi::Unreadable(const std::string&, const std::string& message) {
  PrintError("velmora-cli: " + EscapeControls(message, false) + "\n");
}

void JsonUi::ShowNote(const std::string& text) {
  Line("{\"op\":\"ShowNote\",\"text\":" + JsonString(text) + "}");
}

void JsonUi::ShowError(const std::string& text, const std::string& caption) {
  Line("{\"op\":\"ShowError\",\"text\":" + JsonString(text) +
       ",\"caption\":" + JsonString(caption) + "}");
}

bool JsonUi::AskOkCancel(const std::string& text, const std::string& caption) {
  // The question's text is not on stdout for the person to read, so it is shown with the prompt.
  const bool ok = answerer_.Answer(EscapeControls(text, true), EscapeControls(caption, false),
                                   EscapeControls(file_, false), true);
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

void JsonUi::BeginFile(const std::string& path, std::size_t index, std::size_t total) {
  file_ = path;
  Line("{\"op\":\"File\",\"path\":" + JsonString(path) + ",\"index\":" + std::to_string(index + 1) +
       ",\"total\":" + std::to_string(total) + "}");
}

void JsonUi::EndFile(const FileReport& report) {
  file_.clear();
  if (report.Is(FileError::Kind::Failed) && settings_.keep_going) {
    Line("{\"op\":\"FileFailed\",\"path\":" + JsonString(report.path) +
         ",\"message\":" + JsonString(report.error->Message()) + "}");
  }
  Explain(report.path, report.explanation);
  // The side-file copies kept as they were are named only when there are some, so the line stays
  // as it always was otherwise.
  const std::vector<std::string> kept = KeptSideFiles(report);
  Line("{\"op\":\"Outcome\"," +
       FileFields(report.path, ResultName(report), report.Reason(), report.outputs) +
       (kept.empty() ? "" : ",\"kept\":" + JsonList(kept)) + "}");
}

void JsonUi::Missing(const std::string& path, const std::string& message, bool passed_over) {
  if (!passed_over) return;  // the batch fails on it when its turn comes, as on any failure
  Line("{\"op\":\"FileFailed\",\"path\":" + JsonString(path) +
       ",\"message\":" + JsonString(message) + "}");
  Explain(path, {});
  Line("{\"op\":\"Outcome\"," + FileFields(path, "failed", message, {}) + "}");
}

void JsonUi::Unreadable(const std::string& path, const std::string& message) {
  Line("{\"op\":\"FileFailed\",\"path\":" + JsonString(path) +
       ",\"message\":" + JsonString(message) + "}");
  Explain(path, {});
  Line("{\"op\":\"Outcome\"," + FileFields(path, "failed", message, {}) + "}");
}

void JsonUi::Explain(const std::string& path, const Explanation& explanation) {
  if (!settings_.explain) return;
  Line("{\"op\":\"Explain\",\"path\":" + JsonString(path) + "," + ExplanationJson(explanation) +
       "}");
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

std::string FileFields(const std::string& path, const std::string& result,
                       const std::string& reason, const std::vector<std::string>& outputs) {
  return "\"path\":" + JsonString(path) + ",\"result\":" + JsonString(result) +
         ",\"reason\":" + JsonString(reason) + ",\"outputs\":" + JsonList(outputs);
}

}  // namespace velmora::cli
