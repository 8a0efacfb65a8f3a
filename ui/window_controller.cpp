/*
 * Runs one batch at a time for a window and keeps what the window later shows of it. Opening,
 * dropping and converting again all lead to Run, which sets running_, rereads the tables files and
 * starts the batch thread with hooks. The last hook reaches BatchEnded, which stores the results
 * and clears running_. While that flag is set, the list of tables files cannot be changed and no
 * second batch starts. The batch's calls come to the window's thread through Post and Serve, and a
 * close asked for meanwhile is only noted, for BatchEnded to post.
 */
#include "ui/window_controller.h"

#include <exception>
#include <utility>

#include "batch/file_error.h"
#include "batch/report.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/names.h"
#include "ui/remembered.h"

namespace velmora::ui {

// With 23 errors the text says "not used, 23 errors", lists the first 20 and ends with "... and 3
// more"; with exactly 20 there is no such last line.
std::string TablesFileText(const TablesFile& file) {
  const auto counted = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (file.errors.empty()) {
    return file.name + ": " + counted(static_cast<std::size_t>(file.ids), "id", "ids") + ", " +
           counted(static_cast<std::size_t>(file.pairs), "pair", "pairs");
  }
  constexpr std::size_t kShownErrors = 20;
  std::string text = file.name + ": not used, " + counted(file.errors.size(), "error", "errors");
  for (std::size_t i = 0; i < file.errors.size() && i < kShownErrors; ++i) {
    text += "\n" + file.errors[i];
  }
  if (file.errors.size() > kShownErrors) {
    text += "\n... and " + std::to_string(file.errors.size() - kShownErrors) + " more";
  }
  return text;
}

// batch_ is built on calls_, so calls_ must stay declared before it in the class: members are
// initialised in the order of their declaration.
WindowController::WindowController(WindowView& view, platform::Settings* settings)
    : view_(view),
      settings_(settings),
      calls_([this](std::function<void()> task) { view_.Post(std::move(task)); },
             [this](const std::function<void()>& call) { Serve(call); }),
      batch_(calls_) {}

WindowController::~WindowController() {
  Shutdown();
}

// Close comes before Join: Join blocks this thread, so a batch still waiting for an answer from it
// would never end. The destructor calls this again after the window has, so each step must bear
// being repeated.
void WindowController::Shutdown() {
  calls_.Close();
  batch_.RequestStop();
  batch_.Join();
}

// The tables are parsed before the settings are looked at, so they are there without settings too.
// Remembered tables files start as bare paths, which ReadTablesFiles then fills in.
void WindowController::FormCreate() {
  state_.Begin();
  tables_.ParseReplaceTable();
  if (settings_ == nullptr) return;
  Remembered remembered = ReadRemembered(*settings_);
  options_ = remembered.options;
  last_folder_ = remembered.last_folder;
  notes_ = std::move(remembered.problems);
  for (const std::string& path : remembered.tables_files) {
    tables_files_.push_back(TablesFile{path, {}, {}, 0, 0, {}});
  }
  if (!tables_files_.empty()) ReadTablesFiles();
}

void WindowController::FormClose() {
  tables_ = ReplaceTables();
}

void WindowController::Open1Click() {
  Run([this] {
    std::vector<std::string> files = view_.PickFiles(last_folder_);
    if (!files.empty()) {
      std::string folder = Directory(files.front());
      // Without its last separator, unless that is all there is ("/", "C:\").
      if (folder.size() > 1 && platform::IsPathSeparator(folder.back()) &&
          !platform::IsPathSeparator(folder[folder.size() - 2]) &&
          folder[folder.size() - 2] != ':') {
        // "/maps/" becomes "/maps", while "C:\" stays because a colon stands before its separator.
        // A folder ending in two separators is left alone too.
        folder.pop_back();
      }
      // An empty folder keeps the one remembered before, and an unchanged one costs no write to
      // the settings.
      if (!folder.empty() && folder != last_folder_) {
        last_folder_ = folder;
        if (settings_ != nullptr) Remember(RememberLastFolder(*settings_, folder));
      }
    }
    return files;
  });
}

// A failed save interrupts nobody: it becomes a note, which BatchEnded hands to the results of the
// next batch that had files.
void WindowController::Remember(const platform::Result<void>& saved) {
  if (saved) return;
  notes_.push_back("The settings cannot be saved (" + Failure(saved.error()).Message() + ").");
}

void WindowController::Options1Click() {
  if (running_) return;
  if (const std::optional<WindowOptions> chosen = view_.EditOptions(options_)) SetOptions(*chosen);
}

// This may be called while a batch runs: Run has taken its own batch_options_ from options_, so
// the change holds from the next batch on.
void WindowController::SetOptions(const WindowOptions& options) {
  options_ = options;
  if (settings_ != nullptr) Remember(RememberOptions(*settings_, options));
}

void WindowController::OpenPaths(const std::vector<std::string>& paths) {
  // Capturing by reference is enough here, since Run calls choose before it returns.
  Run([&paths] { return paths; });
}

void WindowController::OpenLater(std::vector<std::string> paths) {
  view_.Post([this, paths = std::move(paths)] { OpenPaths(paths); });
}

std::vector<std::string> WindowController::DroppablePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> taken;
  for (const std::string& path : paths) {
    if (platform::IsRegularFile(path) || platform::IsDirectory(path)) taken.push_back(path);
  }
  return taken;
}

