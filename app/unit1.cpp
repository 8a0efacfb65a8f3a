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
#include "app/options_dialog.h"
#include "app/qt_text.h"
#include "app/results_dialog.h"
#include "app/tables_dialog.h"
#include "batch/formats.h"

namespace velmora::app {
namespace {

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

// The local files and folders among the dropped items, in the order they were dropped.
std::vector<std::string> DroppedPaths(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(LocalPathBytes(url));
  }
  return paths;
}

}  // namespace

TForm1::TForm1(QWidget* parent, std::unique_ptr<platform::Settings> settings)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint),
      settings_(std::move(settings)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(ui::kCaption));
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
  RunOptions = [](TOptionsDialog& dialog) { return dialog.exec(); };
  RunResults = [](TResultsDialog& dialog) { return dialog.exec(); };
  RunTables = [](TTablesDialog& dialog) { return dialog.exec(); };

  CenterOnScreen();
  FormCreate();
}

TForm1::~TForm1() {
  // A batch still running saves nothing more and ends after its current file.
  controller_.Shutdown();
  if (wait_cursor_) QApplication::restoreOverrideCursor();
}

void TForm1::CreateMenu() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  // Kept in the window on desktops with a global menu too, so the client area stays as laid out.
  MainMenu1->setNativeMenuBar(false);
  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  Open1 = File1->addAction(QStringLiteral("&Open"));
  Open1->setObjectName(QStringLiteral("Open1"));
  Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  // What the next batches run with.
  Options1 = File1->addAction(QString::fromUtf8("O&ptions\u2026"));
  Options1->setObjectName(QStringLiteral("Options1"));
  // After a batch: what became of its files.
  Results1 = File1->addAction(QString::fromUtf8("&Results\u2026"));
  Results1->setObjectName(QStringLiteral("Results1"));
  Results1->setEnabled(false);
  // The modder's tables files, before the built-in tables.
  Tables1 = File1->addAction(QString::fromUtf8("&Tables\u2026"));
  Tables1->setObjectName(QStringLiteral("Tables1"));
  N1 = File1->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  Exit1 = File1->addAction(QStringLiteral("E&xit"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
  connect(Options1, &QAction::triggered, this, &TForm1::Options1Click);
  connect(Results1, &QAction::triggered, this, &TForm1::Results1Click);
  connect(Tables1, &QAction::triggered, this, &TForm1::Tables1Click);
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
  OpenDialog1 = new QFileDialog(this, QString::fromLatin1(ui::kDialogTitle));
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
  controller_.FormCreate();
}

void TForm1::FormClose() {
  controller_.FormClose();
}

void TForm1::Open1Click() {
  controller_.Open1Click();
}

void TForm1::Options1Click() {
  controller_.Options1Click();
}

void TForm1::Results1Click() {
  controller_.Results1Click();
}

void TForm1::Tables1Click() {
  controller_.Tables1Click();
}

void TForm1::Exit1Click() {
  close();
}

std::vector<std::string> TForm1::PickFiles(const std::string& folder) {
  if (!folder.empty()) OpenDialog1->setDirectory(ToQString(folder));
  return ToCorePaths(ChooseFiles());
}

void TForm1::ShowPosition(const std::string& text) {
  // The third panel lies beyond the window's right edge (120 + 120 > 228), so the ring shows
  // the position too.
  panels_[2]->setText(QString::fromStdString(text));
  AdvCircularProgress1->SetText(QString::fromStdString(text));
}

void TForm1::ShowProgress(std::size_t, std::size_t, bool) {
  // The desktops the window runs on have no progress of their own beside a window: the ring
  // and the third panel show it.
}

void TForm1::Alert() {
  // The urgency hint, which the desktop shows on the window's entry; nothing when in front.
  if (!isActiveWindow()) QApplication::alert(this);
}

void TForm1::EnableMenu(bool open, bool results) {
  // File > Exit stays: closing asks whether to stop.
  Open1->setEnabled(open);
  Options1->setEnabled(open);
  Results1->setEnabled(results);
  Tables1->setEnabled(open);
}

void TForm1::ShowTables() {
  TTablesDialog dialog(controller_, this);
  RunTables(dialog);
}

std::optional<ui::WindowOptions> TForm1::EditOptions(const ui::WindowOptions& current) {
  TOptionsDialog dialog(current, this);
  if (RunOptions(dialog) != QDialog::Accepted) return std::nullopt;
  return dialog.Chosen();
}

void TForm1::ShowResults() {
  TResultsDialog dialog(controller_, this);
  dialog.RunBox = RunBox;
  // After the dialog has gone: the new batch's boxes stand over the window alone.
  if (RunResults(dialog) == TResultsDialog::kConvertAgain)
    controller_.ConvertAgain(dialog.Filter());
}

void TForm1::CloseWindow() {
  close();
}

void TForm1::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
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
  if (!controller_.CloseRequested()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (controller_.AcceptsDrop(DroppedPaths(event->mimeData()))) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  if (controller_.Drop(DroppedPaths(event->mimeData()))) event->acceptProposedAction();
}

}  // namespace velmora::app
