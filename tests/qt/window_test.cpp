// The main window under QtTest: its layout at start, batches through the File menu with every
// box answered here, failures, drops, Exit, and screenshots for a person to look at.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QStatusBar>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/application.h"
#include "app/busy_indicator.h"
#include "app/options_dialog.h"
#include "app/results_dialog.h"
#include "app/tables_dialog.h"
#include "app/unit1.h"
#include "batch/disk_store.h"
#include "batch/save.h"
#include "batch/version.h"
#include "mission/mission.h"
#include "platform/settings.h"
#include "tests/test_support.h"

namespace velmora::app {
namespace {

using testing::TempDir;

// A mission holding one record per id, all counted in the first count.
std::string Mission(const std::vector<int32_t>& ids) {
  return testing::MakeMission("Oasis", ids);
}

// The replaced count goes by records, not by maps: a map with this id twice adds 2 to the "N
// replaced" status text. A map with only kPlain adds 0, and the batch asks before it saves such a
// map.
constexpr int32_t kReplaceable = 1292;  // in the replace table
constexpr int32_t kPlain = 1106;        // a TAVU id that stays

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// One box as the window asked for it, with what the window looked like meanwhile.
struct Box {
  BoxRequest request;
  bool indicator_visible = false;
  bool wait_cursor = false;
  // The default is the idle state of Open; BoxScript overwrites all the fields when a box is asked
  // for.
  bool open_enabled = true;
};

// Answers the window's boxes in order (OK unless told otherwise) and records each.
class BoxScript {
 public:
  // The runner captures this, so the script must stay at one address for as long as the form may
  // ask for boxes. It takes the place of the form's own modal box, so nothing blocks waiting for a
  // person.
  explicit BoxScript(TForm1& form) : form_(form) {
    form.RunBox = [this](const BoxRequest& request) {
      // The window's state is copied before during runs, so whatever the callback does to the
      // window cannot change what was recorded for this box.
      Box box;
      box.request = request;
      box.indicator_visible = form_.AdvCircularProgress1->isVisible();
      const QCursor* cursor = QApplication::overrideCursor();
      box.wait_cursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
      box.open_enabled = form_.Open1->isEnabled();
      boxes.push_back(box);
      // The callback may serve events and so bring up another box inside this one. That box is
      // appended to the same vector, which can move its elements, so a callback must not use its
      // reference after such a call.
      if (during) during(boxes.back());
      // The answer is taken only after during has returned, so a box opened inside the callback
      // takes its answer from the queue first. Once the queue is empty each further box gets OK,
      // so a test needs to list answers only up to the last one that matters.
      if (answers.empty()) return QMessageBox::Ok;
      const QMessageBox::StandardButton answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
  std::vector<Box> boxes;
  std::deque<QMessageBox::StandardButton> answers;
  std::function<void(const Box&)> during;

 private:
  TForm1& form_;
};

// QCOMPARE returns from the function it stands in, so a mismatch here marks the test as failed but
// the calling test carries on with its next line.
void ExpectNote(const Box& box, const QString& text) {
  QCOMPARE(box.request.text, text);
  QCOMPARE(box.request.caption, QStringLiteral("Velmora"));
  QCOMPARE(box.request.icon, QMessageBox::NoIcon);
  QCOMPARE(box.request.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// The window with its file dialog replaced by a list of chosen paths.
struct Window {
  Window() {
    form.ChooseFiles = [this] {
      ++dialogs;
      return chosen;
    };
    // The list a batch with a refused, cancelled or failed map opens by itself.
    form.RunResults = [this](TResultsDialog&) {
      ++results_opened;
      return int(QDialog::Rejected);
    };
  }
  TForm1 form{nullptr, testing::NoUserSettings()};
  BoxScript script{form};
  QStringList chosen;
  int dialogs = 0;
  int results_opened = 0;
  QString Status() const { return form.Panel(1)->text(); }
};

// Waits until the window's batch has ended.
bool WaitForBatch(const TForm1& form) {
  // The wait keeps serving events, which lets the batch's boxes and its end reach the window. It
  // returns true at once if no batch is running, so it proves something only after a batch has
  // started. After 30 seconds it gives up and returns false, which is why callers wrap it in
  // QVERIFY.
  return QTest::qWaitFor([&] { return !form.BatchRunning(); }, 30000);
}

QString ScreenshotPath(const QString& name) {
  // The macro has to be a string literal, since the next line joins it to "/" at compile time. The
  // folder is made on demand, and mkpath also succeeds when it already exists.
  QDir().mkpath(QStringLiteral(VELMORA_SCREENSHOT_DIR));
  return QStringLiteral(VELMORA_SCREENSHOT_DIR "/") + name;
}

// Whether the image has a pixel of exactly this colour inside rect.
bool HasColour(const QImage& image, const QRect& rect, QRgb colour) {
  // QRect's bottom and right are the last row and column inside the rectangle, hence <=: a rect at
  // y 16 with height 120 covers rows 16 to 135. The rect is in pixels of the image and must lie
  // within it. The mask drops the alpha byte, so only red, green and blue are compared.
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    }
  }
  return false;
}

// The batch's calls of the boxes a window showed, as a recording BatchUi writes them.
std::string AsCall(const BoxRequest& r) {
  const std::string text = r.text.toStdString();
  const std::string caption = r.caption.toStdString();
  // The icon tells the three kinds apart, so the strings can be compared with the recorded calls
  // character by character. A note is written without its caption because ShowNote is called with
  // a text alone.
  if (r.icon == QMessageBox::Critical) return "ShowError|" + text + "|" + caption;
  if (r.icon == QMessageBox::Question) return "AskOkCancel|" + text + "|" + caption;
  return "ShowNote|" + text;
}

// The disk, except that the nth output waits until the test lets it go.
class GatedStore : public DiskFileStore {
 public:
  explicit GatedStore(int gate) : gate_(gate) {}
  bool WriteMap(const std::string& path, const Output& output, const std::string& source,
                std::vector<SideCopy>& copies, const Published& published) override {
    if (++writes_ == gate_) {
      std::unique_lock<std::mutex> lock(mutex_);
      reached_ = true;
      opened_.wait(lock, [this] { return open_; });
    }
    return DiskFileStore::WriteMap(path, output, source, copies, published);
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Opens the gate when a test ends early, so the window's batch can end.
  struct Opener {
    GatedStore& store;
    ~Opener() { store.Open(); }
  };

 private:
  const int gate_;
  std::atomic<int> writes_{0};
  std::mutex mutex_;
  std::condition_variable opened_;
  bool reached_ = false;
  bool open_ = false;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // Returning false passes the event on, so the widget still paints itself while it is being
    // counted.
    return false;
  }
  int count = 0;
};

// C linkage makes this declaration name the process environment of the C library, although it
// stands inside a namespace.
extern "C" char** environ;

struct ChildRun {
  bool exited = false;  // false: still running when it was ended
  // The exit code after a normal exit. If a signal ended the program by itself, it is 128 plus the
  // signal number, so signal 11 gives 139, and exited stays false. It remains -1 when the program
  // could not be started or was killed by the loop in RunVelmora.
  int status = -1;
  std::string out, err;
};

// Runs the velmora program with args (bytes as they are) and environment changes (nullopt
// removes a variable), until it exits, or until done() holds, when it is killed.
ChildRun RunVelmora(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                    const std::function<bool()>& done = {}) {
  TempDir streams;
  std::vector<std::string> env_text;
  // Copies the environment without the variables named in env; those with a value are appended
  // afterwards. A name may thus be listed twice, first to remove it and then to set it: DISPLAY
  // with nullopt followed by DISPLAY with ":97" leaves exactly one entry, "DISPLAY=:97".
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : env) changed = changed || change.first == name;
    if (!changed) env_text.push_back(entry);
  }
  for (const auto& change : env) {
    if (change.second) env_text.push_back(change.first + "=" + *change.second);
  }
  std::vector<std::string> argv_text = {VELMORA_APP_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The pointers are taken only once both string vectors are complete, since another push_back
  // could move the strings and leave the pointers dangling. posix_spawn expects each array to end
  // with a null pointer.
  std::vector<char*> argv_p, env_p;
  for (std::string& a : argv_text) argv_p.push_back(a.data());
  argv_p.push_back(nullptr);
  for (std::string& e : env_text) env_p.push_back(e.data());
  env_p.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams go to files and not to pipes, so a program that writes a lot cannot block on a
  // full pipe that nobody reads while it runs.
  posix_spawn_file_actions_addopen(&actions, 1, streams.File("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, streams.File("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ChildRun run;
  const int spawned = posix_spawn(&pid, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn comes back as not exited, with status -1 and empty output, so a caller that
  // checks exited notices it.
  if (spawned != 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int wstatus = 0;
  // Polls about every 20 ms. The exit is looked for before done(), so a program that ended by
  // itself is reported as exited even if done() holds by then. A run ended by done() looks the
  // same as one that hit the 30 second limit, so the caller must check for itself that what it
  // waited for has happened.
  for (;;) {
    if (waitpid(pid, &wstatus, WNOHANG) == pid) {
      run.exited = WIFEXITED(wstatus);
      run.status = run.exited ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      break;
    }
    if ((done && done()) || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait returns, and it collects the child so
      // that no zombie is left. The result of the kill is deliberately not copied into run.
      waitpid(pid, &wstatus, 0);
      break;
    }
    QTest::qWait(20);
  }
  // The files are read only after the child has gone, so the strings hold all it wrote.
  run.out = streams.Read("out");
  run.err = streams.Read("err");
  return run;
}

// An object whose handler fails.
class Failing : public QObject {
 public:
  bool event(QEvent* e) override {
    // Only QEvent::User fails; other events keep QObject's own handling.
    if (e->type() == QEvent::User) throw std::runtime_error("m.bms: cannot be read");
    return QObject::event(e);
  }
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void StartsAsLaidOut() {
    Window w;
    TForm1& f = w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    QCOMPARE(f.windowTitle(), QStringLiteral("  TAVU to KW"));
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Velmora"));
    // The client area (228 x 168, status bar included) lies below the menu bar.
    const int menu = f.MainMenu1->height();
    QVERIFY(menu > 0);
    QCOMPARE(f.width(), 228);
    QCOMPARE(f.height() - menu, 168);
    QCOMPARE(f.centralWidget()->y(), menu);
    QCOMPARE(f.centralWidget()->height() + f.StatusBar1->height(), 168);
    QCOMPARE(f.StatusBar1->geometry().bottom(), f.height() - 1);
    QCOMPARE(f.minimumSize(), f.maximumSize());
    const Qt::WindowFlags flags = f.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(f.palette().color(QPalette::Window), f.palette().color(QPalette::Button));
    QCOMPARE(f.font().pixelSize(), 11);
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
      QCOMPARE(f.font().family(), QStringLiteral("Tahoma"));
    }
    const QPoint centre = f.screen()->availableGeometry().center();
    QVERIFY((f.frameGeometry().center() - centre).manhattanLength() <= 2);

    // File > Open, a separator, Exit.
    QCOMPARE(f.findChild<QMenuBar*>(QStringLiteral("MainMenu1")), f.MainMenu1);
    QCOMPARE(f.MainMenu1->actions().size(), 1);
    QMenu* file = f.findChild<QMenu*>(QStringLiteral("File1"));
    QVERIFY(file != nullptr);
    QCOMPARE(f.MainMenu1->actions().front()->menu(), file);
    // Alt+F opens it; Ctrl+O and Ctrl+Q stand beside the items.
    QCOMPARE(file->title(), QStringLiteral("&File"));
    const QList<QAction*> items = file->actions();
    QCOMPARE(items.size(), 6);
    QCOMPARE(items[0]->objectName(), QStringLiteral("Open1"));
    QCOMPARE(items[0]->text(), QStringLiteral("&Open"));
    QCOMPARE(items[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    // Options, for the next batches; Alt+F, P, as O is Open's.
    QCOMPARE(items[1]->objectName(), QStringLiteral("Options1"));
    QCOMPARE(items[1]->text(), QString::fromUtf8("O&ptions\u2026"));
    QVERIFY(items[1]->isEnabled());
    // Results: only after a batch.
    QCOMPARE(items[2]->objectName(), QStringLiteral("Results1"));
    QCOMPARE(items[2]->text(), QString::fromUtf8("&Results\u2026"));
    QVERIFY(!items[2]->isEnabled());
    // Tables, the modder's tables files, before the separator: not while a batch runs.
    QCOMPARE(items[3]->objectName(), QStringLiteral("Tables1"));
    QCOMPARE(items[3]->text(), QString::fromUtf8("&Tables\u2026"));
    QVERIFY(items[3]->isEnabled());
    QCOMPARE(items[4]->objectName(), QStringLiteral("N1"));
    QVERIFY(items[4]->isSeparator());
    QCOMPARE(items[5]->objectName(), QStringLiteral("Exit1"));
    QCOMPARE(items[5]->text(), QStringLiteral("E&xit"));
    QCOMPARE(items[5]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // No two items share an access key.
    QSet<QChar> keys;
    for (const QAction* item : items) {
      const int amp = item->text().indexOf(QLatin1Char('&'));
      if (amp < 0) continue;
      const QChar key = item->text().at(amp + 1).toLower();
      QVERIFY2(!keys.contains(key), qPrintable(item->text()));
      keys.insert(key);
    }

    QFileDialog* dialog = f.findChild<QFileDialog*>(QStringLiteral("OpenDialog1"));
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Open a TAVU MAP"));
    QCOMPARE(dialog->nameFilters(),
             QStringList{QStringLiteral("npj-, npz-, bms files (*.npj *.npz *.bms)")});
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);

    // Three panels of 120, 120 and 50 from the left edge; the status panel starts empty.
    QCOMPARE(f.findChild<QStatusBar*>(QStringLiteral("StatusBar1")), f.StatusBar1);
    QCOMPARE(f.StatusBar1->height(), 19);
    const int lefts[] = {0, 120, 240};
    const int widths[] = {120, 120, 50};
    for (int i = 0; i < 3; ++i) {
      QLabel* panel = f.Panel(i);
      QCOMPARE(panel->parentWidget(), f.StatusBar1);
      QCOMPARE(panel->geometry(), QRect(lefts[i], 0, widths[i], 19));
    }
    QCOMPARE(f.Panel(0)->alignment(), Qt::AlignCenter);
    QCOMPARE(f.Panel(1)->alignment(), Qt::AlignCenter);
    QVERIFY(!f.Panel(0)->text().isEmpty());
    QVERIFY(f.Panel(1)->text().isEmpty());
    QVERIFY(f.Panel(2)->text().isEmpty());

    BusyIndicator* ring = f.findChild<BusyIndicator*>(QStringLiteral("AdvCircularProgress1"));
    QCOMPARE(ring, f.AdvCircularProgress1);
    QCOMPARE(ring->parentWidget(), f.centralWidget());
    QCOMPARE(ring->geometry(), QRect(54, 16, 120, 120));
    QVERIFY(!ring->isVisible());
    QCOMPARE(ring->Interval(), 100);

    QVERIFY(!f.Tables().OldIdList().empty());
    QCOMPARE(f.State().ReplaceCount(), 0);
  }

  void KeysOpenTheMenuAndRunItsItems() {
    {
      Window w;
      w.form.show();
      QVERIFY(QTest::qWaitForWindowActive(&w.form));
      QTest::keyClick(&w.form, Qt::Key_O, Qt::ControlModifier);
      QVERIFY(WaitForBatch(w.form));
      QCOMPARE(w.dialogs, 1);
      QTest::keyClick(&w.form, Qt::Key_Q, Qt::ControlModifier);
      QVERIFY(!w.form.isVisible());
    }
    // Alt+F opens the menu; O runs a batch, and after it R opens the results.
    TempDir dir;
    dir.Write("a.bms", Mission({kReplaceable}));
    Window w;
    w.chosen = {Q(dir.File("a.bms"))};
    int results = 0;
    w.form.RunResults = [&](TResultsDialog&) {
      ++results;
      return int(QDialog::Rejected);
    };
    w.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    QTest::keyClick(&w.form, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(w.form.File1->isVisible());
    QTest::keyClick(w.form.File1, Qt::Key_R);  // greyed before the first batch
    QTest::keyClick(w.form.File1, Qt::Key_O);
    QTRY_VERIFY(!w.form.File1->isVisible());
    QVERIFY(WaitForBatch(w.form));
    QCOMPARE(w.dialogs, 1);
    QCOMPARE(results, 0);
    // The menu opened again (a second Alt+F finds the offscreen menu bar still in its keyboard
    // mode), and R.
    w.form.MainMenu1->setActiveAction(w.form.File1->menuAction());
    QTRY_VERIFY(w.form.File1->isVisible());
    QTest::keyClick(w.form.File1, Qt::Key_R);
    QTRY_COMPARE(results, 1);
  }

  void BatchUiInBoxes() {
    Window w;
    // Each box uses up one answer, the note and the error included, although their answers are not
    // handed back. The two questions therefore get OK and Cancel, which must come back as true and
    // false.
    w.script.answers = {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Cancel};
    w.form.ShowNote("Done !!");
    w.form.ShowError("Bad \xE4 map", "Error");
    QVERIFY(w.form.AskOkCancel("Save?", "Nothing changed !!!"));
    QVERIFY(!w.form.AskOkCancel("Save?", "Nothing changed !!!"));
    const auto& b = w.script.boxes;
    QCOMPARE(b.size(), std::size_t{4});
    ExpectNote(b[0], QStringLiteral("Done !!"));
    // Windows-1252 text from a map reaches the screen as the letters it stands for.
    QCOMPARE(b[1].request.text, QString::fromUtf8("Bad \xC3\xA4 map"));
    QCOMPARE(b[1].request.caption, QStringLiteral("Error"));
    QCOMPARE(b[1].request.icon, QMessageBox::Critical);
    QCOMPARE(b[1].request.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(b[2].request.caption, QStringLiteral("Nothing changed !!!"));
    QCOMPARE(b[2].request.icon, QMessageBox::Question);
    QCOMPARE(b[2].request.buttons, QMessageBox::Ok | QMessageBox::Cancel);
  }

  void BatchFromOpenDialog() {
    TempDir dir;
    dir.Write("KW_D\xC3\xBCne.bms", Mission({kReplaceable}));  // UTF-8 name on disk
    dir.Write("1.bms", Mission({kPlain}));
    dir.Write("2.bms", Mission({kReplaceable, kReplaceable}));
    Window w;
    w.chosen = {Q(dir.File("KW_D\xC3\xBCne.bms")), Q(dir.File("1.bms")), Q(dir.File("2.bms"))};
    bool close_refused = false;
    w.script.during = [&](const Box& box) {
      // The refusal and the closing note come while the ring is hidden and are passed over, so the
      // attempts below run only under the question of 1.bms. Neither may add a box or a dialog,
      // which the counts of 3 boxes and 1 dialog confirm.
      if (!box.indicator_visible) return;
      // A box of a running batch: no second batch, and no closing under it.
      w.form.Open1Click();
      close_refused = !w.form.close();
    };
    w.form.show();
    w.form.Open1->trigger();
    QVERIFY(WaitForBatch(w.form));

    QCOMPARE(w.dialogs, 1);
    const auto& b = w.script.boxes;
    QCOMPARE(b.size(), std::size_t{3});
    // The dialog's order: the refusal, then the question for the unchanged first map.
    ExpectNote(b[0], QStringLiteral("Map already converted !!\n\n") + w.chosen[0]);
    QVERIFY(!b[0].indicator_visible);
    QCOMPARE(b[1].request.text, QString::fromLatin1(kNothingChangedText));
    QCOMPARE(b[1].request.caption, QStringLiteral("Nothing changed !!!"));
    QCOMPARE(b[1].request.icon, QMessageBox::Question);
    QCOMPARE(b[1].request.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(b[1].indicator_visible);
    QVERIFY(b[1].wait_cursor);
    QVERIFY(!b[1].open_enabled);
    QVERIFY(close_refused);
    ExpectNote(b[2], QStringLiteral("Done !!"));
    QVERIFY(!b[2].indicator_visible);
    QVERIFY(!b[2].wait_cursor);

    // The replacements come from 2.bms alone, which holds the id twice; 1.bms is saved on the OK
    // answer and adds 0.
    QCOMPARE(w.Status(), QStringLiteral("2 replaced"));
    QVERIFY(dir.Has("KW_1.bms"));
    QVERIFY(dir.Has("KW_2.bms"));
    QVERIFY(w.form.isVisible());
    QVERIFY(w.form.Open1->isEnabled());
    QVERIFY(!w.form.AdvCircularProgress1->isVisible());
    // Override cursors form a stack, so null here means that every one pushed during the batch has
    // been taken off again.
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void CancelRunsAnEmptyBatch() {
    Window w;
    // chosen is empty, as after Cancel in the dialog. The batch still runs and sets the status
    // text, but with nothing written it shows no closing note.
    w.form.Open1Click();
    QVERIFY(WaitForBatch(w.form));
    QCOMPARE(w.dialogs, 1);
    QCOMPARE(w.Status(), QStringLiteral("0 replaced"));
    QVERIFY(w.script.boxes.empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void FailureEndsTheBatchAndTheWindowGoesOn() {
    TempDir dir;
    dir.Write("b.bms", Mission({kReplaceable}));
    dir.Write("a.bms", Mission({kReplaceable}));
    dir.Write("c.bms", Mission({kReplaceable}));
    // The output cannot replace a directory of its name.
    std::filesystem::create_directory(dir.path() / "KW_a.bms");
    Window w;
    // The order matters: b.bms is written before the failure, a.bms fails on the directory, and
    // c.bms must then be left alone. So the status text stays at 1 replaced.
    w.chosen = {Q(dir.File("b.bms")), Q(dir.File("a.bms")), Q(dir.File("c.bms"))};
    w.form.show();
    w.form.Open1Click();
    QVERIFY(WaitForBatch(w.form));

    QCOMPARE(w.script.boxes.size(), std::size_t{1});
    const BoxRequest& failure = w.script.boxes[0].request;
    QVERIFY2(failure.text.contains(QStringLiteral("KW_a.bms")), qPrintable(failure.text));
    QCOMPARE(failure.caption, QStringLiteral("Velmora"));
    QCOMPARE(failure.icon, QMessageBox::Critical);
    QCOMPARE(failure.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Restored before the box, and the rest of the batch was not run.
    QVERIFY(!w.script.boxes[0].indicator_visible);
    QVERIFY(!w.script.boxes[0].wait_cursor);
    QVERIFY(dir.Has("KW_b.bms"));
    QVERIFY(!dir.Has("KW_c.bms"));
    QCOMPARE(w.Status(), QStringLiteral("1 replaced"));
    QVERIFY(!w.form.BatchRunning());
    QVERIFY(w.form.Open1->isEnabled());

    // The next batch runs, and reports the file the failed batch had written.
    w.chosen.clear();
    w.form.Open1Click();
    QVERIFY(WaitForBatch(w.form));
    QCOMPARE(w.dialogs, 2);
    QCOMPARE(w.Status(), QStringLiteral("0 replaced"));
    QCOMPARE(w.script.boxes.size(), std::size_t{2});
    ExpectNote(w.script.boxes[1], QStringLiteral("Done !!"));
  }

  void DroppedFilesAndFoldersRunOneBatch() {
    TempDir dir;
    dir.Write("1.bms", Mission({kPlain}));
    dir.Write("2.bms", Mission({kReplaceable}));
    // A folder stands for the maps in it and below it; a name that is not UTF-8 keeps its bytes.
    std::filesystem::create_directories(dir.path() / "maps.bms" / "sub");
    dir.Write("maps.bms/sub/3.bms", Mission({kReplaceable}));
    dir.Write("maps.bms/KW_done.bms", Mission({kReplaceable}));
    dir.Write("\xE9.bms", Mission({kReplaceable}));
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));

    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/x.bms"))});
    // The event is built by hand and delivered by sendEvent before it returns, so its accepted
    // flag can be read on the next line. A web address alone gives the window nothing to convert,
    // and it must refuse the drag.
    QDragEnterEvent refused(QPoint(100, 60), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form, &refused);
    QVERIFY(!refused.isAccepted());

    // Only the existing files and folders, in the order they were dropped.
    QMimeData files;
    files.setUrls(
        {QUrl::fromLocalFile(Q(dir.File("1.bms"))), QUrl::fromLocalFile(Q(dir.File("maps.bms"))),
         web.urls().front(), QUrl::fromLocalFile(Q(dir.File("gone.bms"))),
         QUrl::fromLocalFile(Q(dir.File("2.bms"))),
         QUrl(QStringLiteral("file://") +
              QString::fromLatin1(
                  QByteArray::fromStdString(dir.File("\xE9.bms")).toPercentEncoding("/")))});
    QDragEnterEvent enter(QPoint(100, 60), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(100, 60), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form, &drop);
    QVERIFY(drop.isAccepted());

    // The three are 2.bms, maps.bms/sub/3.bms and the file named by a lone \xE9 byte; 1.bms is
    // written but adds 0. KW_done.bms inside the folder is passed over without a box, as the count
    // of two boxes below shows. The status is waited for first because WaitForBatch would succeed
    // at once if the batch had not begun.
    QTRY_COMPARE(w.Status(), QStringLiteral("3 replaced"));
    QVERIFY(WaitForBatch(w.form));
    QCOMPARE(w.dialogs, 0);
    const auto& b = w.script.boxes;
    QCOMPARE(b.size(), std::size_t{2});
    QCOMPARE(b[0].request.caption, QStringLiteral("Nothing changed !!!"));
    ExpectNote(b[1], QStringLiteral("Done !!"));
    for (const char* out : {"KW_1.bms", "KW_2.bms", "maps.bms/sub/KW_3.bms", "KW_\xE9.bms"}) {
      QVERIFY2(dir.Has(out), out);
    }
  }

  void StaysAliveWhileTheBatchRuns() {
    TempDir dir;
    QStringList chosen;
    for (int i = 1; i <= 12; ++i) {
      const std::string name = std::to_string(i) + ".bms";
      dir.Write(name, Mission({kReplaceable}));
      chosen.append(Q(dir.File(name)));
    }
    GatedStore store(6);
    Window w;
    w.form.Controller().UseFiles(store);
    const GatedStore::Opener opener{store};
    w.chosen = chosen;
    PaintCounter paints(w.form.AdvCircularProgress1);
    w.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    const QRect ring =
        w.form.AdvCircularProgress1->geometry().translated(w.form.centralWidget()->pos());

    w.form.Open1->trigger();
    // The sixth map is being written and waits there; the window is free meanwhile.
    QVERIFY(QTest::qWaitFor([&] { return store.Reached(); }, 30000));
    QTRY_COMPARE(w.form.Panel(2)->text(), QStringLiteral("6/12"));
    QCOMPARE(w.form.AdvCircularProgress1->Text(), QStringLiteral("6/12"));
    QVERIFY(w.form.AdvCircularProgress1->isVisible());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    const int position = w.form.AdvCircularProgress1->Position();
    const int painted = paints.count;
    const QImage first = w.form.grab().toImage();
    QTest::qWait(3 * BusyIndicator::kStepMs + 50);
    const QImage second = w.form.grab().toImage();
    QVERIFY(paints.count >= painted + 2);
    QVERIFY(w.form.AdvCircularProgress1->Position() != position);
    QVERIFY(first.copy(ring) != second.copy(ring));
    QVERIFY(first.save(ScreenshotPath(QStringLiteral("window-busy-1.png"))));
    QVERIFY(second.save(ScreenshotPath(QStringLiteral("window-busy-2.png"))));
    // No second batch meanwhile, from the menu, its key or a drop.
    QVERIFY(!w.form.Open1->isEnabled());
    w.form.Open1Click();
    QTest::keyClick(&w.form, Qt::Key_O, Qt::ControlModifier);
    QMimeData more;
    more.setUrls({QUrl::fromLocalFile(Q(dir.File("1.bms")))});
    QDragEnterEvent enter(QPoint(100, 60), Qt::CopyAction, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form, &enter);
    QVERIFY(!enter.isAccepted());
    QCOMPARE(w.dialogs, 1);
    // Ctrl+Q asks whether to stop; Cancel lets the batch go on.
    w.script.answers = {QMessageBox::Cancel};
    QTest::keyClick(&w.form, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(w.script.boxes.size(), std::size_t{1});
    QVERIFY(w.script.boxes[0].request.text.startsWith(QStringLiteral("A batch is running.")));
    QVERIFY(w.form.isVisible());

    store.Open();
    QVERIFY(WaitForBatch(w.form));
    QCOMPARE(w.Status(), QStringLiteral("12 replaced"));
    QVERIFY(w.form.Panel(2)->text().isEmpty());
    QVERIFY(w.form.AdvCircularProgress1->Text().isEmpty());
    QCOMPARE(w.script.boxes.size(), std::size_t{2});
    ExpectNote(w.script.boxes[1], QStringLiteral("Done !!"));
    QVERIFY(!w.form.AdvCircularProgress1->isVisible());
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void BoxesComeAsFromABatchRunInPlace() {
    TempDir dir;
    dir.Write("KW_done.bms", Mission({kReplaceable}));
    dir.Write("noext", Mission({kReplaceable}));
    dir.Write("a.bms", Mission({kPlain}));
    dir.Write("b.bms", Mission({kPlain}));
    dir.Write("c.bms", Mission({1107}));  // not a TAVU id
    dir.Write("d.npj", "<NILE_PROJECT>");
    dir.Write("e.bms", Mission({kReplaceable}));
    const std::vector<std::string> paths = {
        dir.File("KW_done.bms"), dir.File("noext"), dir.File("a.bms"), dir.File("b.bms"),
        dir.File("c.bms"),       dir.File("d.npj"), dir.File("e.bms")};
    // The same batch run directly, without a window, gives the expected sequence of boxes. Its
    // answers serve questions only: false for a.bms and true for b.bms.
    testing::TestBatch in_place;
    in_place.ui.answers = {false, true};
    in_place.Run(paths);
    std::vector<std::string> expected;
    for (const std::string& call : in_place.ui.calls) {
      // Calls that begin with "Set" are not boxes, so they have no counterpart among what the
      // window showed.
      if (call.rfind("Set", 0) != 0) expected.push_back(call);
    }
    // Removes what the first run wrote, so that the window's batch starts from the same files.
    // KW_a.bms is not among them because its question was answered with Cancel.
    for (const char* out : {"KW_b.bms", "KW_e.bms"}) std::filesystem::remove(dir.path() / out);

    Window w;
    // Every box takes an answer: the two notes, then the questions of a.bms and b.bms.
    w.script.answers = {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Ok};
    for (const std::string& path : paths) w.chosen.append(Q(path));
    w.form.show();
    w.form.Open1Click();
    QVERIFY(WaitForBatch(w.form));
    std::vector<std::string> shown;
    for (const Box& box : w.script.boxes) shown.push_back(AsCall(box.request));
    QCOMPARE(shown, expected);
    QCOMPARE(w.Status(), QStringLiteral("1 replaced"));
    QVERIFY(dir.Has("KW_b.bms"));
    QVERIFY(!dir.Has("KW_a.bms"));
  }

  void ClosingMidBatchAsksAndStopsAfterTheCurrentMap() {
    TempDir dir;
    const std::string map = Mission({kPlain});  // every map asks before it is saved
    QStringList chosen;
    for (int i = 1; i <= 6; ++i) {
      const std::string name = std::to_string(i) + ".bms";
      dir.Write(name, map);
      chosen.append(Q(dir.File(name)));
    }
    Window w;
    w.chosen = chosen;
    // Closed while maps 2 and 4 wait for their answer; the close is handled once the box is gone.
    // The first time the window is kept open, the second time the batch stops after map 4.
    w.script.answers = {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Cancel,
                        QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
    // Counts only the questions about maps. The question whether to stop has the same icon, so the
    // callback recognises it by its text and returns before the count.
    int questions = 0;
    bool box_over_stop_question = false;
    bool asking_stop = false;
    w.script.during = [&](const Box& box) {
      if (box.request.text.startsWith(QStringLiteral("A batch is running"))) {
        asking_stop = true;
        // Events are served while the question is open; the batch waits for its answer.
        QTest::qWait(200);
        asking_stop = false;
        return;
      }
      if (asking_stop) box_over_stop_question = true;
      if (box.request.icon != QMessageBox::Question) return;
      ++questions;
      if (questions == 2 || questions == 4) {
        // The call is queued, so the close happens only when the event loop runs again, after this
        // box has been answered. Called directly, it would be refused under the open box, as
        // BatchFromOpenDialog checks.
        QMetaObject::invokeMethod(
            &w.form, [&] { w.form.close(); }, Qt::QueuedConnection);
      }
    };
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.form.Open1Click();
    // The window is waited for and not the batch: after the second close is confirmed it has to
    // disappear by itself, once map 4 is done.
    QVERIFY(QTest::qWaitFor([&] { return !w.form.isVisible(); }, 30000));

    QVERIFY(!box_over_stop_question);
    std::vector<QString> captions;
    for (const Box& box : w.script.boxes) captions.push_back(box.request.caption);
    const QString q = QStringLiteral("Nothing changed !!!");
    const QString stop = QStringLiteral("Velmora");
    // Maps 1 and 2 ask, the first close asks and gets Cancel, maps 3 and 4 ask, and the second
    // close gets OK. Maps 5 and 6 never ask, and a stopped batch shows no "Done !!" note.
    QCOMPARE(captions, (std::vector<QString>{q, q, stop, q, q, stop}));
    QCOMPARE(w.script.boxes[2].request.icon, QMessageBox::Question);
    QCOMPARE(w.script.boxes[2].request.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // Maps 1 to 4 whole, nothing after them, no temporary file left.
    QCOMPARE(dir.Names(),
             (std::vector<std::string>{"1.bms", "2.bms", "3.bms", "4.bms", "5.bms", "6.bms",
                                       "KW_1.bms", "KW_2.bms", "KW_3.bms", "KW_4.bms"}));
    QCOMPARE(dir.Read("KW_4.bms").size(), map.size());
    QVERIFY(!w.form.BatchRunning());
    QVERIFY(!w.form.AdvCircularProgress1->isVisible());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(w.form.Tables().OldIdList().empty());
  }

  void RealBoxShowsTheRequest() {
    // The default runner: a real modal box, answered here once it is open.
    TForm1 form{nullptr, testing::NoUserSettings()};
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
    Qt::CursorShape cursor = Qt::WaitCursor;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      poll.stop();
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      buttons = box->standardButtons();
      format = box->textFormat();
      cursor = QApplication::overrideCursor()->shape();
      box->grab().save(ScreenshotPath(QStringLiteral("box-question.png")));
      box->button(QMessageBox::Cancel)->click();
    });
    poll.start();
    const bool ok = form.AskOkCancel(kNothingChangedText, kNothingChangedCaption);
    QApplication::restoreOverrideCursor();
    QVERIFY(!ok);
    QCOMPARE(text, QString::fromLatin1(kNothingChangedText)
                       .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QCOMPARE(title, QStringLiteral("Nothing changed !!!"));
    QCOMPARE(icon, QMessageBox::Question);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(cursor, Qt::ArrowCursor);
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void EscapedExceptionIsShownNotFatal() {
    // The cast holds because main creates the application as a VelmoraApplication.
    auto* app = static_cast<VelmoraApplication*>(QCoreApplication::instance());
    std::vector<BoxRequest> shown;
    const BoxRunner saved = app->RunBox;
    app->RunBox = [&](const BoxRequest& r) {
      shown.push_back(r);
      return QMessageBox::Ok;
    };
    Failing failing;
    QEvent event(QEvent::User);
    // Events pass through the application object on their way to the receiver, which is where the
    // exception has to be caught. If it got further, this call would throw and the lines below
    // would not run.
    QCoreApplication::sendEvent(&failing, &event);
    // Put back before the first check, because a failed QCOMPARE returns at once and would leave
    // the application with a lambda that refers to locals of this test.
    app->RunBox = saved;
    QCOMPARE(shown.size(), std::size_t{1});
    QCOMPARE(shown[0].text, QStringLiteral("m.bms: cannot be read"));
    QCOMPARE(shown[0].caption, QStringLiteral("Velmora"));
    QCOMPARE(shown[0].icon, QMessageBox::Critical);
    QCOMPARE(shown[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  void ExitClosesTheWindow() {
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.form.Exit1->trigger();
    QVERIFY(!w.form.isVisible());
    QVERIFY(w.form.Tables().OldIdList().empty());
    QVERIFY(w.form.Tables().NewIdList().empty());
  }

  void CommandLine() {
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Removes the settings that could lead Qt to a display, so the results do not depend on the
    // desktop the tests are started from. Cases that need one add it back through with().
    const Env no_display = {{"QT_QPA_PLATFORM", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"DISPLAY", std::nullopt}};
    const auto with = [&](const std::string& name, const std::string& value) {
      Env env = no_display;
      env.push_back({name, value});
      return env;
    };
    struct Case {
      std::vector<std::string> args;
      Env env;
      int status;
      std::string out, err;  // how stdout begins, a line on stderr
    };
    const std::string no_window = "velmora: cannot open the window";
    const Case cases[] = {
        {{}, no_display, 1, "", no_window + ": no display is set"},
        {{"m.bms"}, with("DISPLAY", ":97"), 1, "", no_window + " on display \":97\";"},
        // Nothing listens there: the connection is refused.
        {{}, with("DISPLAY", "127.0.0.1:97"), 1, "", no_window + " on display \"127.0.0.1:97\";"},
        {{"--help"}, no_display, 0, "Usage: velmora [FILE...]\n", ""},
        {{"--version"}, no_display, 0, "velmora " + velmora::VersionText() + "\n", ""},
        {{"--bogus"},
         with("QT_QPA_PLATFORM", "offscreen"),
         2,
         "",
         "velmora: unknown option --bogus\n"},
    };
    for (const Case& c : cases) {
      const ChildRun run = RunVelmora(c.args, c.env);
      const QByteArray what = QByteArray::fromStdString(c.out + c.err);
      QVERIFY2(run.exited, what);
      QCOMPARE(run.status, c.status);
      // rfind with start position 0 can match only at the very beginning, so this is a test for a
      // prefix; the help text may go on after its first line. On stderr the expected text may
      // stand anywhere.
      QVERIFY2(run.out.rfind(c.out, 0) == 0, run.out.c_str());
      QVERIFY2(run.err.find(c.err) != std::string::npos, run.err.c_str());
      if (c.status == 1) {
        // One line, and it names the terminal program.
        QCOMPARE(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        QVERIFY(run.err.find("velmora-cli FILE...") != std::string::npos);
      }
    }

    // Files and folders named on the command line run as one batch once the window shows; a
    // name that is not UTF-8 reaches it as its bytes.
    TempDir dir;
    const std::string map = Mission({kReplaceable});
    dir.Write("\xE9t\xE9.bms", map);
    std::filesystem::create_directory(dir.path() / "campaign");
    dir.Write("campaign/m.bms", map);
    const ChildRun run =
        RunVelmora({"--", dir.File("\xE9t\xE9.bms"), dir.File("campaign")},
                   {{"QT_QPA_PLATFORM", std::string("offscreen")}},
                   [&] { return dir.Has("KW_\xE9t\xE9.bms") && dir.Has("campaign/KW_m.bms"); });
    QVERIFY2(!run.exited, run.err.c_str());  // the window stays, showing "Done !!"
    // The program is killed as soon as both names exist, so equal sizes show that each output was
    // already whole when its name appeared. Replacing an id does not change the length of a map.
    QCOMPARE(dir.Read("KW_\xE9t\xE9.bms").size(), map.size());
    QCOMPARE(dir.Read("campaign/KW_m.bms").size(), map.size());
  }

  void MapKindsForFileManagers() {
    // The MIME package installed with the program, found through XDG_DATA_DIRS.
    const QMimeDatabase db;
    TempDir dir;
    struct Case {
      std::string name, bytes;
      QString type;
    };
    // Names with a known suffix go by the name, in upper or lower case: "b.Npz" and "C.BMS" hold
    // plain text and still get their type. "packed", "packed0" and "mission" have no suffix and
    // must be recognised by their first bytes, so the files are really written.
    const Case cases[] = {
        {"a.npj", "<NILE_PROJECT/>", QStringLiteral("application/x-tavu-project")},
        {"A.NPJ", "<NILE_PROJECT/>", QStringLiteral("application/x-tavu-project")},
        {"b.Npz", "text", QStringLiteral("application/x-tavu-packed-project")},
        {"packed", "1ZPN" + std::string(8, '\0'),
         QStringLiteral("application/x-tavu-packed-project")},
        {"packed0", "0ZPN" + std::string(8, '\0'),
         QStringLiteral("application/x-tavu-packed-project")},
        {"C.BMS", "text", QStringLiteral("application/x-tavu-mission")},
        {"mission", Mission({kPlain}), QStringLiteral("application/x-tavu-mission")},
    };
    for (const Case& c : cases) {
      dir.Write(c.name, c.bytes);
      QCOMPARE(db.mimeTypeForFile(Q(dir.File(c.name))).name(), c.type);
    }
  }

  void ResultsAfterABatch() {
    TempDir dir;
    dir.Write("d.bms", Mission({kPlain}));  // asked: Cancel
    dir.Write("a.bms", Mission({kReplaceable}));
    dir.Write("c.bms", Mission({1107}));  // refused
    dir.Write("e.txt", "no converter");
    dir.Write("f.bms", Mission({kReplaceable}));
    Window w;
    for (const char* name : {"d.bms", "a.bms", "c.bms", "e.txt", "gone.bms", "f.bms"}) {
      w.chosen.append(Q(dir.File(name)));
    }
    w.script.answers = {QMessageBox::Cancel};
    w.form.show();
    QVERIFY(!w.form.Results1->isEnabled());
    w.form.Open1Click();
    QVERIFY(!w.form.Results1->isEnabled());  // not while the batch runs
    QVERIFY(WaitForBatch(w.form));
    QVERIFY(w.form.Results1->isEnabled());
    // A map was refused, cancelled and failed: the list opens by itself, after the failure's box.
    QTRY_COMPARE(w.results_opened, 1);
    QCOMPARE(w.script.boxes.back().request.icon, QMessageBox::Critical);

    const auto listed = [](TResultsDialog& d) {
      QStringList rows;
      for (int i = 0; i < d.FileList1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = d.FileList1->topLevelItem(i);
        rows.append(QFileInfo(item->text(0)).fileName() + " " + item->text(1));
      }
      return rows;
    };
    int opened = 0;
    w.form.RunResults = [&](TResultsDialog& d) {
      ++opened;
      [&] {
        // The summary as the terminal words it; the files needing attention, the first one
        // selected and explained.
        QCOMPARE(d.Summary1->text(),
                 "5 files: 1 written, 2 refused, 1 skipped; batch ended by a failure at " +
                     Q(dir.File("gone.bms")));
        QCOMPARE(d.Filter(), std::string(ui::kNeedingAttention));
        QCOMPARE(listed(d), (QStringList{"d.bms cancelled", "c.bms refused", "gone.bms failed",
                                         "f.bms not reached"}));
        QVERIFY(d.Explanation1->toPlainText().startsWith(QStringLiteral("Nothing changed !!!")));
        d.Filter1->setCurrentIndex(0);
        QCOMPARE(listed(d), (QStringList{"d.bms cancelled", "a.bms written", "c.bms refused",
                                         "e.txt skipped", "gone.bms failed", "f.bms not reached"}));
        // No two controls share an access key.
        QSet<QChar> keys;
        for (const QWidget* c : d.findChildren<QWidget*>()) {
          QString text;
          if (const auto* b = qobject_cast<const QAbstractButton*>(c)) text = b->text();
          if (const auto* l = qobject_cast<const QLabel*>(c)) text = l->text();
          const int amp = text.indexOf(QLatin1Char('&'));
          if (amp < 0 || c == d.Summary1) continue;
          const QChar key = text.at(amp + 1).toLower();
          QVERIFY2(!keys.contains(key), qPrintable(text));
          keys.insert(key);
        }
        QCOMPARE(keys.size(), 4);  // Show, Save report, Convert again, Save as tables
        // The filter by result.
        d.Filter1->setCurrentIndex(d.Filter1->findData(QStringLiteral("refused")));
        QCOMPARE(listed(d), QStringList{"c.bms refused"});
        QVERIFY(d.Explanation1->toPlainText().startsWith(QStringLiteral("NO TAVU Map !")));
        QVERIFY2(d.Explanation1->toPlainText().contains(
                     QStringLiteral("refused: 1 type id the old game does not know\n  1107 x1")),
                 qPrintable(d.Explanation1->toPlainText()));
        d.Filter1->setCurrentIndex(d.Filter1->findData(QStringLiteral("not reached")));
        QCOMPARE(listed(d), QStringList{"f.bms not reached"});
        QVERIFY(d.Explanation1->toPlainText().startsWith(QStringLiteral("Not reached: ")));
        d.Filter1->setCurrentIndex(0);
        QCOMPARE(d.FileList1->topLevelItemCount(), 6);
        d.FileList1->setCurrentItem(d.FileList1->topLevelItem(4));
        QVERIFY(d.Explanation1->toPlainText().contains(QStringLiteral("gone.bms")));
        // Save report..., as velmora-cli --report writes it; refused in place of a map.
        d.ChooseReportFile = [&] { return Q(dir.File("report.json")); };
        d.SaveReport1->click();
        QCOMPARE(dir.Read("report.json"), ui::ReportText({}, w.form.Controller().Results()));
        const std::string map = dir.Read("a.bms");
        d.ChooseReportFile = [&] { return Q(dir.File("a.bms")); };
        d.SaveReport1->click();
        QCOMPARE(dir.Read("a.bms"), map);
        QVERIFY(!w.script.boxes.empty());
        QCOMPARE(w.script.boxes.back().request.icon, QMessageBox::Critical);
        QVERIFY(w.script.boxes.back().request.text.contains(QStringLiteral("a.bms")));
        // Cancelling the save dialog writes nothing.
        d.ChooseReportFile = [] { return QString(); };
        d.SaveReport1->click();
        QVERIFY(d.ConvertAgain1->isEnabled());
      }();
      if (QTest::currentTestFailed()) return int(QDialog::Rejected);
      // Mended meanwhile: Convert again, of the files the filter shows.
      dir.Write("gone.bms", Mission({kReplaceable}));
      d.Filter1->setCurrentIndex(d.Filter1->findData(QString::fromLatin1(ui::kNeedingAttention)));
      d.ConvertAgain1->click();
      return d.result();
    };
    w.script.answers = {QMessageBox::Ok};
    w.form.Results1->trigger();
    QCOMPARE(opened, 1);
    QVERIFY(WaitForBatch(w.form));
    // The files needing attention, in their order.
    QVERIFY(dir.Has("KW_d.bms"));
    QVERIFY(dir.Has("KW_gone.bms"));
    QVERIFY(dir.Has("KW_f.bms"));
    w.form.RunResults = [&](TResultsDialog& d) {
      [&] {
        QCOMPARE(listed(d), QStringList{"c.bms refused"});
        d.Filter1->setCurrentIndex(0);
        QCOMPARE(listed(d), (QStringList{"d.bms written", "c.bms refused", "gone.bms written",
                                         "f.bms written"}));
        QVERIFY(d.grab().save(ScreenshotPath(QStringLiteral("window-results.png"))));
      }();
      return int(QDialog::Rejected);
    };
    w.form.Results1->trigger();
    QVERIFY(!w.form.BatchRunning());
  }

  // File > Tables and the census in Results: a campaign refused for two mod ids converts once
  // the census, saved as tables and filled in, is added; a bad file is not used, as said first.
  void TablesAndTheCensus() {
    TempDir dir;
    dir.Write("a.bms", Mission({4242, 4243, 4243}));
    dir.Write("b.bms", Mission({4243}));
    Window w;
    w.chosen = {Q(dir.File("a.bms")), Q(dir.File("b.bms"))};
    w.form.show();
    w.form.Open1Click();
    QVERIFY(!w.form.Tables1->isEnabled());  // not while the batch runs
    QVERIFY(WaitForBatch(w.form));
    QVERIFY(w.form.Tables1->isEnabled());
    QVERIFY(!dir.Has("KW_a.bms"));

    w.form.RunResults = [&](TResultsDialog& d) {
      [&] {
        QCOMPARE(d.Census1->toPlainText(),
                 Q("unknown id 4243: 2 maps, 3 objects (" + dir.File("a.bms") + ", " +
                   dir.File("b.bms") + ")\nunknown id 4242: 1 map, 1 object (" + dir.File("a.bms") +
                   ")"));
        QVERIFY(d.SaveCensus1->isEnabled());
        d.ChooseCensusFile = [&] { return Q(dir.File("ids.txt")); };
        d.SaveCensus1->click();
      }();
      return int(QDialog::Rejected);
    };
    w.form.Results1->trigger();
    QVERIFY(dir.Has("ids.txt"));
    std::string filled = dir.Read("ids.txt");
    for (const auto& [line, entry] : {std::pair<std::string, std::string>{"# 4242 -> ?", "4242 #"},
                                      {"# 4243 -> ?", "4243 -> 9070 #"}}) {
      QVERIFY(filled.find(line) != std::string::npos);
      filled.replace(filled.find(line), line.size(), entry);
    }
    dir.Write("reddunes.txt", filled);
    dir.Write("bad.txt", "4242 ->\n");

    int shown = 0;
    w.form.RunTables = [&](TTablesDialog& d) {
      ++shown;
      [&] {
        QCOMPARE(d.FileList1->count(), 0);
        QVERIFY(!d.Remove1->isEnabled());
        for (const char* name : {"reddunes.txt", "bad.txt"}) {
          d.ChooseTablesFile = [&] { return Q(dir.File(name)); };
          d.Add1->click();
        }
        d.ChooseTablesFile = [] { return QString(); };  // cancelled: nothing added
        d.Add1->click();
        QCOMPARE(d.FileList1->count(), 2);
        QCOMPARE(d.FileList1->item(0)->text(), Q(dir.File("reddunes.txt") + ": 2 ids, 1 pair"));
        QCOMPARE(d.FileList1->item(1)->text(), Q(dir.File("bad.txt") + ": not used, 1 error"));
        QCOMPARE(d.FileList1->currentRow(), 1);
        QCOMPARE(d.Details1->toPlainText(), Q(dir.File("bad.txt") + ": not used, 1 error\n" +
                                              dir.File("bad.txt") + ":1: nothing after ->"));
        d.FileList1->setCurrentRow(0);
        QCOMPARE(d.Details1->toPlainText(), Q(dir.File("reddunes.txt") + ": 2 ids, 1 pair"));
      }();
      return int(QDialog::Accepted);
    };
    w.form.Tables1->trigger();
    QCOMPARE(shown, 1);
    QCOMPARE(w.form.Controller().TablesFiles().size(), std::size_t{2});

    w.script.boxes.clear();
    w.form.Open1Click();
    QVERIFY(WaitForBatch(w.form));
    QVERIFY(!w.script.boxes.empty());
    ExpectNote(w.script.boxes.front(),
               Q(std::string(ui::kTablesNotUsed) + "\n\n" + dir.File("bad.txt") +
                 ": not used, 1 error\n" + dir.File("bad.txt") + ":1: nothing after ->"));
    QVERIFY(dir.Has("KW_a.bms"));
    QVERIFY(dir.Has("KW_b.bms"));

    // Remove takes the bad file away; the next batch says nothing about it.
    w.form.RunTables = [&](TTablesDialog& d) {
      d.FileList1->setCurrentRow(1);
      d.Remove1->click();
      return int(QDialog::Accepted);
    };
    w.form.Tables1->trigger();
    QCOMPARE(w.form.Controller().TablesFilePaths(),
             std::vector<std::string>{dir.File("reddunes.txt")});
    w.form.RunResults = [&](TResultsDialog& d) {
      [&] {
        QCOMPARE(d.Census1->toPlainText(), QStringLiteral("No unknown ids."));
        QVERIFY(!d.SaveCensus1->isEnabled());
        QVERIFY(d.grab().save(ScreenshotPath(QStringLiteral("window-results-census.png"))));
      }();
      return int(QDialog::Rejected);
    };
    w.form.Results1->trigger();
  }

  // A campaign folder with a damaged map, into an output folder, going on past the damaged map
  // and answering the question OK, all chosen in File > Options.
  void OptionsForTheNextBatches() {
    TempDir dir;
    dir.Write("1.bms", Mission({kPlain}));
    dir.Write("2.npz", std::string("0ZPN\x32\0\0\0\0\0\0\0\x78\x9c\xff\xff\xff\0\0\0\0", 21));
    dir.Write("3.bms", Mission({kReplaceable}));
    Window w;
    w.form.show();
    int shown = 0;
    w.form.RunOptions = [&](TOptionsDialog& d) {
      ++shown;
      [&] {
        // The defaults: a batch as it always was.
        QVERIFY(!d.KeepGoing1->isChecked());
        QVERIFY(d.OutputFolder1->text().isEmpty());
        QVERIFY(!d.Update1->isChecked());
        QVERIFY(d.Ask1->isChecked());
        QVERIFY(d.Replace1->isChecked());
        // No two controls share an access key.
        QSet<QChar> keys;
        for (const QAbstractButton* b : d.findChildren<QAbstractButton*>()) {
          const int amp = b->text().indexOf(QLatin1Char('&'));
          if (amp < 0) continue;
          const QChar key = b->text().at(amp + 1).toLower();
          QVERIFY2(!keys.contains(key), qPrintable(b->text()));
          keys.insert(key);
        }
        QVERIFY(keys.size() >= 7);
        d.KeepGoing1->setChecked(true);
        d.ChooseFolder = [&](const QString&) { return Q(dir.File("out")); };
        d.Browse1->click();
        QCOMPARE(d.OutputFolder1->text(), Q(dir.File("out")));
        d.AlwaysOk1->setChecked(true);
        QVERIFY(d.grab().save(ScreenshotPath(QStringLiteral("window-options.png"))));
      }();
      d.Ok1->click();
      return d.result();
    };
    w.form.Options1->trigger();
    QCOMPARE(shown, 1);
    QVERIFY(w.form.Controller().Options().keep_going);
    QCOMPARE(w.form.Controller().Options().question, ui::QuestionAnswer::Ok);

    w.chosen = {Q(dir.path().string())};
    w.form.Open1Click();
    QVERIFY(!w.form.Options1->isEnabled());  // not while the batch runs
    QVERIFY(WaitForBatch(w.form));
    QVERIFY(w.form.Options1->isEnabled());
    // No question and no failure box: only "Done !!".
    QCOMPARE(w.script.boxes.size(), std::size_t{1});
    ExpectNote(w.script.boxes[0], QStringLiteral("Done !!"));
    QVERIFY(dir.Has("out/KW_1.bms"));
    QVERIFY(dir.Has("out/KW_3.bms"));
    QVERIFY(!dir.Has("KW_1.bms"));
    std::vector<std::string> results;
    for (const ui::ResultRow& row : w.form.Controller().Results()) results.push_back(row.result);
    QCOMPARE(results, (std::vector<std::string>{"written", "failed", "written"}));

    // Cancel keeps what holds.
    w.form.RunOptions = [&](TOptionsDialog& d) {
      d.KeepGoing1->setChecked(false);
      d.Cancel1->click();
      return d.result();
    };
    w.form.Options1->trigger();
    QVERIFY(w.form.Controller().Options().keep_going);
  }

  // The options and the Open dialog's folder, read from the INI file the test wrote and written
  // back there; the program itself reads the file in the user's configuration folder.
  void RemembersItsSettingsInTheIniFile() {
    TempDir dir;
    dir.Write("1.bms", Mission({kPlain}));
    dir.Write("2.npz", std::string("0ZPN\x32\0\0\0\0\0\0\0\x78\x9c\xff\xff\xff\0\0\0\0", 21));
    dir.Write("3.bms", Mission({kReplaceable}));
    std::filesystem::create_directories(dir.path() / "cfg/velmora");
    const std::string ini = "[batch]\nkeep_going=true\noutput_dir=" + dir.File("out") +
                            "\nupdate=false\nquestion=ok\nreplace=true\n";
    dir.Write("cfg/velmora/velmora.ini", ini);
    {
      TForm1 form{nullptr, platform::IniFileSettings(dir.File("cfg/velmora/velmora.ini"))};
      QVERIFY(form.Controller().Options().keep_going);
      QCOMPARE(form.Controller().Options().output_dir, dir.File("out"));
      QCOMPARE(form.Controller().Options().question, ui::QuestionAnswer::Ok);
      form.RunOptions = [&](TOptionsDialog& d) {
        [&] {
          QVERIFY(d.KeepGoing1->isChecked());
          QCOMPARE(d.OutputFolder1->text(), Q(dir.File("out")));
          QVERIFY(d.AlwaysOk1->isChecked());
        }();
        d.KeepOutput1->setChecked(true);
        d.Ok1->click();
        return d.result();
      };
      form.Options1->trigger();
      QCOMPARE(dir.Read("cfg/velmora/velmora.ini"),
               "[batch]\nkeep_going=true\noutput_dir=" + dir.File("out") +
                   "\nupdate=false\nquestion=ok\nreplace=false\n");
      // The Open dialog's folder.
      form.RunBox = [](const BoxRequest&) { return QMessageBox::Ok; };
      form.ChooseFiles = [&] { return QStringList{Q(dir.File("1.bms"))}; };
      form.Open1Click();
      QVERIFY(WaitForBatch(form));
      QVERIFY(dir.Read("cfg/velmora/velmora.ini")
                  .find("\n\n[open]\nlast_folder=" + dir.path().string() + "\n") !=
              std::string::npos);
    }
    TForm1 again{nullptr, platform::IniFileSettings(dir.File("cfg/velmora/velmora.ini"))};
    QVERIFY(!again.Controller().Options().replace);
    QCOMPARE(again.Controller().LastFolder(), dir.path().string());
    QString started;
    again.ChooseFiles = [&] {
      started = again.OpenDialog1->directory().absolutePath();
      return QStringList();
    };
    again.Open1Click();
    QVERIFY(WaitForBatch(again));
    QCOMPARE(started, Q(dir.path().string()));

    // The program: $XDG_CONFIG_HOME/velmora/velmora.ini. A campaign into the output folder, on
    // past the damaged map, the question answered OK.
    dir.Write("cfg/velmora/velmora.ini", ini);
    std::filesystem::remove_all(dir.path() / "out");
    std::filesystem::create_directories(dir.path() / "campaign");
    for (const char* name : {"1.bms", "2.npz", "3.bms"}) {
      std::filesystem::rename(dir.path() / name, dir.path() / "campaign" / name);
    }
    const ChildRun run = RunVelmora(
        {dir.File("campaign")},
        {{"QT_QPA_PLATFORM", std::string("offscreen")}, {"XDG_CONFIG_HOME", dir.File("cfg")}},
        [&] { return dir.Has("out/KW_1.bms") && dir.Has("out/KW_3.bms"); });
    QVERIFY2(!run.exited, run.err.c_str());
    QVERIFY(dir.Has("out/KW_1.bms"));
    QVERIFY(dir.Has("out/KW_3.bms"));
    QVERIFY(!dir.Has("campaign/KW_1.bms"));
  }

  void Screenshots() {
    TempDir dir;
    dir.Write("1.bms", Mission({kPlain}));
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    const QRect ring =
        w.form.AdvCircularProgress1->geometry().translated(w.form.centralWidget()->pos());

    const QImage idle = w.form.grab().toImage();
    QVERIFY(idle.save(ScreenshotPath(QStringLiteral("window-idle.png"))));
    // This colour belongs to the ring, so finding it in the ring's area of the idle window would
    // mean that the ring is showing. The same colour must be present in the busy picture below.
    QVERIFY(!HasColour(idle, ring, qRgb(0x80, 0x00, 0x40)));

    QImage busy;
    w.chosen = {Q(dir.File("1.bms"))};
    w.script.during = [&](const Box& box) {
      // The ring shows during the question about 1.bms but not during the closing note, so the
      // picture is taken in the middle of the batch. If no such box came, busy would stay null and
      // the check below would fail.
      if (box.indicator_visible) busy = w.form.grab().toImage();
    };
    w.form.Open1Click();
    QVERIFY(WaitForBatch(w.form));
    QVERIFY(!busy.isNull());
    QVERIFY(busy.save(ScreenshotPath(QStringLiteral("window-busy.png"))));
    for (QRgb colour : {qRgb(0x80, 0x00, 0x40), qRgb(0x00, 0x00, 0xA0), qRgb(0x9F, 0x9F, 0xFF),
                        qRgb(0xC0, 0xC0, 0xC0)}) {
      // On a failure the colour is printed in hex with its alpha byte, so 0x80, 0x00, 0x40 appears
      // as ff800040; HasColour ignores that byte.
      QVERIFY2(HasColour(busy, ring, colour), qPrintable(QString::number(colour, 16)));
    }
    QVERIFY(w.form.grab().save(ScreenshotPath(QStringLiteral("window-done.png"))));
  }
};

}  // namespace velmora::app

int main(int argc, char** argv) {
  // The application must exist before any widget is made, and it must be this class because
  // EscapedExceptionIsShownNotFatal casts to it.
  velmora::app::VelmoraApplication app(argc, argv);
  velmora::app::WindowTest test;
  // qExec returns a value other than 0 when a test fails, and that becomes the exit code of the
  // program.
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
