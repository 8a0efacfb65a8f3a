// The window controller both windows share, against a view that records what it is told and
// answers its boxes here: Open, drops, the command line, one batch at a time, the position, the
// stop question on close and the batch's end. The windows' own tests run it under Qt and wine.
#include "ui/window_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "batch/explain.h"
#include "batch/save.h"
#include "core/bytes.h"
#include "core/failure.h"
#include "core/sha256.h"
#include "tests/test_support.h"

namespace velmora::ui {
namespace {

using testing::TempDir;

constexpr int32_t kReplaceable = 1292;
constexpr int32_t kPlain = 1106;  // nothing replaced: the map asks before it is saved

std::string Mission(int32_t id) {
  return testing::MakeMission("Map", {id});
}

// A window in small: every call is written down; posted tasks wait until the test serves them.
class FakeView : public WindowView {
 public:
  void ShowNote(const std::string& text) override { Record("ShowNote|" + text); }
  void ShowError(const std::string& text, const std::string& caption) override {
    Record("ShowError|" + text + "|" + caption);
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    Record("AskOkCancel|" + text + "|" + caption);
    if (during_box) during_box(text);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void SetStatus(const std::string& text) override { Record("SetStatus|" + text); }
  void SetBusy(bool on) override { Record(on ? "SetBusy|on" : "SetBusy|off"); }
  std::vector<std::string> PickFiles(const std::string& folder) override {
    ++dialogs;
    dialog_folder = folder;
    return chosen;
  }
  void ShowPosition(const std::string& text) override { Record("Position|" + text); }
  void ShowProgress(std::size_t done, std::size_t total, bool failed) override {
    Record("Progress|" + std::to_string(done) + "/" + std::to_string(total) +
           (failed ? " failed" : ""));
  }
  void Alert() override { Record("Alert"); }
  void EnableMenu(bool open, bool results) override {
    Record(std::string("Menu|") + (open ? "open" : "-") + (results ? ",results" : ""));
  }
  std::optional<WindowOptions> EditOptions(const WindowOptions& current) override {
    Record("EditOptions");
    shown_options = current;
    return edited;
  }
  void ShowResults() override {
    Record("ShowResults");
    if (during_results) during_results();
  }
  void ShowTables() override {
    Record("ShowTables");
    if (during_tables) during_tables();
  }
  void CloseWindow() override {
    Record("CloseWindow");
    closed = controller->CloseRequested();
  }
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }

  // Runs posted tasks here, as the window's message loop does, until done() holds after one (or
  // the time is up).
  bool ServeUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration most = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!posted_.wait_until(lock, until, [&] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }
  // Runs what is posted within ms milliseconds.
  void ServeFor(int ms) {
    ServeUntil([] { return false; }, std::chrono::milliseconds(ms));
  }
  bool ServeBatch() {
    return ServeUntil([&] { return !controller->BatchRunning(); });
  }

  // The calls of the kinds given, in order.
  std::vector<std::string> Of(std::initializer_list<const char*> kinds) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
      for (const char* kind : kinds) {
        if (call.rfind(std::string(kind) + "|", 0) == 0 || call == kind) out.push_back(call);
      }
    }
    return out;
  }

  std::vector<std::string> calls;
  std::deque<bool> answers;
  std::function<void(const std::string& text)> during_box;
  std::function<void()> during_results;
  std::function<void()> during_tables;
  std::vector<std::string> chosen;
  std::optional<WindowOptions> edited;  // what the Options dialog gives back
  WindowOptions shown_options;          // what it was shown
  int dialogs = 0;
  std::string dialog_folder;  // where the last open dialog started
  bool closed = false;
  WindowController* controller = nullptr;

 private:
  void Record(const std::string& call) { calls.push_back(call); }
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

struct Window {
  Window() {
    view.controller = &controller;
    controller.FormCreate();
  }
  FakeView view;
  WindowController controller{view};
};

// The rows of the last batch as "NAME RESULT", the name without its folder.
std::vector<std::string> ShownResults(const WindowController& controller) {
  std::vector<std::string> shown;
  for (const ResultRow& row : controller.Results()) {
    shown.push_back(FileName(row.path) + " " + ShownResult(row));
  }
  return shown;
}

// Every file below root (its path from root, '/'-separated) with its bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), root).generic_string()] =
        testing::ReadFileBytes(entry.path());
  }
  return files;
}

const std::string kStopAsked = std::string("AskOkCancel|") + kStopQuestion + "|Velmora";

