#pragma once
// How a batch looks on the terminal: the answers to the question, the progress line, and the
// two output forms (plain text for people, JSON lines for scripts).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "batch/batch_ui.h"
#include "batch/explain.h"
#include "cli/cli.h"

namespace velmora::cli {

// text with the bytes a terminal would act on shown escaped: control characters as \n, \t, \r,
// \xHH (and C1 controls in UTF-8 as \u00HH). With keep_layout the layout a message may have
// (LF, CR LF, tab) stays as it is.
std::string EscapeControls(std::string_view text, bool keep_layout);

// The batch's file names that hold such bytes, so that a message naming one shows it escaped
// whole, line breaks included, while the message's own line breaks stay.
class ShownNames {
 public:
  void Add(const std::string& name);
  // text with each known name escaped, and any other control byte but the line breaks too.
  std::string Show(const std::string& text) const;

 private:
  std::vector<std::pair<std::string, std::string>> names_;  // as named, as shown
};

// How the "Nothing changed" question gets its answer.
class Answerer {
 public:
  Answerer(std::optional<bool> fixed, Terminal& term) : fixed_(fixed), term_(term) {}
  // Whether the person at the terminal is asked (no fixed answer, a terminal on stdin).
  bool Asks() const { return !fixed_ && term_.stdin_is_tty; }
  // show_question: the question is not on the terminal yet, so it goes to stderr with the prompt,
  // after about (the file it is about, as it is to be shown) when that is not empty.
  bool Answer(const std::string& text, const std::string& caption, const std::string& about,
              bool show_question);

 private:
  std::optional<bool> fixed_;
  Terminal& term_;
  bool warned_ = false;
};

// "[12/400] maps/desert.npz" on stderr, redrawn in place and fitted to the terminal's width by
// cutting the middle of the folder path, so the file's name stays. Off, it prints nothing at all.
class ProgressLine {
 public:
  ProgressLine(Terminal& term, bool on) : term_(term), on_(on) {}
  // Shows the file at position (from 1) of total.
  void Show(std::size_t position, std::size_t total, const std::string& path);
  // Takes the line away while something else is printed, and puts it back afterwards.
  void Hide();
  void Restore();
  // Takes the line away for good.
  void Finish();

 private:
  void Draw();
  Terminal& term_;
  bool on_;
  std::string line_;      // the line last shown, empty when none
  bool visible_ = false;  // whether it is on the screen now
};

// What the command line asked for that changes how files are told about.
struct UiSettings {
  bool keep_going = false;  // a failed file is reported and the batch goes on
  bool quiet = false;       // no line per written file
  bool dry_run = false;     // nothing is written; the planned writes are listed instead
  bool explain = false;     // each file's explanation is shown after it
};

// The terminal's BatchUi, with what the front end adds to the batch's own operations.
class CliUi : public BatchUi {
 public:
  // A dry run's output that would be written, or side file that would be copied.
  virtual void WouldWrite(const std::string& path, bool replaces) = 0;
  virtual void WouldCopy(const std::string& from, const std::string& to) = 0;
  // A file of the batch begins (index from 0) and is done with.
  virtual void BeginFile(const std::string& path, std::size_t index, std::size_t total) = 0;
  virtual void EndFile(const FileReport& report) = 0;
  // A named map that does not exist, found before the batch starts; passed_over: it is left out
  // of the batch and counts as failed.
  virtual void Missing(const std::string& path, const std::string& message, bool passed_over) = 0;
  // A folder or folder entry that could not be read, passed over (with -k) and counted as failed.
  virtual void Unreadable(const std::string& path, const std::string& message) = 0;
};

// Plain text for people: each note, error and question as it stands, after a line naming the file
// it is about.
class PlainUi : public CliUi {
 public:
  // names: the batch's names to show escaped in messages.
  PlainUi(Terminal& term, Answerer& answerer, ProgressLine& progress, const ShownNames& names,
          UiSettings settings)
      : term_(term), answerer_(answerer), progress_(progress), names_(names), settings_(settings) {}
  void ShowNote(const std::string& text) override;
  void ShowError(const std::string& text, const std::string& caption) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void SetStatus(const std::string& text) override { status_ = text; }
  void SetBusy(bool) override {}
  void WouldWrite(const std::string& path, bool replaces) override;
  void WouldCopy(const std::string& from, const std::string& to) override;
  void BeginFile(const std::string& path, std::size_t index, std::size_t total) override;
  void EndFile(const FileReport& report) override;
  void Missing(const std::string& path, const std::string& message, bool passed_over) override;
  void Unreadable(const std::string& path, const std::string& message) override;
  const std::string& status() const { return status_; }

 private:
  // Prints text on stdout, after the file's name when nothing was said about the file yet.
  void Print(const std::string& text);
  void PrintFileName();
  // A line on stdout that names its file itself.
  void PrintLine(const std::string& line);
  void PrintError(const std::string& text);
  Terminal& term_;
  Answerer& answerer_;
  ProgressLine& progress_;
  const ShownNames& names_;
  UiSettings settings_;
  std::string status_;
  std::string file_;    // the file being converted, empty between files
  bool named_ = false;  // whether its name was printed
};

// One JSON object per line for every operation, in order.
class JsonUi : public CliUi {
 public:
  JsonUi(Terminal& term, Answerer& answerer, UiSettings settings)
      : term_(term), answerer_(answerer), settings_(settings) {}
  void ShowNote(const std::string& text) override;
  void ShowError(const std::string& text, const std::string& caption) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void SetStatus(const std::string& text) override;
  void SetBusy(bool on) override;
  void WouldWrite(const std::string& path, bool replaces) override;
  void WouldCopy(const std::string& from, const std::string& to) override;
  void BeginFile(const std::string& path, std::size_t index, std::size_t total) override;
  void EndFile(const FileReport& report) override;
  void Missing(const std::string& path, const std::string& message, bool passed_over) override;
  void Unreadable(const std::string& path, const std::string& message) override;
  // A failure that ended the batch; the last line.
  void Failure(const std::string& message);

 private:
  void Line(const std::string& line);
  // The Explain line before a file's Outcome, with --explain.
  void Explain(const std::string& path, const Explanation& explanation);
  Terminal& term_;
  Answerer& answerer_;
  UiSettings settings_;
  std::string file_;
};

// The JSON fields that tell about one file: "path":...,"result":...,"reason":...,"outputs":[...]
// (the reason empty when there is none).
std::string FileFields(const std::string& path, const std::string& result,
                       const std::string& reason, const std::vector<std::string>& outputs);

}  // namespace velmora::cli
