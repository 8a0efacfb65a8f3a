// A batch on its own thread, with this test's thread standing in for the window's: the same
// calls in the same order as a batch run in place, stopping between files, failures, and a
// window that goes away mid-batch.
#include "batch/batch_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "batch/disk_store.h"
#include "batch/save.h"
#include "mission/mission.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

using testing::TempDir;

constexpr int32_t kReplaceable = 1292;
constexpr int32_t kPlain = 1106;
constexpr int32_t kUnknown = 1107;

std::string Mission(int32_t id) {
  return testing::MakeMission("Map", {id});
}

// The window's thread in small: calls wait in a queue until the test's thread serves them.
class QueueUiThread : public UiThread {
 public:
  bool RunAndWait(const std::function<void()>& call) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    bool done = false;
    queue_.push_back({&call, &done});
    changed_.notify_all();
    changed_.wait(lock, [&] { return done || closed_; });
    return done;
  }

  // Serves calls here, one by one, until done() holds after one of them (or times out).
  bool ServeUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
      if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !queue_.empty(); })) {
        return false;
      }
      const Pending next = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*next.call)();
      lock.lock();
      *next.done = true;
      changed_.notify_all();
    }
    return true;
  }

  // The window goes away: what waits and what comes later is not run.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // Whether a call waits to be served.
  bool Waiting() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !queue_.empty(); });
  }

 private:
  struct Pending {
    const std::function<void()>* call;
    bool* done;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  bool closed_ = false;
};

// Records the calls and where they ran; progress goes into the same record.
class ThreadUi : public testing::RecordingUi {
 public:
  void SetBusy(bool on) override {
    Check();
    if (fail_busy) throw std::runtime_error("the window failed");
    RecordingUi::SetBusy(on);
  }
  void ShowNote(const std::string& text) override {
    Check();
    RecordingUi::ShowNote(text);
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    Check();
    if (on_ask) on_ask();
    return RecordingUi::AskOkCancel(text, caption);
  }
  void SetStatus(const std::string& text) override {
    Check();
    RecordingUi::SetStatus(text);
  }
  void Check() {
    if (std::this_thread::get_id() != window) ++off_thread;
  }
  std::thread::id window = std::this_thread::get_id();
  int off_thread = 0;
  bool fail_busy = false;
  std::function<void()> on_ask;
};

struct ThreadedBatch {
  ThreadedBatch() {
    tables.ParseReplaceTable();
    hooks.progress = [this](std::size_t position, std::size_t total) {
      ui.Check();
      ui.calls.push_back("Progress|" + PositionText(position, total));
    };
    hooks.finished = [this](const BatchEnd& e) {
      ui.Check();
      end = e;
      finished = true;
    };
  }
  // Runs the batch to its end, serving its calls here.
  void Run(const std::vector<std::string>& paths) {
    batch.Start(ctx, paths, hooks);
    EXPECT_TRUE(window.ServeUntil([this] { return finished; }));
    batch.Join();
  }
  ThreadUi ui;
  BatchState state;
  ReplaceTables tables;
  DiskFileStore files;
  BatchContext ctx{ui, state, tables, files};
  QueueUiThread window;
  BatchThread batch{window};
  BatchHooks hooks;
  BatchEnd end;
  bool finished = false;
};

std::vector<std::string> Without(const std::vector<std::string>& calls, const std::string& op) {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    if (call.rfind(op + "|", 0) != 0) out.push_back(call);
  }
  return out;
}

