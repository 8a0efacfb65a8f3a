#include "ui/window_controller.h"

#include <exception>
#include <utility>

#include "core/failure.h"
#include "core/platform/files.h"
#include "core/platform/names.h"
#include "core/text.h"
#include "ui/remembered.h"

namespace velmora::ui {

WindowController::WindowController(WindowView& view, Settings* settings)
    : view_(view),
      settings_(settings),
      calls_([this](std::function<void()> task) { view_.Post(std::move(task)); },
             [this](const std::function<void()>& call) { Serve(call); }),
      batch_(calls_) {}

WindowController::~WindowController() {
  Shutdown();
}

void WindowController::Shutdown() {
  calls_.Close();
  batch_.RequestStop();
  batch_.Join();
}

void WindowController::FormCreate() {
  state_.ReplaceCount = 0;
  tables_.ParseReplaceTable();
  if (settings_ == nullptr) return;
  Remembered remembered = ReadRemembered(*settings_);
  options_ = remembered.options;
  last_folder_ = remembered.last_folder;
  notes_ = std::move(remembered.problems);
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
        folder.pop_back();
      }
      if (!folder.empty() && folder != last_folder_) {
        last_folder_ = folder;
        if (settings_ != nullptr) Remember(RememberLastFolder(*settings_, folder));
      }
    }
    return files;
  });
}

void WindowController::Remember(const platform::Result<void>& saved) {
  if (saved) return;
  notes_.push_back("The settings cannot be saved (" + saved.failure().Message() + ").");
}

void WindowController::Options1Click() {
  if (running_) return;
  if (const std::optional<WindowOptions> chosen = view_.EditOptions(options_)) SetOptions(*chosen);
}

void WindowController::SetOptions(const WindowOptions& options) {
  options_ = options;
  if (settings_ != nullptr) Remember(RememberOptions(*settings_, options));
}

void WindowController::OpenPaths(const std::vector<std::string>& paths) {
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

void WindowController::Run(const std::function<std::vector<std::string>()>& choose,
                           std::vector<std::string> below) {
  if (running_) return;
  // Set before the dialog, whose loop serves drops and menu keys. Closing stays: it asks.
  running_ = true;
  view_.EnableMenu(false, false);
  state_.ReplaceCount = 0;
  std::vector<std::string> paths;
  BatchEnd failed;
  failed.kind = BatchEnd::Kind::Failed;
  try {
    paths = choose();
  } catch (const std::exception& e) {
    failed.message = e.what();
    BatchEnded(failed);
    return;
  } catch (...) {
    BatchEnded(failed);
    return;
  }
  BatchHooks hooks;
  hooks.progress = [this](std::size_t position, std::size_t total) {
    view_.ShowPosition(PositionText(position, total));
  };
  hooks.finished = [this](const BatchEnd& end) { BatchEnded(end); };
  batch_options_ = BatchOptionsOf(options_);
  batch_options_.below = std::move(below);
  batch_.Start(BatchContext{view_, state_, tables_, *Files}, std::move(paths), std::move(hooks),
               batch_options_);
}

void WindowController::BatchEnded(const BatchEnd& end) {
  view_.ShowPosition(std::string());
  if (end.kind == BatchEnd::Kind::Failed) {
    view_.SetBusy(false);
    view_.ShowError(end.message, kApplicationTitle);
  }
  // A batch of no files (the dialog cancelled) leaves the results of the one before.
  bool attention = false;
  if (!end.files.empty()) {
    results_ = ResultRows(end);
    results_below_ = end.below;
    summary_ = SummaryLine(end, batch_options_);
    shown_notes_ = std::move(notes_);
    notes_.clear();
    has_results_ = true;
    for (const ResultRow& row : results_) {
      const std::string shown = ShownResult(row);
      attention = attention || shown == "refused" || shown == "cancelled" || shown == "failed";
    }
  }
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
  if (running_ || !has_results_) return;
  view_.ShowResults();
}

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

void WindowController::SaveReport(const std::string& path) const {
  // A slip in the save dialog must not cost a map or what the batch made of it.
  const std::string key = platform::SameFileKey(path);
  if (!key.empty()) {
    for (const ResultRow& row : results_) {
      bool clash = platform::SameFileKey(row.path) == key;
      for (const std::string& output : row.outputs) {
        clash = clash || platform::SameFileKey(output) == key;
      }
      if (clash) throw Failure(path, "Cannot create file. It is one of the batch's files.");
    }
  }
  DiskFileStore().ReplaceFile(path, ReportText(results_));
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
  if (results_below_.size() == results_.size()) {
    for (const std::size_t row : ShownRows(filter)) below.push_back(results_below_[row]);
  }
  Run([&files] { return files; }, std::move(below));
  return true;
}

bool WindowController::CloseRequested() {
  // A running batch still works with the tables: the window closes once it has ended.
  if (running_) {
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
  struct Leave {
    int& serving;
    ~Leave() { --serving; }
  } leave{serving_};
  call();
}

void WindowController::AskToStop() {
  asking_to_stop_ = true;
  bool stop = false;
  std::exception_ptr failure;
  try {
    stop = view_.AskOkCancel(kStopQuestion, kApplicationTitle);
  } catch (...) {
    failure = std::current_exception();
  }
  asking_to_stop_ = false;
  if (stop) {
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