TEST(WindowController, OpenRunsTheChosenFilesWithTheirPositions) {
  TempDir dir;
  dir.Write("b.bms", Mission(kReplaceable));
  dir.Write("a.bms", Mission(kReplaceable));
  Window w;
  w.view.chosen = {dir.File("b.bms"), dir.File("a.bms")};
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_EQ(w.view.dialogs, 1);
  // The taskbar's progress: the files done before each, all of them before "Done !!", the user
  // called then, cleared at the end.
  EXPECT_EQ(w.view.Of({"Progress", "Alert", "ShowNote"}),
            (std::vector<std::string>{"Progress|0/2", "Progress|1/2", "Progress|2/2", "Alert",
                                      "ShowNote|Done !!", "Progress|0/0"}));
  EXPECT_EQ(
      w.view.Of({"Position", "Menu", "SetStatus", "ShowNote"}),
      (std::vector<std::string>{"Menu|-", "Position|1/2", "SetStatus|1 replaced", "Position|2/2",
                                "SetStatus|2 replaced", "SetStatus|2 replaced", "ShowNote|Done !!",
                                "Position|", "Menu|open,results"}));
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_TRUE(dir.Has("KW_b.bms"));
  EXPECT_EQ(w.controller.State().ReplaceCount(), 2);

  // A cancelled dialog runs an empty batch: "0 replaced".
  w.view.calls.clear();
  w.view.chosen.clear();
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_EQ(w.view.dialogs, 2);
  EXPECT_EQ(w.view.Of({"SetStatus", "ShowNote"}), std::vector<std::string>{"SetStatus|0 replaced"});
}

TEST(WindowController, NoSecondBatchWhileOneRuns) {
  TempDir dir;
  dir.Write("a.bms", Mission(kPlain));
  dir.Write("b.bms", Mission(kReplaceable));
  Window w;
  w.view.chosen = {dir.File("a.bms")};
  // While a.bms waits for its answer, Open, a drop and the command line are all refused.
  w.view.during_box = [&](const std::string&) {
    EXPECT_TRUE(w.controller.BatchRunning());
    w.controller.Open1Click();
    EXPECT_FALSE(w.controller.AcceptsDrop({dir.File("b.bms")}));
    EXPECT_FALSE(w.controller.Drop({dir.File("b.bms")}));
    w.controller.OpenPaths({dir.File("b.bms")});
  };
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  w.view.ServeFor(50);
  EXPECT_EQ(w.view.dialogs, 1);
  EXPECT_TRUE(dir.Has("KW_a.bms"));
  EXPECT_FALSE(dir.Has("KW_b.bms"));
  EXPECT_EQ(w.view.Of({"Menu"}), (std::vector<std::string>{"Menu|-", "Menu|open,results"}));
}

TEST(WindowController, DropsTakeExistingFilesAndFoldersAfterTheDropIsAnswered) {
  TempDir dir;
  dir.Write("1.bms", Mission(kReplaceable));
  std::filesystem::create_directories(dir.path() / "maps" / "sub");
  dir.Write("maps/sub/3.bms", Mission(kReplaceable));
  dir.Write("maps/2.npz.txt", "not a map");
  dir.Write("maps/KW_done.bms", Mission(kReplaceable));
  Window w;
  EXPECT_EQ(
      WindowController::DroppablePaths({dir.File("gone.bms"), dir.File("maps"), dir.File("1.bms")}),
      (std::vector<std::string>{dir.File("maps"), dir.File("1.bms")}));
  EXPECT_FALSE(w.controller.AcceptsDrop({dir.File("gone.bms")}));
  EXPECT_FALSE(w.controller.Drop({dir.File("gone.bms")}));
  ASSERT_TRUE(w.controller.AcceptsDrop({dir.File("maps"), dir.File("1.bms")}));

  ASSERT_TRUE(w.controller.Drop({dir.File("maps"), dir.File("gone.bms"), dir.File("1.bms")}));
  EXPECT_FALSE(w.controller.BatchRunning());  // not before the drop has been answered
  EXPECT_TRUE(w.view.calls.empty());
  ASSERT_TRUE(w.view.ServeUntil([&] { return w.controller.BatchRunning(); }));
  ASSERT_TRUE(w.view.ServeBatch());
  // The folder's map (by the rules of -r), then the file.
  EXPECT_EQ(w.view.Of({"Position"}),
            (std::vector<std::string>{"Position|1/2", "Position|2/2", "Position|"}));
  EXPECT_TRUE(dir.Has("maps/sub/KW_3.bms"));
  EXPECT_TRUE(dir.Has("KW_1.bms"));
  EXPECT_FALSE(dir.Has("maps/KW_KW_done.bms"));
  EXPECT_EQ(w.view.dialogs, 0);
}

TEST(WindowController, TheCommandLineRunsOnceTheWindowServesItsTasks) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "campaign");
  dir.Write("campaign/m.bms", Mission(kReplaceable));
  dir.Write("n.bms", Mission(kReplaceable));
  Window w;
  w.controller.OpenLater({dir.File("n.bms"), dir.File("campaign"), dir.File("gone.bms")});
  EXPECT_FALSE(w.controller.BatchRunning());
  ASSERT_TRUE(w.view.ServeUntil([&] { return w.controller.BatchRunning(); }));
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_TRUE(dir.Has("KW_n.bms"));
  EXPECT_TRUE(dir.Has("campaign/KW_m.bms"));
  // A name that does not exist is not passed over: it ends the batch with the failure box.
  const std::vector<std::string> errors = w.view.Of({"ShowError"});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("gone.bms"), std::string::npos);
  EXPECT_EQ(errors[0].substr(errors[0].size() - 8), "|Velmora");
}