TEST(BatchThread, TheWindowSeesTheCallsOfABatchRunInPlace) {
  TempDir dir;
  dir.Write("KW_done.bms", Mission(kReplaceable));
  dir.Write("noext", Mission(kReplaceable));
  dir.Write("a.bms", Mission(kPlain));  // asks; answered Cancel
  dir.Write("b.bms", Mission(kPlain));  // asks; answered OK
  dir.Write("c.txt", "text");
  dir.Write("d.bms", Mission(kUnknown));
  std::filesystem::create_directories(dir.path() / "sub");
  dir.Write("sub/e.bms", Mission(kReplaceable));
  dir.Write("sub/f.npj", "<NILE_PROJECT>");
  const std::vector<std::string> named = {
      dir.File("KW_done.bms"), dir.File("noext"), dir.File("a.bms"), dir.File("b.bms"),
      dir.File("c.txt"),       dir.File("d.bms"), dir.File("sub")};
  std::vector<std::string> files = named;
  files.pop_back();
  files.push_back(dir.File("sub/e.bms"));
  files.push_back(dir.File("sub/f.npj"));

  testing::TestBatch in_place;
  in_place.ui.answers = {false, true};
  in_place.Run(files);
  for (const char* out : {"KW_b.bms", "sub/KW_e.bms"}) std::filesystem::remove(dir.path() / out);

  ThreadedBatch threaded;
  threaded.ui.answers = {false, true};
  threaded.Run(named);
  EXPECT_EQ(threaded.end.kind, BatchEnd::Kind::Completed);
  EXPECT_EQ(threaded.ui.off_thread, 0);
  EXPECT_EQ(Without(threaded.ui.calls, "Progress"), in_place.ui.calls);
  EXPECT_EQ(threaded.ui.Of("Progress"),
            (std::vector<std::string>{"1/8", "2/8", "3/8", "4/8", "5/8", "6/8", "7/8", "8/8"}));
  EXPECT_EQ(threaded.ui.calls.front(), "Progress|1/8");
  EXPECT_TRUE(dir.Has("KW_b.bms"));
  EXPECT_TRUE(dir.Has("sub/KW_e.bms"));
  EXPECT_FALSE(dir.Has("KW_a.bms"));
}

TEST(BatchThread, AStopEndsTheBatchAfterTheCurrentFile) {
  TempDir dir;
  std::vector<std::string> paths;
  for (const char* name : {"1.bms", "2.bms", "3.bms", "4.bms"}) {
    dir.Write(name, Mission(kPlain));
    paths.push_back(dir.File(name));
  }
  ThreadedBatch t;
  int asked = 0;
  // Asked for while the second file waits for its answer; it is still saved.
  t.ui.on_ask = [&] {
    if (++asked == 2) t.batch.RequestStop();
  };
  t.Run(paths);
  EXPECT_EQ(t.end.kind, BatchEnd::Kind::Stopped);
  EXPECT_EQ(asked, 2);
  const std::vector<std::string> tail(t.ui.calls.end() - 2, t.ui.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"SetBusy|off", "SetStatus|0 replaced"}));
  EXPECT_TRUE(t.ui.Of("ShowNote").empty());
  EXPECT_EQ(t.ui.Of("Progress"), (std::vector<std::string>{"1/4", "2/4"}));
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"1.bms", "2.bms", "3.bms", "4.bms", "KW_1.bms", "KW_2.bms"}));
}

TEST(BatchThread, AFailureEndsTheBatchAndReachesTheWindow) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaceable));
  dir.Write("c.bms", Mission(kReplaceable));
  struct Case {
    std::vector<std::string> paths;
    bool fail_busy;
    std::string message;  // a part of it
  };
  const Case cases[] = {
      {{dir.File("a.bms"), dir.File("missing.bms"), dir.File("c.bms")}, false, "missing.bms"},
      // What the window throws on its own thread ends the batch the same way.
      {{dir.File("a.bms"), dir.File("c.bms")}, true, "the window failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ThreadedBatch t;
    t.ui.fail_busy = c.fail_busy;
    t.Run(c.paths);
    EXPECT_EQ(t.end.kind, BatchEnd::Kind::Failed);
    ASSERT_TRUE(t.end.failure);
    const std::string message = t.end.failure->Message();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // The batch's end steps are left to the window.
    EXPECT_TRUE(t.ui.Of("ShowNote").empty());
    EXPECT_EQ(t.ui.Of("SetBusy"), std::vector<std::string>(c.fail_busy ? 0 : 2, "on"));
    EXPECT_FALSE(dir.Has("KW_c.bms"));
  }
}

TEST(BatchThread, AWindowGoneMidBatchSavesNothingMoreAndLetsTheThreadEnd) {
  TempDir dir;
  dir.Write("1.bms", Mission(kPlain));
  dir.Write("2.bms", Mission(kPlain));
  ThreadedBatch t;
  t.batch.Start(t.ctx, {dir.File("1.bms"), dir.File("2.bms")}, t.hooks);
  // Serve up to the first question, then go away while it waits.
  ASSERT_TRUE(t.window.ServeUntil([&] { return !t.ui.Of("SetBusy").empty(); }));
  ASSERT_TRUE(t.window.Waiting());
  t.window.Close();
  t.batch.Join();
  EXPECT_FALSE(t.finished);
  EXPECT_TRUE(t.ui.Of("AskOkCancel").empty());
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"1.bms", "2.bms"}));
}

}  // namespace
}  // namespace velmora
