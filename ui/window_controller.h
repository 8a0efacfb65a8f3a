#pragma once
// What both windows do, whatever draws them: File > Open, drops, the files named on the command
// line, one batch at a time on the batch thread, the position of the file being converted, the
// question whether to stop a batch when the window is closed, and the batch's end. A window
// realises WindowView (boxes, the dialog, the ring and the status bar) and forwards its events
// here; it decides nothing itself.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_context.h"
#include "batch/batch_thread.h"
#include "batch/census.h"
#include "batch/disk_store.h"
#include "core/file_store.h"
#include "core/tables.h"
#include "platform/settings.h"
#include "ui/options.h"
#include "ui/posted_ui_thread.h"
#include "ui/results.h"
#include "ui/window_texts.h"

namespace velmora::ui {

// What a window does for the controller. Everything is called on the window's thread, except
// Post. BatchUi is the batch's own: notes, errors, questions, the status text, the busy state.
class WindowView : public BatchUi {
 public:
  // The open dialog, starting in folder (empty: where the system starts it): the files chosen, in
  // its order; none when it was cancelled.
  virtual std::vector<std::string> PickFiles(const std::string& folder) = 0;
  // The position of the file being converted ("12/40"), in the ring and the third panel; empty
  // between batches.
  virtual void ShowPosition(const std::string& text) = 0;
  // Which items of the File menu can be chosen: Open, Options and Tables (not while a batch
  // runs), and Results (once a batch has ended, not while the next one runs).
  virtual void EnableMenu(bool open, bool results) = 0;
  // How far the batch is, where the system shows it beside the window (the taskbar button on
  // Windows): done of total files, in the error state once a file failed; total 0 clears it.
  virtual void ShowProgress(std::size_t done, std::size_t total, bool failed) = 0;
  // The batch's files are done: when the window is not in front, it draws the user's eye (a
  // flash of the taskbar button, the urgency hint).
  virtual void Alert() = 0;
  // File > Options: the dialog, showing current; what the user chose, none when cancelled.
  virtual std::optional<WindowOptions> EditOptions(const WindowOptions& current) = 0;
  // File > Results: the summary and the notes (Summary, Notes), the list of the last batch's
  // files (Results, ShownRows, ExplanationText) under the filter (first InitialFilter), Save
  // report (SaveReport), Convert again (ConvertAgain with the filter chosen) and the census of
  // the unknown ids (Census, SaveCensus), over this controller. Also shown by itself once a
  // batch has ended with a map refused, cancelled or failed.
  virtual void ShowResults() = 0;
  // File > Tables: the tables files in effect (TablesFiles, TablesFileText), Add
  // (AddTablesFile) and Remove (RemoveTablesFile), over this controller.
  virtual void ShowTables() = 0;
  // Closes the window for good: the controller has agreed to it.
  virtual void CloseWindow() = 0;
  // Runs task on the window's thread soon, after what is already waiting there; may be called
  // from any thread. Tasks not yet run when the window goes are dropped.
  virtual void Post(std::function<void()> task) = 0;
};

// What File > Tables shows for a tables file: "reddunes.txt: 2 ids, 1 pair", or for one with
// errors "reddunes.txt: not used, 2 errors" and the errors (FILE:LINE: what is wrong), one a
// line, the first 20 of them.
std::string TablesFileText(const TablesFile& file);

class WindowController {
 public:
  // settings, when given, are where the options and the Open dialog's last folder are
  // remembered (see ui/remembered.h); they must outlive the controller.
  explicit WindowController(WindowView& view, platform::Settings* settings = nullptr);
  // Shutdown, if the window has not called it.
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // The window is going: a running batch gets no more answers (its questions count as Cancel,
  // nothing more is saved) and ends after its current file; waits for it. Call it before the
  // view goes.
  void Shutdown();

  // The window's handlers.
  void FormCreate();  // the tables are parsed, the count reset, what was remembered read
  void FormClose();   // the tables are let go
  void Open1Click();  // File > Open: the dialog, then a batch of the files chosen
  // File > Options: the dialog; what is chosen there holds for the next batches. Not while a
  // batch runs.
  void Options1Click();
  // The window's close box, File > Exit, Ctrl+Q: true when the window may close now. During a
  // batch it may not: the user is asked whether to stop it (unless a box of the batch is open,
  // which has the say), and OK closes the window once the current map is done.
  bool CloseRequested();

  // Files and folders to run as one batch once what is waiting on the window's thread is done
  // (the command line: once the window shows). Ignored when a batch runs by then.
  void OpenLater(std::vector<std::string> paths);
  // Runs paths as one batch now, unless one runs already.
  void OpenPaths(const std::vector<std::string>& paths);

  // Drops: the existing files and folders among paths, in their order; a folder stands for the
  // maps in and below it, by the rules of velmora-cli -r.
  static std::vector<std::string> DroppablePaths(const std::vector<std::string>& paths);
  // Whether a drop of paths would be taken: no batch runs and one of them is droppable.
  bool AcceptsDrop(const std::vector<std::string>& paths) const;
  // Takes a drop: true when it was, and its files then run as one batch once the drop has been
  // answered (the program they came from is not kept waiting while boxes are open).
  bool Drop(const std::vector<std::string>& paths);

