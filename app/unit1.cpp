#include "app/unit1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>
#include <utility>

#include "app/busy_indicator.h"
#include "app/qt_text.h"
#include "batch/formats.h"
#include "core/platform/files.h"

namespace velmora::app {
namespace {

const char kCaption[] = "  TAVU to KW";
const char kDialogTitle[] = "Open a TAVU MAP";
const char kStopQuestion[] =
    "A batch is running.\n\nStop it after the current map and close the window?";
const char kFontFamily[] = "Tahoma";
constexpr int kFontPixels = 11;
constexpr int kPanelWidths[TForm1::kPanelCount] = {120, 120, 50};

// The open dialog's filter as Qt takes it: "npj-, npz-, bms files (*.npj *.npz *.bms)".
QString DialogFilterText() {
  const DialogFilterEntry filter = DialogFilter();
  std::string text = filter.name + " (";
  for (std::size_t i = 0; i < filter.patterns.size(); ++i) {
    text += (i == 0 ? "" : " ") + filter.patterns[i];
  }
  return QString::fromLatin1((text + ")").c_str());
}

// Tahoma where the machine has it, else the platform's own interface font, 11 pixels high.
QFont WindowFont() {
  QFont font = QFontDatabase::families().contains(QLatin1String(kFontFamily), Qt::CaseInsensitive)
                   ? QFont(QLatin1String(kFontFamily))
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(kFontPixels);
  return font;
}

// The existing local files and folders among the dropped items, in the order they were dropped.
std::vector<std::string> DroppedFiles(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const std::string path = LocalPathBytes(url);
    if (platform::IsRegularFile(path) || platform::IsDirectory(path)) paths.push_back(path);
  }
  return paths;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint),
      calls_(this, [this](const std::function<void()>& call) { ServeBatchCall(call); }),
      batch_(calls_) {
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

  Files = &files_;
  ChooseFiles = [this] {
    if (OpenDialog1->exec() != QDialog::Accepted) return QStringList();
    return OpenDialog1->selectedFiles();
  };
  RunBox = [this](const BoxRequest& request) { return ExecMessageBox(this, request); };

  CenterOnScreen();
  FormCreate();
}

TForm1::~TForm1() {
  // A batch still running saves nothing more and ends after its current file.
  calls_.Close();
  batch_.RequestStop();
  batch_.Join();
  if (wait_cursor_) QApplication::restoreOverrideCursor();
}

void TForm1::CreateMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  // Kept in the window on desktops with a global menu too, so the client area stays as laid out.
  MainMenu1->setNativeMenuBar(false);
  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  Open1 = File1->addAction(QStringLiteral("Open"));
  Open1->setObjectName(QStringLiteral("Open1"));
  Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  N1 = File1->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  Exit1 = File1->addAction(QStringLiteral("Exit"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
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
  OpenDialog1->setNameFilter(DialogFilterText());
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
  RunFiles([this] { return ToCorePaths(ChooseFiles()); });
}

void TForm1::Exit1Click() {
  close();
}

void TForm1::OpenFiles(const std::vector<std::string>& paths) {
  RunFiles([&paths] { return paths; });
}

void TForm1::RunFiles(const std::function<std::vector<std::string>()>& choose) {
  if (batch_running_) return;
  // Set before the dialog, whose loop serves drops and menu keys.
  batch_running_ = true;
  // File > Exit stays: closing asks whether to stop.
  Open1->setEnabled(false);
  state_.ReplaceCount = 0;
  std::vector<std::string> paths;
  try {
    paths = choose();
  } catch (...) {
    BatchEnded({BatchEnd::Kind::Completed, std::string()});
    throw;
  }
  BatchHooks hooks;
  // The third panel lies beyond the window's right edge (120 + 120 > 228), so the ring shows
  // the position too.
  hooks.progress = [this](std::size_t position, std::size_t total) {
    const QString text = QString::fromStdString(PositionText(position, total));
    panels_[2]->setText(text);
    AdvCircularProgress1->SetText(text);
  };
  hooks.finished = [this](const BatchEnd& end) { BatchEnded(end); };
  batch_.Start(BatchContext{*this, state_, tables_, *Files}, std::move(paths), std::move(hooks));
}

void TForm1::BatchEnded(const BatchEnd& end) {
  panels_[2]->clear();
  AdvCircularProgress1->SetText(QString());
  if (end.kind == BatchEnd::Kind::Failed) {
    SetBusy(false);
    RunBox(FailureBox(end.message));
  }
  Open1->setEnabled(true);
  batch_running_ = false;
  if (close_after_batch_) {
    close_after_batch_ = false;
    close();
  }
}

void TForm1::ServeBatchCall(const std::function<void()>& call) {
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

void TForm1::AskToStop() {
  asking_to_stop_ = true;
  const bool stop =
      RunBox({QString::fromLatin1(kStopQuestion), QString::fromLatin1(kApplicationTitle),
              QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel}) == QMessageBox::Ok;
  asking_to_stop_ = false;
  if (stop) {
    close_after_batch_ = true;
    batch_.RequestStop();
  }
  // What the batch asked for meanwhile, in its order.
  std::vector<std::function<void()>> kept;
  kept.swap(kept_calls_);
  for (const auto& call : kept) ServeBatchCall(call);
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
  // A running batch still works with the tables: the window closes once it has ended. While
  // one of its boxes is open the box has the say.
  if (batch_running_) {
    event->ignore();
    if (serving_ == 0 && !asking_to_stop_ && !close_after_batch_) AskToStop();
    return;
  }
  FormClose();
  QMainWindow::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!batch_running_ && !DroppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const std::vector<std::string> files = DroppedFiles(event->mimeData());
  if (batch_running_ || files.empty()) return;
  event->acceptProposedAction();
  // The batch starts after the drop has been answered, so the program the files came from is
  // not kept waiting.
  QMetaObject::invokeMethod(
      this, [this, files] { OpenFiles(files); }, Qt::QueuedConnection);
}

}  // namespace velmora::app