TEST(WindowController, AFailureEndsTheBatchWithItsBoxAndTheWindowGoesOn) {
  TempDir dir;
  dir.Write("a.bms", Mission(kReplaceable));
  dir.Write("b.bms", Mission(kReplaceable));
  std::filesystem::create_directory(dir.path() / "KW_a.bms");  // the output cannot be written
  Window w;
  w.view.chosen = {dir.File("a.bms"), dir.File("b.bms")};
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  const std::vector<std::string> calls =
      w.view.Of({"Position", "SetBusy", "ShowError", "Menu", "Progress", "Alert"});
  const std::vector<std::string> tail(calls.end() - 7, calls.end());
  ASSERT_EQ(tail.size(), 7u);
  // The taskbar in the error state and the user called, before the box.
  EXPECT_EQ(tail[0], "Progress|1/2 failed");
  EXPECT_EQ(tail[1], "Alert");
  EXPECT_EQ(tail[2], "Position|");
  EXPECT_EQ(tail[3], "SetBusy|off");  // the cursor and the ring restored before the box
  EXPECT_EQ(tail[4].rfind("ShowError|", 0), 0u);
  EXPECT_NE(tail[4].find("KW_a.bms"), std::string::npos);
  EXPECT_EQ(tail[5], "Progress|0/0");  // cleared once the box is answered
  EXPECT_EQ(tail[6], "Menu|open,results");
  EXPECT_FALSE(dir.Has("KW_b.bms"));
  EXPECT_TRUE(w.controller.CloseRequested());  // no batch: closes at once
}

// What the window does with each kind of what went wrong with a map alone in its batch: only a
// failure has its box and the taskbar's error state; each kind opens the results by itself,
// which a map written does not.
TEST(WindowController, EachKindOfWhatWentWrongIsShownItsOwnWay) {
  struct Case {
    const char* result;
    int32_t id;
    bool output_blocked;  // a folder where the output goes: writing it fails
    bool failure_box;
  };
  const Case cases[] = {
      {"refused", 1107, false, false},
      {"cancelled", kPlain, false, false},
      {"failed", kReplaceable, true, true},
      {"written", kReplaceable, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    TempDir dir;
    dir.Write("a.bms", Mission(c.id));
    if (c.output_blocked) std::filesystem::create_directory(dir.path() / "KW_a.bms");
    Window w;
    w.view.answers = {false};  // the question, when asked: Cancel
    w.view.chosen = {dir.File("a.bms")};
    w.controller.Open1Click();
    ASSERT_TRUE(w.view.ServeBatch());
    w.view.ServeFor(50);
    const std::vector<std::string> boxes = w.view.Of({"ShowError"});
    EXPECT_EQ(boxes.size(), c.failure_box ? 1u : 0u);
    if (c.failure_box && !boxes.empty()) {
      EXPECT_EQ(boxes[0].rfind("ShowError|" + dir.File("KW_a.bms") + ": Cannot create file.", 0),
                0u)
          << boxes[0];
    }
    const std::vector<std::string> progress = w.view.Of({"Progress"});
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "Progress|1/1 failed"),
              c.failure_box ? 1 : 0);
    const bool wrong = std::string(c.result) != "written";
    EXPECT_EQ(w.view.Of({"ShowResults"}).size(), wrong ? 1u : 0u);
    ASSERT_EQ(w.controller.Results().size(), 1u);
    EXPECT_EQ(w.controller.Results()[0].result, c.result);
    EXPECT_EQ(w.controller.InitialFilter(), wrong ? kNeedingAttention : "");
  }
}

TEST(WindowController, ClosingAsksWhetherToStopAndOkStopsAfterTheCurrentMap) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "OK" : "Cancel");
    TempDir dir;
    for (const char* name : {"1.bms", "2.bms", "3.bms"}) dir.Write(name, Mission(kPlain));
    Window w;
    w.view.chosen = {dir.File("1.bms"), dir.File("2.bms"), dir.File("3.bms")};
    // Closed while 1.bms waits for its answer: that box has the say, nothing is asked; closed
    // again once it is answered: the stop question.
    bool closed_in_box = true;
    std::size_t calls_at_question = 0;
    std::size_t calls_after_question = 0;
    w.view.answers = {true, stop, true, true};
    w.view.during_box = [&](const std::string& text) {
      if (text == kStopQuestion) {
        // The batch goes on meanwhile and its next call waits until the question is answered.
        calls_at_question = w.view.calls.size();
        w.view.ServeFor(200);
        calls_after_question = w.view.calls.size();
        return;
      }
      if (w.view.calls.size() < 6) {
        closed_in_box = w.controller.CloseRequested();
        w.view.Post([&] { EXPECT_FALSE(w.controller.CloseRequested()); });
      }
    };
    w.controller.Open1Click();
    ASSERT_TRUE(w.view.ServeBatch());
    w.view.ServeFor(50);
    EXPECT_FALSE(closed_in_box);
    EXPECT_EQ(calls_after_question, calls_at_question);
    const std::vector<std::string> asked = w.view.Of({"AskOkCancel"});
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[1], kStopAsked);
    EXPECT_TRUE(dir.Has("KW_1.bms"));
    if (stop) {
      EXPECT_EQ(asked.size(), 2u);
      EXPECT_FALSE(dir.Has("KW_2.bms"));
      // No "Done !!" after a stop; the status with the count so far, then the window closes.
      EXPECT_TRUE(w.view.Of({"ShowNote"}).empty());
      EXPECT_EQ(w.view.calls.back(), "CloseWindow");
      EXPECT_TRUE(w.view.closed);
      EXPECT_TRUE(w.controller.Tables().OldIdList().empty());
      // The files left out are not run; the report says they were stopped before.
      std::vector<std::string> results;
      for (const ResultRow& row : w.controller.Results()) results.push_back(row.result);
      EXPECT_EQ(results, (std::vector<std::string>{"written", "not_run", "not_run"}));
    } else {
      EXPECT_EQ(asked.size(), 4u);
      EXPECT_TRUE(dir.Has("KW_3.bms"));
      EXPECT_EQ(w.view.Of({"ShowNote"}), std::vector<std::string>{"ShowNote|Done !!"});
      EXPECT_FALSE(w.view.closed);
      EXPECT_FALSE(w.controller.Tables().OldIdList().empty());
    }
  }
}

