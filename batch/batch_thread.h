#pragma once
// A batch on a thread of its own, so a window stays alive while it runs. Every call the batch
// makes to the user is carried to the window's thread and waited for there, one at a time, so
// the user sees the same boxes in the same order with the same answers as when the batch ran on
// the window's thread itself. The window realises UiThread; the rest is shared by every window.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"
#include "batch/batch_context.h"
#include "batch/file_error.h"

namespace velmora {

// How the batch's thread reaches the window's thread.
class UiThread {
 public:
  virtual ~UiThread() = default;
  // Runs call on the window's thread and returns once it has returned there. False when the
  // window can no longer run calls (it is going away); call has then not run, or its result is
  // lost.
  virtual bool RunAndWait(const std::function<void()>& call) = 0;
};

// How a batch ended.
struct BatchEnd {
  enum class Kind {
    Completed,  // every file was dealt with
    Stopped,    // a stop was asked for; the files after the current one were left out
    Failed,     // a failure ended it: a file's, or one of the batch's own
  };
  Kind kind = Kind::Completed;
  // Failed: what ended it, of kind Failed; the window shows its message.
  std::optional<FileError> failure;
  // The batch's files (the folders among the paths stood for the maps in them), and what became
  // of each file it was done with, in order; the files after those were never come to.
  std::vector<std::string> files;
  std::vector<FileReport> reports;
  // For each file, the folders between the folder named and the file (see CollectBatchFiles).
  std::vector<std::string> below;
};

// How a window's batch goes; the defaults are a batch as it always was.
struct WindowBatchOptions {
  // A failed file ends only itself; the batch goes on (BatchOptions::keep_going).
  bool keep_going = false;
  // Only maps whose output is missing or older than the map (BatchOptions::update).
  bool update = false;
  // Whether an output already there may be replaced (BatchOptions::replace).
  bool replace = true;
  // Where the outputs go, a named folder's tree mirrored there; empty: beside each map.
  std::string output_dir;
  // The answer to every question of the batch without asking; none: the user is asked.
  std::optional<bool> answer;
  // For paths that are files an earlier batch found in folders (BatchEnd::below, in the same
  // order): where each lies below its folder, so that its output goes where it went then. Empty:
  // as CollectBatchFiles finds it.
  std::vector<std::string> below;
};

struct BatchHooks {
  // Before each file: its position (from 1) and the number of files. On the window's thread.
  std::function<void(std::size_t position, std::size_t total)> progress;
  // After each file, before anything more of the batch is shown: what became of it and the
  // number of files. On the window's thread.
  std::function<void(const FileReport& report, std::size_t total)> file_done;
  // Once the batch has ended, on the window's thread. The batch's state may be used again from
  // here on.
  std::function<void(const BatchEnd& end)> finished;
};

// "12/40": the position of the file being converted, as a window shows it.
std::string PositionText(std::size_t position, std::size_t total);

// Runs one batch at a time off the window's thread.
class BatchThread {
 public:
  explicit BatchThread(UiThread& ui_thread);
  // Stops a running batch after its current file and waits for it; the window must by then
  // answer RunAndWait with false, or no longer wait for the batch anywhere.
  ~BatchThread();
  BatchThread(const BatchThread&) = delete;
  BatchThread& operator=(const BatchThread&) = delete;

  // Starts a batch over paths, in order; a folder among them stands for the map files in it and
  // below it (CollectBatchFiles). ctx.ui is called on the window's thread only; ctx's state,
  // tables and files must live, untouched by anyone else, until hooks.finished has run. Waits
  // first for the thread of an earlier batch to end, so it must not be called from
  // hooks.finished.
  void Start(BatchContext ctx, std::vector<std::string> paths, BatchHooks hooks,
             WindowBatchOptions options = {});

  // Asks the running batch to stop once the file it is on is done: no file is cut short, the
  // files after it are left out, and the batch ends as a completed one does (busy state off,
  // the status with the count so far) except that "Done !!" is not shown.
  void RequestStop();
  bool StopRequested() const { return stop_; }

  // Waits until the batch's thread has ended.
  void Join();

 private:
  void Run(BatchContext ctx, const std::vector<std::string>& paths, const BatchHooks& hooks,
           const WindowBatchOptions& options);

  UiThread& ui_thread_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace velmora