bool WindowController::AcceptsDrop(const std::vector<std::string>& paths) const {
  return !running_ && !DroppablePaths(paths).empty();
}

bool WindowController::Drop(const std::vector<std::string>& paths) {
  if (running_) return false;
  std::vector<std::string> taken = DroppablePaths(paths);
  if (taken.empty()) return false;
  OpenLater(std::move(taken));
  return true;
}

// Returns as soon as the batch thread is started; the end arrives later through the finished hook.
// Each way out after running_ is set must lead to BatchEnded, or the menu stays disabled and later
// batches are ignored.
void WindowController::Run(const std::function<std::vector<std::string>()>& choose,
                           std::vector<std::string> below) {
  if (running_) return;
  // Set before the dialog, whose loop serves drops and menu keys. Closing stays: it asks.
  running_ = true;
  view_.EnableMenu(false, false);
  state_.Begin();
  std::vector<std::string> paths;
  try {
    paths = choose();
  } catch (...) {  // the open dialog: what it threw ends this batch before it began
    // This end names no files, so BatchEnded shows the error and frees the window but leaves the
    // earlier results as they were.
    BatchEnd failed;
    failed.kind = BatchEnd::Kind::Failed;
    failed.failure = CurrentFailure();
    BatchEnded(failed);
    return;
  }
  // The tables as they are now: a file with errors is left out, and the batch says so first.
  ReadTablesFiles();
  std::vector<TablesFile> used;
  std::string unused;
  for (const TablesFile& file : tables_files_) {
    if (file.errors.empty()) {
      used.push_back(file);
    } else {
      unused += "\n\n" + TablesFileText(file);
    }
  }
  tables_.ParseReplaceTable(used);
  if (!unused.empty()) view_.ShowNote(kTablesNotUsed + unused);
  BatchHooks hooks;
  batch_failed_ = false;
  alerted_ = false;
  // position counts from 1, so while file 12 of 40 is being converted the progress shows 11 done.
  hooks.progress = [this](std::size_t position, std::size_t total) {
    view_.ShowPosition(PositionText(position, total));
    view_.ShowProgress(position - 1, total, batch_failed_);
  };
  hooks.file_done = [this](const FileReport& report, std::size_t total) {
    const bool failed = report.Is(FileError::Kind::Failed);
    batch_failed_ = batch_failed_ || failed;
    // index counts from 0: of 40 files, index 39 is the last. A failure at index 4 is also the
    // last when keep_going is off, because the batch goes no further.
    const bool last = report.index + 1 == total || (failed && !batch_options_.keep_going);
    if (!last) return;
    // Before the batch's last boxes ("Done !!", the failure's), which wait for the user.
    view_.ShowProgress(report.index + 1, total, batch_failed_);
    view_.Alert();
    alerted_ = true;
  };
  hooks.finished = [this](const BatchEnd& end) { BatchEnded(end); };
  // Must be set before Start, as file_done and BatchEnded read it through this.
  batch_options_ = BatchOptionsOf(options_);
  batch_options_.below = std::move(below);
  batch_.Start(BatchContext{view_, state_, tables_, *files_}, std::move(paths), std::move(hooks),
               batch_options_);
}