TEST(WindowController, ResultsListFilterReportAndConvertAgain) {
  TempDir dir;
  dir.Write("d.bms", Mission(kPlain));  // asked (nothing replaced yet): Cancel
  dir.Write("a.bms", Mission(kReplaceable));
  dir.Write("c.bms", Mission(1107));  // not a TAVU id: refused
  dir.Write("e.txt", "no converter");
  dir.Write("f.bms", Mission(kReplaceable));
  Window w;
  w.view.chosen = {dir.File("d.bms"), dir.File("a.bms"),    dir.File("c.bms"),
                   dir.File("e.txt"), dir.File("gone.bms"), dir.File("f.bms")};
  // Not before a batch has ended, nor while one runs.
  w.controller.Results1Click();
  w.view.during_box = [&](const std::string&) { w.controller.Results1Click(); };
  w.view.answers = {false};
  EXPECT_FALSE(w.controller.HasResults());
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_TRUE(w.view.Of({"ShowResults"}).empty());
  ASSERT_TRUE(w.controller.HasResults());
  // A map was refused, cancelled and failed: the list opens by itself, after the failure's box.
  w.view.ServeFor(50);
  ASSERT_EQ(w.view.Of({"ShowResults"}).size(), 1u);
  EXPECT_EQ(w.view.calls.back(), "ShowResults");
  w.controller.Results1Click();
  EXPECT_EQ(w.view.Of({"ShowResults"}).size(), 2u);

  const std::vector<ResultRow>& rows = w.controller.Results();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(ShownResults(w.controller),
            (std::vector<std::string>{"d.bms cancelled", "a.bms written", "c.bms refused",
                                      "e.txt skipped", "gone.bms failed", "f.bms not reached"}));
  // The summary, as velmora-cli says it.
  EXPECT_EQ(w.controller.Summary(),
            "5 files: 1 written, 2 refused, 1 skipped; batch ended by a failure at " +
                dir.File("gone.bms"));
  EXPECT_EQ(rows[1].outputs, std::vector<std::string>{dir.File("KW_a.bms")});
  // The explanation pane begins with what the user was shown about the file.
  EXPECT_EQ(ExplanationText(rows[2]).rfind("NO TAVU Map !\n\n" + dir.File("c.bms"), 0), 0u);
  // Then what the conversion found out, in the words of --explain.
  EXPECT_NE(ExplanationText(rows[2]).find("\n\nrefused: 1 type id the old game does not know\n"
                                          "  1107 x1, in record 0"),
            std::string::npos)
      << ExplanationText(rows[2]);
  EXPECT_NE(ExplanationText(rows[1]).find("saved as KW_a.bms"), std::string::npos)
      << ExplanationText(rows[1]);
  EXPECT_EQ(ExplanationText(rows[0]).rfind("Nothing changed !!!", 0), 0u);
  EXPECT_NE(ExplanationText(rows[4]).find("gone.bms"), std::string::npos);
  EXPECT_EQ(ExplanationText(rows[5]).rfind("Not reached: a failure ended the batch", 0), 0u);

  // The filter, which opens on what needs attention.
  EXPECT_EQ(w.controller.InitialFilter(), kNeedingAttention);
  EXPECT_EQ(w.controller.ShownRows(""), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(w.controller.ShownRows(kNeedingAttention), (std::vector<std::size_t>{0, 2, 4, 5}));
  EXPECT_EQ(w.controller.ShownRows("refused"), std::vector<std::size_t>{2});
  EXPECT_EQ(w.controller.ShownRows("not reached"), std::vector<std::size_t>{5});
  EXPECT_EQ(w.controller.ShownRows("not run"), std::vector<std::size_t>{});
  EXPECT_EQ(w.controller.ShownRows("written"), std::vector<std::size_t>{1});

  // The report, as velmora-cli --report writes it, with the window's words; never in place of a
  // map or an output.
  w.controller.SaveReport(dir.File("report.json"));
  const std::string report = dir.Read("report.json");
  EXPECT_EQ(report, ReportText({}, rows));
  EXPECT_EQ(report.rfind("{\"tables\":[],\"files\":[\n{\"path\":", 0), 0u);
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 8);  // one object a line
  EXPECT_NE(report.find("\"result\":\"not reached\""), std::string::npos);
  EXPECT_NE(report.find("\"result\":\"cancelled\",\"reason\":\"Nothing changed !!!\""),
            std::string::npos);
  const std::string map = dir.Read("a.bms");
  for (const char* name : {"a.bms", "KW_a.bms", "a.wac"}) {
    EXPECT_THROW(w.controller.SaveReport(dir.File(name)), Failure) << name;
  }
  EXPECT_EQ(dir.Read("a.bms"), map);

  // Convert again: the files the filter shows, once mended, in the batch's order.
  EXPECT_EQ(w.controller.ConvertAgainFiles("failed"),
            std::vector<std::string>{dir.File("gone.bms")});
  EXPECT_EQ(w.controller.ConvertAgainFiles(kNeedingAttention),
            (std::vector<std::string>{dir.File("d.bms"), dir.File("c.bms"), dir.File("gone.bms"),
                                      dir.File("f.bms")}));
  dir.Write("gone.bms", Mission(kReplaceable));
  w.view.calls.clear();
  w.view.during_box = nullptr;
  w.view.answers = {true};
  ASSERT_TRUE(w.controller.ConvertAgain(kNeedingAttention));
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_EQ(w.view.Of({"Position"}),
            (std::vector<std::string>{"Position|1/4", "Position|2/4", "Position|3/4",
                                      "Position|4/4", "Position|"}));
  EXPECT_EQ(ShownResults(w.controller),
            (std::vector<std::string>{"d.bms written", "c.bms refused", "gone.bms written",
                                      "f.bms written"}));
  EXPECT_TRUE(dir.Has("KW_d.bms"));
  EXPECT_TRUE(dir.Has("KW_gone.bms"));
  // With "failed" chosen only the failed one runs: the refused c.bms is not among them.
  dir.Write("c.bms", Mission(kReplaceable));
  EXPECT_FALSE(w.controller.ConvertAgain("failed"));
  EXPECT_TRUE(w.controller.ConvertAgain("refused"));
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_EQ(ShownResults(w.controller), std::vector<std::string>{"c.bms written"});
  EXPECT_EQ(w.controller.InitialFilter(), "");  // nothing needs attention: all files
  w.view.ServeFor(50);
  EXPECT_EQ(w.view.Of({"ShowResults"}).size(), 0u);  // nor does the list open by itself

  // A cancelled Open runs an empty batch ("0 replaced") and leaves these results.
  w.view.chosen.clear();
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_EQ(ShownResults(w.controller), std::vector<std::string>{"c.bms written"});
  EXPECT_EQ(w.controller.Summary(), "1 file: 1 written, 0 refused, 0 skipped");
  EXPECT_EQ(w.view.Of({"Menu"}).back(), "Menu|open,results");
}

