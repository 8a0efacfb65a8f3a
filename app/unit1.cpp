#include "app/unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>
#include <exception>
#include <utility>

#include "app/busy_indicator.h"
#include "app/qt_text.h"

namespace velmora::app {
namespace {

const char kCaption[] = "  TAVU to KW";
const char kDialogTitle[] = "Open a TAVU MAP";
const char kDialogFilter[] = "npj-, npz-, bms files (*.npj *.npz *.bms)";
const char kFontFamily[] = "Tahoma";
constexpr int kFontPixels = 11;
constexpr int kPanelWidths[TForm1::kPanelCount] = {120, 120, 50};

// Runs a step when the scope ends, however it ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

// Tahoma where the machine has it, else the platform's own interface font, 11 pixels high.
QFont WindowFont() {
  QFont font = QFontDatabase::families().contains(QLatin1String(kFontFamily), Qt::CaseInsensitive)
                   ? QFont(QLatin1String(kFontFamily))
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(kFontPixels);
  return font;
}

// The existing local files among the dropped items, in the order they were dropped.
QStringList DroppedFiles(const QMimeData* mime) {
  QStringList files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isFile()) files.append(path);
  }
  return files;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setFont(WindowFont());
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);

  AdvCircularProgress1 = new BusyIndicator(client);
  AdvCircularProgress1->setObjectName(QStringLiteral("AdvCircularProgress1"));
  AdvCircularProgress1->setGeometry(54, 16, 120, 120);
  AdvCircularProgress1->hide();

  CreateStatusBar();
  CreateMenu();
  CreateOpenDialog();

  // The client area lies below the menu bar, as on Windows, where the menu is not part of it.
  setFixedSize(kClientWidth, MainMenu1->sizeHint().height() + kClientHeight);
  setAcceptDrops(true);

  ChooseFiles = [this] {
    if (OpenDialog1->exec() != QDialog::Accepted) return QStringList();
    return OpenDialog1->selectedFiles();
  };
  RunBox = [this](const BoxRequest& request) { return ExecMessageBox(this, request); };

  CenterOnScreen();
  FormCreate();
}

TForm1::~TForm1() {
  if (wait_cursor_) QApplication::restoreOverrideCursor();
}

void TForm1::CreateMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  // Kept in the window on desktops with a global menu too, so the client area stays as laid out.
  MainMenu1->setNativeMenuBar(false);
  File1 = MainMenu1->addMenu(QStringLiteral("File"));
  File1->setObjectName(QStringLiteral("File1"));
  Open1 = File1->addAction(QStringLiteral("Open"));
  Open1->setObjectName(QStringLiteral("Open1"));
  N1 = File1->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  Exit1 = File1->addAction(QStringLiteral("Exit"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
  connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
  setMenuBar(MainMenu1);
}

void TForm1::CreateStatusBar() {
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFixedHeight(kStatusBarHeight);
  // Fixed panels from the left edge; what does not fit in the window's width is cut off.
  int left = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    auto* panel = new QLabel(StatusBar1);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setGeometry(left, 0, kPanelWidths[i], kStatusBarHeight);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setTextFormat(Qt::PlainText);
    panel->setAlignment(i < 2 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    panels_[i] = panel;
    left += kPanelWidths[i];
  }
  panels_[0]->setText(QString::fromLatin1(kApplicationTitle));
  setStatusBar(StatusBar1);
}

void TForm1::CreateOpenDialog() {
  OpenDialog1 = new QFileDialog(this, QString::fromLatin1(kDialogTitle));
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
  OpenDialog1->setNameFilter(QString::fromLatin1(kDialogFilter));
}

void TForm1::CenterOnScreen() {
  QScreen* screen = this->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // Before the window is first shown its frame is not known yet; showEvent centres it again.
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TForm1::FormCreate() {
  state_.ReplaceCount = 0;
  tables_.ParseReplaceTable();
}

void TForm1::FormClose() {
  tables_ = ReplaceTables();
}

void TForm1::Open1Click() {
  RunFiles(ChooseFiles);
}

void TForm1::Exit1Click() {
  close();
}

void TForm1::RunFiles(const std::function<QStringList()>& choose) {
  // The boxes of a batch serve events; no second batch may start from one of them.
  if (batch_running_) return;
  batch_running_ = true;
  MainMenu1->setEnabled(false);
  const ScopeExit done([this] {
    MainMenu1->setEnabled(true);
    batch_running_ = false;
  });
  state_.ReplaceCount = 0;
  BatchContext ctx{*this, state_, tables_, files_};
  // The batch's one failure handler: RunBatch lets only a Failure naming its file leave.
  try {
    RunBatch(ctx, ToCorePaths(choose()));
  } catch (const std::exception& e) {
    SetBusy(false);
    RunBox(FailureBox(e.what()));
  }
}

void TForm1::ShowNote(const std::string& text) {
  RunBox({ToQString(text), QString::fromLatin1(kApplicationTitle), QMessageBox::NoIcon,
          QMessageBox::Ok});
}

void TForm1::ShowError(const std::string& text, const std::string& caption) {
  RunBox({ToQString(text), ToQString(caption), QMessageBox::Critical, QMessageBox::Ok});
}

bool TForm1::AskOkCancel(const std::string& text, const std::string& caption) {
  return RunBox({ToQString(text), ToQString(caption), QMessageBox::Question,
                 QMessageBox::Ok | QMessageBox::Cancel}) == QMessageBox::Ok;
}

void TForm1::SetStatus(const std::string& text) {
  panels_[1]->setText(ToQString(text));
}

void TForm1::SetBusy(bool on) {
  if (on) {
    AdvCircularProgress1->show();
    AdvCircularProgress1->repaint();
    // The driver turns the busy state on once per file; the cursor is set only once.
    if (!wait_cursor_) QApplication::setOverrideCursor(Qt::WaitCursor);
    wait_cursor_ = true;
  } else {
    if (wait_cursor_) QApplication::restoreOverrideCursor();
    wait_cursor_ = false;
    AdvCircularProgress1->hide();
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!centred_) {
    centred_ = true;
    CenterOnScreen();
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A running batch still works with the tables.
  if (batch_running_) {
    event->ignore();
    return;
  }
  FormClose();
  QMainWindow::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!batch_running_ && !DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  if (batch_running_ || files.isEmpty()) return;
  event->acceptProposedAction();
  // The batch runs after the drop has been answered, so the program the files came from is not
  // kept waiting while boxes are open.
  QMetaObject::invokeMethod(
      this, [this, files] { RunFiles([files] { return files; }); }, Qt::QueuedConnection);
}

}  // namespace velmora::app