void WindowController::BatchEnded(const BatchEnd& end) {
  view_.ShowPosition(std::string());
  if (end.kind == BatchEnd::Kind::Failed) {
    // A failure that did not pass through file_done as the last file has not been announced yet.
    // The error state stays up while the box below waits, and is cleared after it.
    if (!alerted_) {
      view_.ShowProgress(end.reports.size(), end.files.size(), true);
      view_.Alert();
    }
    view_.SetBusy(false);
    view_.ShowError(end.failure ? end.failure->Message() : std::string(), kApplicationTitle);
  }
  view_.ShowProgress(0, 0, false);
  // A batch of no files (the dialog cancelled) leaves the results of the one before.
  bool attention = false;
  if (!end.files.empty()) {
    results_ = ResultRows(end);
    results_below_ = end.below;
    summary_ = SummaryLine(end, batch_options_);
    // Moving leaves the vector in an unspecified state, hence the clear. A batch without files
    // does not get here, so its notes wait for the next one.
    shown_notes_ = std::move(notes_);
    notes_.clear();
    UnknownIdCensus census;
    for (const FileReport& report : end.reports) {
      census.Add(report);
      // A map refused, cancelled or failed: the results come up by themselves.
      attention = attention || report.error.has_value();
    }
    census_ = census.Entries();
    has_results_ = true;
  }
  // Cleared only once the error box is answered and the results are complete: until then drops are
  // refused and Results1Click does nothing, even if the box's message loop delivers them.
  running_ = false;
  view_.EnableMenu(true, has_results_);
  // Once this call has gone back to the batch's thread, which then ends.
  if (close_after_batch_) {
    close_after_batch_ = false;
    view_.Post([this] { view_.CloseWindow(); });
  } else if (attention) {
    view_.Post([this] { Results1Click(); });
  }
}

void WindowController::Results1Click() {
  // Checked again because BatchEnded posts this call: a task already waiting may have started
  // another batch by the time it runs.
  if (running_ || !has_results_) return;
  view_.ShowResults();
}

// Returns indices into results_, not copies of rows, so they hold only until another batch
// replaces the results. ConvertAgain uses the same indices for results_below_.
std::vector<std::size_t> WindowController::ShownRows(const std::string& filter) const {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < results_.size(); ++i) {
    if (IsShown(results_[i], filter)) rows.push_back(i);
  }
  return rows;
}

std::string WindowController::InitialFilter() const {
  for (const ResultRow& row : results_) {
    if (NeedsAttention(row)) return kNeedingAttention;
  }
  return std::string();
}

void WindowController::WriteBatchFile(const std::string& path, const std::string& text) const {
  // A slip in the save dialog must not cost a map or what the batch made of it.
  std::vector<std::string> maps, written;
  for (const ResultRow& row : results_) {
    maps.push_back(row.path);
    written.insert(written.end(), row.outputs.begin(), row.outputs.end());
  }
  WriteReport(path, text, maps, written);
}

void WindowController::SaveReport(const std::string& path) const {
  // The tables are the last batch's until the next one begins.
  WriteBatchFile(path, ReportText(tables_.GivenFiles(), results_));
}

void WindowController::SaveCensus(const std::string& path) const {
  WriteBatchFile(path, CensusTablesFile(census_));
}

void WindowController::Tables1Click() {
  if (running_) return;
  ReadTablesFiles();
  view_.ShowTables();
}

std::vector<std::string> WindowController::TablesFilePaths() const {
  std::vector<std::string> paths;
  for (const TablesFile& file : tables_files_) paths.push_back(file.name);
  return paths;
}