// Convert again in an output folder: each file's output goes where it went in the first batch,
// below the folder it was found in.
TEST(WindowController, ConvertAgainWritesWhereTheBatchWrote) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "campaign/act2");
  dir.Write("campaign/act2/m.bms", Mission(kPlain));
  Window w;
  WindowOptions options;
  options.output_dir = dir.File("out");
  w.controller.SetOptions(options);
  w.view.chosen = {dir.File("campaign")};
  w.view.answers = {false};  // cancelled
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_EQ(ShownResults(w.controller), std::vector<std::string>{"m.bms cancelled"});
  ASSERT_TRUE(w.controller.ConvertAgain(kNeedingAttention));
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_TRUE(dir.Has("out/act2/KW_m.bms"));
  EXPECT_FALSE(dir.Has("out/KW_m.bms"));
}

TEST(WindowController, OptionsAreChosenInTheirDialogAndNotDuringABatch) {
  TempDir dir;
  dir.Write("a.bms", Mission(kPlain));
  Window w;
  EXPECT_EQ(w.controller.Options(), WindowOptions());
  WindowOptions chosen;
  chosen.keep_going = true;
  chosen.output_dir = dir.File("out");
  chosen.question = QuestionAnswer::Cancel;
  w.view.edited = chosen;
  w.controller.Options1Click();
  EXPECT_EQ(w.controller.Options(), chosen);
  // The dialog shows what holds; Cancel changes nothing.
  w.view.edited.reset();
  w.controller.Options1Click();
  EXPECT_EQ(w.view.shown_options, chosen);
  EXPECT_EQ(w.controller.Options(), chosen);
  EXPECT_EQ(w.view.Of({"EditOptions"}).size(), 2u);

  // Not while a batch runs.
  w.controller.SetOptions(WindowOptions());
  w.view.chosen = {dir.File("a.bms")};
  w.view.during_box = [&](const std::string&) { w.controller.Options1Click(); };
  w.view.edited = chosen;
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_EQ(w.view.Of({"EditOptions"}).size(), 2u);
  EXPECT_EQ(w.controller.Options(), WindowOptions());
}