  // File > Results: shown once a batch has ended, while no other runs. A batch of no files (the
  // Open dialog cancelled) leaves the results of the one before.
  void Results1Click();
  bool HasResults() const { return has_results_; }
  // The files of the last batch, in its order.
  const std::vector<ResultRow>& Results() const { return results_; }
  // Its summary in the terminal's words ("40 files: 37 written, 2 refused, 0 skipped").
  const std::string& Summary() const { return summary_; }
  // The rows shown under filter (empty: all; kNeedingAttention; one of kResultNames), in order.
  std::vector<std::size_t> ShownRows(const std::string& filter) const;
  // The filter the list opens with: kNeedingAttention when a row needs it, else all.
  std::string InitialFilter() const;
  // Writes the report of the last batch (the JSON of velmora-cli --report) to path, whole or not
  // at all. Throws Failure naming path when it cannot, or when path is one of the batch's maps
  // or of the files it wrote.
  void SaveReport(const std::string& path) const;
  // The files to convert again once mended: those shown under filter, in the batch's order.
  std::vector<std::string> ConvertAgainFiles(const std::string& filter) const;
  // Runs them as a new batch; false when there are none or a batch runs.
  bool ConvertAgain(const std::string& filter);

  // What the next batches run with; set, they are remembered.
  const WindowOptions& Options() const { return options_; }
  void SetOptions(const WindowOptions& options);
  // The folder the Open dialog starts in: the one last chosen from, remembered.
  const std::string& LastFolder() const { return last_folder_; }
  // What File > Results says once, below the summary of the batch that ended first after it
  // came up: the settings that could not be read (taken as their defaults) or saved.
  const std::vector<std::string>& Notes() const { return shown_notes_; }

  // The census of the last batch's refused maps: every type id they hold that no table knows,
  // the most widespread first.
  const std::vector<CensusEntry>& Census() const { return census_; }
  // Writes the census as a tables file to fill in to path, whole or not at all; refused as
  // SaveReport refuses.
  void SaveCensus(const std::string& path) const;

  // File > Tables: shown while no batch runs.
  void Tables1Click();
  // The tables files, in order, each as it was last read: its entries and what it adds, or its
  // errors. A file with errors is not used; each batch reads them all again first, and says
  // before it starts which are not used.
  const std::vector<TablesFile>& TablesFiles() const { return tables_files_; }
  std::vector<std::string> TablesFilePaths() const;
  // Adds the file at path to the end (read now), takes the one at index away, or puts paths in
  // place of them all. Each change is remembered (tables/files). False while a batch runs, and for
  // an index past the end or a file already in the list.
  bool AddTablesFile(const std::string& path);
  bool RemoveTablesFile(std::size_t index);
  bool SetTablesFiles(const std::vector<std::string>& paths);

  bool BatchRunning() const { return running_; }
  const BatchState& State() const { return state_; }
  const ReplaceTables& Tables() const { return tables_; }
  // Where the next batches read and write: the disk unless a test puts its own in place.
  void UseFiles(FileStore& files) { files_ = &files; }
  // How the window's thread reaches the batch (the window has none of its own to give).
  UiThread& Calls() { return calls_; }

 private:
  // Reads the tables files again; a batch takes them.
  void ReadTablesFiles();
  // Keeps the tables files' paths in the settings (tables/files).
  void RememberTables();
  // Writes text at path, through its links, unless it is one of the last batch's files or no
  // regular file (batch/report.h); throws Failure naming path then, or when it cannot be written.
  void WriteBatchFile(const std::string& path, const std::string& text) const;
  // Runs one batch over the files choose yields, unless one runs already; below as
  // WindowBatchOptions::below.
  void Run(const std::function<std::vector<std::string>()>& choose,
           std::vector<std::string> below = {});
  void BatchEnded(const BatchEnd& end);
  // Runs one of the batch's calls here, or keeps it while the user is asked whether to stop.
  void Serve(const std::function<void()>& call);
  void AskToStop();

  // A setting that cannot be saved, said in the next Results.
  void Remember(const platform::Result<void>& saved);

  WindowView& view_;
  platform::Settings* settings_;
  std::string last_folder_;
  std::vector<std::string> notes_;        // not shown yet
  std::vector<std::string> shown_notes_;  // shown with the last batch's results
  BatchState state_;
  ReplaceTables tables_;
  DiskFileStore disk_;
  WindowOptions options_;
  FileStore* files_ = &disk_;
  bool running_ = false;
  bool has_results_ = false;
  std::vector<ResultRow> results_;
  std::vector<CensusEntry> census_;
  std::vector<TablesFile> tables_files_;
  std::vector<std::string> results_below_;  // where each row's file lay below its folder
  std::string summary_;
  WindowBatchOptions batch_options_;  // what the running (or last) batch runs with
  bool batch_failed_ = false;         // a file of the running batch failed
  bool alerted_ = false;              // the running batch's end was told by Alert
  int serving_ = 0;                   // batch calls running here (a box of the batch is open)
  bool asking_to_stop_ = false;
  bool close_after_batch_ = false;
  std::vector<std::function<void()>> kept_calls_;
  // Last: the batch's thread ends before anything it works with goes.
  PostedUiThread calls_;
  BatchThread batch_;
};

}  // namespace velmora::ui