bool WindowController::AddTablesFile(const std::string& path) {
  if (running_) return false;
  const std::string key = platform::SameFileKey(path);
  for (const TablesFile& file : tables_files_) {
    // An empty key is not compared, since two files without one would pass for the same file;
    // equal paths are still caught.
    if (file.name == path || (!key.empty() && platform::SameFileKey(file.name) == key)) {
      return false;
    }
  }
  tables_files_.push_back(TablesFile{path, {}, {}, 0, 0, {}});
  ReadTablesFiles();
  RememberTables();
  return true;
}

bool WindowController::RemoveTablesFile(std::size_t index) {
  if (running_ || index >= tables_files_.size()) return false;
  tables_files_.erase(tables_files_.begin() + static_cast<std::ptrdiff_t>(index));
  ReadTablesFiles();
  RememberTables();
  return true;
}

bool WindowController::SetTablesFiles(const std::vector<std::string>& paths) {
  if (running_) return false;
  tables_files_.clear();
  for (const std::string& path : paths) tables_files_.push_back(TablesFile{path, {}, {}, 0, 0, {}});
  ReadTablesFiles();
  RememberTables();
  return true;
}

void WindowController::RememberTables() {
  if (settings_ != nullptr) Remember(RememberTablesFiles(*settings_, TablesFilePaths()));
}

// Keeps only the names and loads every file afresh, then checks them as one list, which is why
// adding or removing one file rereads them all. The result of the check is dropped because callers
// go by each file's own errors.
void WindowController::ReadTablesFiles() {
  std::vector<TablesFile> files;
  for (const TablesFile& file : tables_files_) files.push_back(LoadTablesFile(file.name));
  (void)CheckTablesFiles(files);
  tables_files_ = std::move(files);
}

std::vector<std::string> WindowController::ConvertAgainFiles(const std::string& filter) const {
  std::vector<std::string> files;
  for (const std::size_t row : ShownRows(filter)) files.push_back(results_[row].path);
  return files;
}

bool WindowController::ConvertAgain(const std::string& filter) {
  const std::vector<std::string> files = ConvertAgainFiles(filter);
  if (running_ || files.empty()) return false;
  // Each output goes where it went in the batch the file came from, below the output folder.
  std::vector<std::string> below;
  // Rows 2 and 5 shown send results_below_[2] and [5], in the same order as files. If the two
  // lists differ in length the indices would not match, so below stays empty.
  if (results_below_.size() == results_.size()) {
    for (const std::size_t row : ShownRows(filter)) below.push_back(results_below_[row]);
  }
  Run([&files] { return files; }, std::move(below));
  return true;
}

bool WindowController::CloseRequested() {
  // A running batch still works with the tables: the window closes once it has ended.
  if (running_) {
    // Asks only when no box of the batch is open, the question is not already up and the user has
    // not already agreed.
    if (serving_ == 0 && !asking_to_stop_ && !close_after_batch_) AskToStop();
    return false;
  }
  FormClose();
  return true;
}

void WindowController::Serve(const std::function<void()>& call) {
  if (asking_to_stop_) {
    kept_calls_.push_back(call);
    return;
  }
  ++serving_;
  // Counts down in its destructor, so a call that throws does not leave serving_ raised and the
  // stop question blocked for good.
  struct Leave {
    int& serving;
    ~Leave() { --serving; }
  } leave{serving_};
  call();
}

// The question's message loop can deliver calls of the batch; with asking_to_stop_ set, Serve
// keeps them instead of opening their boxes over it.
void WindowController::AskToStop() {
  asking_to_stop_ = true;
  bool stop = false;
  std::exception_ptr failure;
  try {
    stop = view_.AskOkCancel(kStopQuestion, kApplicationTitle);
  } catch (...) {  // the question: the batch's kept calls are served before it is thrown again
    failure = std::current_exception();
  }
  // Cleared before the kept calls are served, or Serve would only put them back in the list.
  asking_to_stop_ = false;
  if (stop) {
    // Set before the kept calls run, because the batch's end may be among them: BatchEnded must
    // find the flag to close the window. When the question threw, stop is still false and the
    // batch goes on.
    close_after_batch_ = true;
    batch_.RequestStop();
  }
  // What the batch asked for meanwhile, in its order: it waits for them.
  std::vector<std::function<void()>> kept;
  kept.swap(kept_calls_);
  for (const auto& call : kept) Serve(call);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora::ui