// Each option changes the next batch as the terminal's option of the same name does; the
// defaults give the batch as it always was.
TEST(WindowController, OptionsApplyToTheNextBatches) {
  const std::string damaged("0ZPN\x32\0\0\0\0\0\0\0\x78\x9c\xff\xff\xff\0\0\0\0", 21);
  struct Case {
    const char* name;
    WindowOptions options;
    std::vector<std::string> results;
    std::vector<std::string> made;  // below the folder, besides the maps and what was there
    bool error_box;
    std::size_t questions;
  };
  WindowOptions keep_going, elsewhere, update, ok, cancel, keep;
  keep_going.keep_going = true;
  elsewhere.output_dir = "@out";
  update.update = true;
  ok.question = QuestionAnswer::Ok;
  cancel.question = QuestionAnswer::Cancel;
  keep.replace = false;
  const Case cases[] = {
      {"defaults",
       {},
       {"1plain.bms written", "2new.bms written", "3bad.npz failed", "4.bms not reached"},
       {"KW_2new.bms", "KW_1plain.bms"},
       true,
       1},
      {"keep going",
       keep_going,
       {"1plain.bms written", "2new.bms written", "3bad.npz failed", "4.bms written"},
       {"KW_2new.bms", "KW_1plain.bms", "sub/KW_4.bms"},
       false,
       1},
      {"output folder",
       elsewhere,
       {"1plain.bms written", "2new.bms written", "3bad.npz failed", "4.bms not reached"},
       {"out/KW_2new.bms", "out/KW_1plain.bms"},
       true,
       1},
      {"update",
       update,
       {"1plain.bms written", "2new.bms skipped", "3bad.npz failed", "4.bms not reached"},
       {"KW_1plain.bms"},
       true,
       1},
      {"always OK",
       ok,
       {"1plain.bms written", "2new.bms written", "3bad.npz failed", "4.bms not reached"},
       {"KW_2new.bms", "KW_1plain.bms"},
       true,
       0},
      {"always Cancel",
       cancel,
       {"1plain.bms cancelled", "2new.bms written", "3bad.npz failed", "4.bms not reached"},
       {"KW_2new.bms"},
       true,
       0},
      {"keep outputs",
       keep,
       {"1plain.bms written", "2new.bms skipped", "3bad.npz failed", "4.bms not reached"},
       {"KW_1plain.bms"},
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "maps/sub");
    dir.Write("maps/1plain.bms", Mission(kPlain));
    dir.Write("maps/2new.bms", Mission(kReplaceable));
    dir.Write("maps/3bad.npz", damaged);
    dir.Write("maps/sub/4.bms", Mission(kReplaceable));
    // 2new.bms's output is there already, newer than its map.
    dir.Write("maps/KW_2new.bms", "kept");
    std::filesystem::last_write_time(
        dir.path() / "maps/KW_2new.bms",
        std::filesystem::last_write_time(dir.path() / "maps/2new.bms") + std::chrono::hours(1));
    const auto before = Snapshot(dir.path());
    Window w;
    WindowOptions options = c.options;
    if (options.output_dir == "@out") options.output_dir = dir.File("out");
    w.controller.SetOptions(options);
    // The folder stands for its maps in -r's order: its own files by name, then sub/.
    w.view.chosen = {dir.File("maps")};
    w.view.answers = {true};
    w.controller.Open1Click();
    ASSERT_TRUE(w.view.ServeBatch());
    EXPECT_EQ(ShownResults(w.controller), c.results);
    EXPECT_EQ(w.view.Of({"ShowError"}).size(), c.error_box ? 1u : 0u);
    EXPECT_EQ(w.view.Of({"AskOkCancel"}).size(), c.questions);
    if (c.options.keep_going) {
      // Going on past the failure, the taskbar stays in the error state to the end.
      EXPECT_EQ(
          w.view.Of({"Progress"}),
          (std::vector<std::string>{"Progress|0/4", "Progress|1/4", "Progress|2/4",
                                    "Progress|3/4 failed", "Progress|4/4 failed", "Progress|0/0"}));
    }
    std::vector<std::string> made;
    for (const auto& [name, bytes] : Snapshot(dir.path())) {
      const auto old = before.find(name);
      if (old != before.end() && old->second == bytes) continue;
      made.push_back(name.rfind("maps/", 0) == 0 ? name.substr(5) : name);
    }
    std::vector<std::string> want = c.made;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(made, want);
  }
}

