#include "batch/batch_thread.h"

#include <exception>
#include <utility>

#include "batch/batch.h"
#include "batch/collect.h"
#include "batch/output_dir.h"
#include "batch/save.h"
#include "core/text.h"

namespace velmora {
namespace {

// Carries every call to the window's thread and waits for it there. Once the window has gone,
// calls are dropped and a question counts as Cancel, so nothing more is saved. A question with an
// answer given beforehand is answered here, without a box.
class ForwardingUi : public BatchUi {
 public:
  ForwardingUi(BatchUi& target, UiThread& thread, std::optional<bool> answer)
      : target_(target), thread_(thread), answer_(answer) {}

  void ShowNote(const std::string& text) override {
    Forward([&] { target_.ShowNote(text); });
  }
  void ShowError(const std::string& text, const std::string& caption) override {
    Forward([&] { target_.ShowError(text, caption); });
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    if (answer_) return !gone_ && *answer_;
    bool ok = false;
    Forward([&] { ok = target_.AskOkCancel(text, caption); });
    return ok;
  }
  void SetStatus(const std::string& text) override {
    Forward([&] { target_.SetStatus(text); });
  }
  void SetBusy(bool on) override {
    Forward([&] { target_.SetBusy(on); });
  }

  // Runs call on the window's thread; what it throws there is thrown again here, in the batch.
  void Forward(const std::function<void()>& call) {
    if (gone_) return;
    std::exception_ptr failure;
    const bool ran = thread_.RunAndWait([&] {
      try {
        call();
      } catch (...) {  // the window's thread: what the call threw is carried back to the batch's
        failure = std::current_exception();
      }
    });
    if (!ran) {
      gone_ = true;
      return;
    }
    if (failure) std::rethrow_exception(failure);
  }

  bool Gone() const { return gone_; }

 private:
  BatchUi& target_;
  UiThread& thread_;
  std::optional<bool> answer_;
  bool gone_ = false;
};

}  // namespace

std::string PositionText(std::size_t position, std::size_t total) {
  return std::to_string(position) + "/" + std::to_string(total);
}

BatchThread::BatchThread(UiThread& ui_thread) : ui_thread_(ui_thread) {}

BatchThread::~BatchThread() {
  RequestStop();
  Join();
}

void BatchThread::Start(BatchContext ctx, std::vector<std::string> paths, BatchHooks hooks,
                        WindowBatchOptions options) {
  Join();
  stop_ = false;
  thread_ = std::thread([this, ctx, paths = std::move(paths), hooks = std::move(hooks),
                         options = std::move(options)] { Run(ctx, paths, hooks, options); });
}

void BatchThread::RequestStop() {
  stop_ = true;
}

void BatchThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void BatchThread::Run(BatchContext ctx, const std::vector<std::string>& paths,
                      const BatchHooks& hooks, const WindowBatchOptions& settings) {
  ForwardingUi ui(ctx.ui, ui_thread_, settings.answer);
  FolderMakingStore with_folders(ctx.files);
  const bool elsewhere = !settings.output_dir.empty();
  BatchContext here{ui, ctx.state, ctx.tables, elsewhere ? with_folders : ctx.files};
  BatchEnd end;
  try {
    end.files = CollectBatchFiles(paths, true, settings.output_dir, &end.below);
    if (settings.below.size() == end.files.size()) end.below = settings.below;
    const std::vector<std::string>& below = end.below;
    const std::vector<std::string>& files = end.files;
    std::size_t done = 0;
    // Between two files: the stop is looked at before and after the position is shown, so a
    // stop asked for while the window shows file n never lets file n + 1 begin.
    const auto go_on = [&] {
      if (stop_ || ui.Gone()) return false;
      if (done == files.size()) return true;
      if (hooks.progress) ui.Forward([&] { hooks.progress(done + 1, files.size()); });
      return !(stop_ || ui.Gone());
    };
    if (!go_on()) {
      end.kind = BatchEnd::Kind::Stopped;
      ui.SetBusy(false);
      ui.SetStatus(ReplacedStatus(ctx.state.ReplaceCount()));
    } else {
      BatchOptions options;
      options.jobs = DefaultJobs();
      options.keep_going = settings.keep_going;
      options.update = settings.update;
      options.replace = settings.replace;
      if (elsewhere) options.output_dirs = OutputDirs(settings.output_dir, below);
      options.on_outcome = [&](const FileReport& report) {
        end.reports.push_back(report);
        if (hooks.file_done) ui.Forward([&] { hooks.file_done(report, files.size()); });
        // A failure that ends the batch is on its way out of RunBatch already.
        if (report.Is(FileError::Kind::Failed) && !settings.keep_going) return;
        ++done;
      };
      options.go_on = go_on;
      const BatchRun run = RunBatch(here, files, options);
      if (run.end == BatchRun::End::Stopped) end.kind = BatchEnd::Kind::Stopped;
      if (run.end == BatchRun::End::Failed) {
        end.kind = BatchEnd::Kind::Failed;
        end.failure = run.error;
      }
    }
  } catch (...) {  // the batch's thread ends here: whatever ended the batch is its end, told below
    end.kind = BatchEnd::Kind::Failed;
    end.failure = CurrentFailure();
  }
  // Nothing may leave the thread; the window shows its own failures.
  try {
    if (hooks.finished) ui.Forward([&] { hooks.finished(end); });
  } catch (...) {  // the batch's thread ends here, and has no one left to tell
  }
}

}  // namespace velmora
