// The main window under QtTest: its layout at start, batches through the File menu with every
// box answered here, failures, drops, Exit, and screenshots for a person to look at.

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/application.h"
#include "app/busy_indicator.h"
#include "app/unit1.h"
#include "core/save.h"
#include "mission/mission.h"
#include "tests/test_support.h"

namespace velmora::app {
namespace {

using testing::TempDir;

// A mission holding one record per id, all counted in the first count.
std::string Mission(const std::vector<int32_t>& ids) {
  return testing::MakeMission("Oasis", ids);
}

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
  bool menu_enabled = true;
};

// Answers the window's boxes in order (OK unless told otherwise) and records each.
class BoxScript {
 public:
  explicit BoxScript(TForm1& form) : form_(form) {
    form.RunBox = [this](const BoxRequest& request) {
      Box box;
      box.request = request;
      box.indicator_visible = form_.AdvCircularProgress1->isVisible();
      const QCursor* cursor = QApplication::overrideCursor();
      box.wait_cursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
      box.menu_enabled = form_.MainMenu1->isEnabled();
      boxes.push_back(box);
      if (during) during(boxes.back());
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
  }
  TForm1 form;
  BoxScript script{form};
  QStringList chosen;
  int dialogs = 0;
  QString Status() const { return form.Panel(1)->text(); }
};

QString ScreenshotPath(const QString& name) {
  QDir().mkpath(QStringLiteral(VELMORA_SCREENSHOT_DIR));
  return QStringLiteral(VELMORA_SCREENSHOT_DIR "/") + name;
}

// Whether the image has a pixel of exactly this colour inside rect.
bool HasColour(const QImage& image, const QRect& rect, QRgb colour) {
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    }
  }
  return false;
}

// An object whose handler fails.
class Failing : public QObject {
 public:
  bool event(QEvent* e) override {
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
    QCOMPARE(file->title(), QStringLiteral("File"));
    const QList<QAction*> items = file->actions();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0]->objectName(), QStringLiteral("Open1"));
    QCOMPARE(items[0]->text(), QStringLiteral("Open"));
    QCOMPARE(items[1]->objectName(), QStringLiteral("N1"));
    QVERIFY(items[1]->isSeparator());
    QCOMPARE(items[2]->objectName(), QStringLiteral("Exit1"));
    QCOMPARE(items[2]->text(), QStringLiteral("Exit"));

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
    QCOMPARE(f.State().ReplaceCount, 0);
  }

  void BatchUiInBoxes() {
    Window w;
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
      if (!box.indicator_visible) return;
      // A box of a running batch: no second batch, and no closing under it.
      w.form.Open1Click();
      close_refused = !w.form.close();
    };
    w.form.show();
    w.form.Open1->trigger();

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
    QVERIFY(!b[1].menu_enabled);
    QVERIFY(close_refused);
    ExpectNote(b[2], QStringLiteral("Done !!"));
    QVERIFY(!b[2].indicator_visible);
    QVERIFY(!b[2].wait_cursor);

    QCOMPARE(w.Status(), QStringLiteral("2 replaced"));
    QVERIFY(dir.Has("KW_1.bms"));
    QVERIFY(dir.Has("KW_2.bms"));
    QVERIFY(w.form.isVisible());
    QVERIFY(w.form.MainMenu1->isEnabled());
    QVERIFY(!w.form.AdvCircularProgress1->isVisible());
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void CancelRunsAnEmptyBatch() {
    Window w;
    w.form.Open1Click();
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
    w.chosen = {Q(dir.File("b.bms")), Q(dir.File("a.bms")), Q(dir.File("c.bms"))};
    w.form.show();
    w.form.Open1Click();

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
    QVERIFY(w.form.MainMenu1->isEnabled());

    // The next batch runs, and reports the file the failed batch had written.
    w.chosen.clear();
    w.form.Open1Click();
    QCOMPARE(w.dialogs, 2);
    QCOMPARE(w.Status(), QStringLiteral("0 replaced"));
    QCOMPARE(w.script.boxes.size(), std::size_t{2});
    ExpectNote(w.script.boxes[1], QStringLiteral("Done !!"));
  }

  void DroppedFilesRunOneBatch() {
    TempDir dir;
    dir.Write("1.bms", Mission({kPlain}));
    dir.Write("2.bms", Mission({kReplaceable}));
    std::filesystem::create_directory(dir.path() / "maps.bms");
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));

    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/x.bms"))});
    QDragEnterEvent refused(QPoint(100, 60), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form, &refused);
    QVERIFY(!refused.isAccepted());

    // Only the existing files, in the order they were dropped.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(Q(dir.File("1.bms"))),
                   QUrl::fromLocalFile(Q(dir.File("maps.bms"))), web.urls().front(),
                   QUrl::fromLocalFile(Q(dir.File("2.bms")))});
    QDragEnterEvent enter(QPoint(100, 60), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(100, 60), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form, &drop);
    QVERIFY(drop.isAccepted());

    QTRY_COMPARE(w.Status(), QStringLiteral("1 replaced"));
    QCOMPARE(w.dialogs, 0);
    const auto& b = w.script.boxes;
    QCOMPARE(b.size(), std::size_t{2});
    QCOMPARE(b[0].request.caption, QStringLiteral("Nothing changed !!!"));
    ExpectNote(b[1], QStringLiteral("Done !!"));
    QVERIFY(dir.Has("KW_1.bms"));
    QVERIFY(dir.Has("KW_2.bms"));
  }

  void RealBoxShowsTheRequest() {
    // The default runner: a real modal box, answered here once it is open.
    TForm1 form;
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
    auto* app = static_cast<VelmoraApplication*>(QCoreApplication::instance());
    std::vector<BoxRequest> shown;
    const BoxRunner saved = app->RunBox;
    app->RunBox = [&](const BoxRequest& r) {
      shown.push_back(r);
      return QMessageBox::Ok;
    };
    Failing failing;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&failing, &event);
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
    QVERIFY(!HasColour(idle, ring, qRgb(0x80, 0x00, 0x40)));

    QImage busy;
    w.chosen = {Q(dir.File("1.bms"))};
    w.script.during = [&](const Box& box) {
      if (box.indicator_visible) busy = w.form.grab().toImage();
    };
    w.form.Open1Click();
    QVERIFY(!busy.isNull());
    QVERIFY(busy.save(ScreenshotPath(QStringLiteral("window-busy.png"))));
    for (QRgb colour : {qRgb(0x80, 0x00, 0x40), qRgb(0x00, 0x00, 0xA0), qRgb(0x9F, 0x9F, 0xFF),
                        qRgb(0xC0, 0xC0, 0xC0)}) {
      QVERIFY2(HasColour(busy, ring, colour), qPrintable(QString::number(colour, 16)));
    }
    QVERIFY(w.form.grab().save(ScreenshotPath(QStringLiteral("window-done.png"))));
  }
};

}  // namespace velmora::app

int main(int argc, char** argv) {
  velmora::app::VelmoraApplication app(argc, argv);
  velmora::app::WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