// What is chosen in Options and the Open dialog's folder are remembered and read back by the next
// window; what cannot be read or saved is said once, with the next batch's results.
TEST(WindowController, OptionsAndTheLastFolderAreRememberedAndReadBack) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "maps");
  dir.Write("maps/a.bms", Mission(kReplaceable));
  testing::MemorySettings settings;
  WindowOptions chosen;
  chosen.update = true;
  chosen.output_dir = dir.File("out");
  chosen.question = QuestionAnswer::Ok;
  {
    FakeView view;
    WindowController controller(view, &settings);
    view.controller = &controller;
    controller.FormCreate();
    EXPECT_EQ(controller.Options(), WindowOptions());
    view.edited = chosen;
    controller.Options1Click();
    view.chosen = {dir.File("maps/a.bms")};
    controller.Open1Click();
    ASSERT_TRUE(view.ServeBatch());
    EXPECT_EQ(view.dialog_folder, "");
    EXPECT_TRUE(dir.Has("out/KW_a.bms"));
    EXPECT_TRUE(controller.Notes().empty());
  }
  EXPECT_EQ(settings.values.at({"open", "last_folder"}), dir.File("maps"));
  {
    FakeView view;
    WindowController controller(view, &settings);
    view.controller = &controller;
    controller.FormCreate();
    EXPECT_EQ(controller.Options(), chosen);
    EXPECT_EQ(controller.LastFolder(), dir.File("maps"));
    controller.Open1Click();  // cancelled
    ASSERT_TRUE(view.ServeBatch());
    EXPECT_EQ(view.dialog_folder, dir.File("maps"));
  }

  // A value that cannot be read, and a save that fails: said once, with the next batch's
  // results.
  settings.values[{"batch", "question"}] = "often";
  settings.writable = false;
  FakeView view;
  WindowController controller(view, &settings);
  view.controller = &controller;
  controller.FormCreate();
  EXPECT_EQ(controller.Options().question, QuestionAnswer::Ask);
  EXPECT_TRUE(controller.Options().update);
  controller.SetOptions(WindowOptions());
  view.chosen = {dir.File("maps/a.bms")};
  controller.Open1Click();
  ASSERT_TRUE(view.ServeBatch());
  ASSERT_EQ(controller.Notes().size(), 2u);
  EXPECT_EQ(controller.Notes()[0],
            "The setting batch/question in memory is \"often\", not ask, ok or cancel; it is "
            "taken as ask.");
  EXPECT_EQ(controller.Notes()[1], "The settings cannot be saved (memory: Cannot write it.).");
  controller.Open1Click();
  ASSERT_TRUE(view.ServeBatch());
  EXPECT_TRUE(controller.Notes().empty());
}

// The tables files of File > Tables are remembered in their order and taken by the next window,
// whose first batch converts what they make known.
TEST(WindowController, TheTablesFilesAreRememberedAndReadBack) {
  TempDir dir;
  dir.Write("reddunes.txt", "4242\n");
  dir.Write("more.txt", "4243 -> 9070\n");
  dir.Write("a.bms", testing::MakeMission("A", {4242, 4243}));
  testing::MemorySettings settings;
  {
    FakeView view;
    WindowController controller(view, &settings);
    view.controller = &controller;
    controller.FormCreate();
    EXPECT_TRUE(controller.AddTablesFile(dir.File("reddunes.txt")));
    EXPECT_TRUE(controller.AddTablesFile(dir.File("more.txt")));
    EXPECT_TRUE(controller.AddTablesFile(dir.File("gone.txt")));
    EXPECT_TRUE(controller.RemoveTablesFile(2));
  }
  EXPECT_EQ(settings.values.at({"tables", "files"}),
            dir.File("reddunes.txt") + "\n" + dir.File("more.txt"));
  FakeView view;
  WindowController controller(view, &settings);
  view.controller = &controller;
  controller.FormCreate();
  EXPECT_EQ(controller.TablesFilePaths(),
            (std::vector<std::string>{dir.File("reddunes.txt"), dir.File("more.txt")}));
  view.chosen = {dir.File("a.bms")};
  controller.Open1Click();
  ASSERT_TRUE(view.ServeBatch());
  EXPECT_EQ(static_cast<int32_t>(ReadU32Le(dir.Read("KW_a.bms"), 616 + 172)), 9070);
  EXPECT_TRUE(controller.Notes().empty());
}

// File > Tables: the files in effect, what each adds or its errors; a bad one is not used and the
// batch says so first. Results then has the census of the unknown ids, saved as a tables file.
TEST(WindowController, TablesFilesAndTheCensusOfUnknownIds) {
  TempDir dir;
  dir.Write("a.bms", testing::MakeMission("A", {4242, 4243, 4243}));
  dir.Write("b.bms", testing::MakeMission("B", {4243}));
  dir.Write("c.bms", Mission(kReplaceable));
  Window w;
  w.view.chosen = {dir.File("a.bms"), dir.File("b.bms"), dir.File("c.bms")};
  w.controller.Open1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_FALSE(dir.Has("KW_a.bms") || dir.Has("KW_b.bms"));
  const auto census = [&] {
    std::vector<std::string> lines;
    for (const CensusEntry& entry : w.controller.Census()) lines.push_back(CensusLine(entry));
    return lines;
  };
  EXPECT_EQ(census(), (std::vector<std::string>{
                          "unknown id 4243: 2 maps, 3 objects (" + dir.File("a.bms") + ", " +
                              dir.File("b.bms") + ")",
                          "unknown id 4242: 1 map, 1 object (" + dir.File("a.bms") + ")"}));
  // Saved as a tables file to fill in, never in the place of a file of the batch.
  w.controller.SaveCensus(dir.File("ids.txt"));
  EXPECT_EQ(dir.Read("ids.txt"), CensusTablesFile(w.controller.Census()));
  const std::string map = dir.Read("a.bms");
  EXPECT_THROW(w.controller.SaveCensus(dir.File("a.bms")), Failure);
  EXPECT_EQ(dir.Read("a.bms"), map);

  // The census filled in, and a file with errors beside it.
  std::string filled = dir.Read("ids.txt");
  for (const auto& [line, entry] : {std::pair<std::string, std::string>{"# 4242 -> ?", "4242 #"},
                                    {"# 4243 -> ?", "4243 -> 9070 #"}}) {
    filled.replace(filled.find(line), line.size(), entry);
  }
  dir.Write("reddunes.txt", filled);
  dir.Write("bad.txt", "4242\nx1\n4243 -> 1\n");
  w.view.during_tables = [&] {
    EXPECT_TRUE(w.controller.AddTablesFile(dir.File("reddunes.txt")));
    EXPECT_TRUE(w.controller.AddTablesFile(dir.File("bad.txt")));
    EXPECT_FALSE(w.controller.AddTablesFile(dir.File("reddunes.txt")));  // in the list already
  };
  w.controller.Tables1Click();
  EXPECT_EQ(w.view.Of({"ShowTables"}).size(), 1u);
  ASSERT_EQ(w.controller.TablesFiles().size(), 2u);
  EXPECT_EQ(TablesFileText(w.controller.TablesFiles()[0]),
            dir.File("reddunes.txt") + ": 2 ids, 1 pair");
  const std::string bad =
      dir.File("bad.txt") + ": not used, 2 errors\n" + dir.File("bad.txt") +
      ":2: \"x1\" is not an id (an entry is OLD or OLD -> NEW)\n" + dir.File("bad.txt") +
      ":3: 4243 -> 1, but " + dir.File("reddunes.txt") + ":" +
      std::to_string(
          std::count(filled.begin(),
                     filled.begin() + static_cast<std::ptrdiff_t>(filled.find("4243 ->")), '\n') +
          1) +
      " gives 4243 -> 9070";
  EXPECT_EQ(TablesFileText(w.controller.TablesFiles()[1]), bad);
  EXPECT_EQ(w.controller.TablesFilePaths(),
            (std::vector<std::string>{dir.File("reddunes.txt"), dir.File("bad.txt")}));

  // The batch says first that the bad file is not used, and converts with the good one.
  w.view.calls.clear();
  w.controller.Open1Click();
  EXPECT_FALSE(w.controller.AddTablesFile(dir.File("more.txt")));  // not while it runs
  EXPECT_FALSE(w.controller.RemoveTablesFile(0));
  w.controller.Tables1Click();
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_TRUE(w.view.Of({"ShowTables"}).empty());
  const std::vector<std::string> notes = w.view.Of({"ShowNote"});
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), std::string("ShowNote|") + kTablesNotUsed + "\n\n" + bad);
  ASSERT_TRUE(dir.Has("KW_a.bms") && dir.Has("KW_b.bms"));
  EXPECT_EQ(static_cast<int32_t>(ReadU32Le(dir.Read("KW_a.bms"), 616 + 172)), 9070);
  EXPECT_TRUE(w.controller.Census().empty());
  EXPECT_NE(
      ExplanationText(w.controller.Results()[1]).find("replaced 4243 -> 9070 x1 (reddunes.txt:"),
      std::string::npos);
  // The report names the file used.
  w.controller.SaveReport(dir.File("report.json"));
  EXPECT_EQ(dir.Read("report.json")
                .rfind("{\"tables\":[\n{\"file\":" + JsonString(dir.File("reddunes.txt")) +
                           ",\"sha256\":\"" + Sha256Hex(filled) +
                           "\",\"ids\":2,\"pairs\":1}\n],\"files\":[",
                       0),
            0u);

  // Taken away, and changed on the disk: each batch reads the files again.
  EXPECT_FALSE(w.controller.RemoveTablesFile(2));
  EXPECT_TRUE(w.controller.RemoveTablesFile(1));
  dir.Write("reddunes.txt", "4242\n");
  w.view.calls.clear();
  w.controller.OpenPaths({dir.File("a.bms")});
  ASSERT_TRUE(w.view.ServeBatch());
  EXPECT_EQ(w.view.Of({"ShowNote"}).front(), "ShowNote|NO TAVU Map !\n\n" + dir.File("a.bms"));
  EXPECT_EQ(census(), std::vector<std::string>{"unknown id 4243: 1 map, 2 objects (" +
                                               dir.File("a.bms") + ")"});
  EXPECT_TRUE(w.controller.SetTablesFiles({}));
  EXPECT_TRUE(w.controller.TablesFiles().empty());
}

TEST(WindowController, AWindowGoingAwayMidBatchSavesNothingMore) {
  TempDir dir;
  for (const char* name : {"1.bms", "2.bms"}) dir.Write(name, Mission(kPlain));
  auto w = std::make_unique<Window>();
  w->view.chosen = {dir.File("1.bms"), dir.File("2.bms")};
  w->controller.Open1Click();
  // The first question is waiting on the window's thread when the window goes.
  ASSERT_TRUE(w->view.ServeUntil([&] { return w->view.Of({"SetBusy"}).size() == 1; }));
  w->controller.Shutdown();
  w.reset();
  EXPECT_FALSE(dir.Has("KW_1.bms"));
  EXPECT_FALSE(dir.Has("KW_2.bms"));
}

}  // namespace
}  // namespace velmora::ui
