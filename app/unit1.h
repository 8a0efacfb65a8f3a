#pragma once
// The main window: the File menu, the open dialog, the busy indicator and the status bar. It
// realises BatchUi in message boxes and hands the chosen files to the batch driver, which runs
// on a thread of its own so the window stays alive; the batch's calls come back here one by one.

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "app/message_box.h"
#include "app/ui_thread.h"
#include "batch/batch.h"
#include "batch/batch_thread.h"
#include "core/file_store.h"
#include "core/tables.h"

class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;

namespace velmora::app {

class BusyIndicator;

class TForm1 : public QMainWindow, public BatchUi {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 228;
  static constexpr int kClientHeight = 168;  // below the menu bar, the status bar included
  static constexpr int kStatusBarHeight = 19;
  static constexpr int kPanelCount = 3;

  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The handlers.
  void FormCreate();
  void FormClose();
  void Open1Click();
  void Exit1Click();

  // Runs the files (or the maps in folders) as one batch, unless one runs already.
  void OpenFiles(const std::vector<std::string>& paths);

  // BatchUi.
  void ShowNote(const std::string& text) override;
  void ShowError(const std::string& text, const std::string& caption) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void SetStatus(const std::string& text) override;
  void SetBusy(bool on) override;

  // The components.
  BusyIndicator* AdvCircularProgress1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* Open1 = nullptr;
  QAction* N1 = nullptr;
  QAction* Exit1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  // The status bar's panel i (0 to 2).
  QLabel* Panel(int i) const { return panels_[i]; }

  // How the files of a batch are chosen: OpenDialog1 by default; empty when cancelled.
  std::function<QStringList()> ChooseFiles;
  // How every box is shown; tests answer the boxes here.
  BoxRunner RunBox;
  // Where batches read and write: the disk unless a test puts its own in place.
  FileStore* Files = nullptr;

  const BatchState& State() const { return state_; }
  const ReplaceTables& Tables() const { return tables_; }
  bool BatchRunning() const { return batch_running_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateMenu();
  void CreateStatusBar();
  void CreateOpenDialog();
  void CenterOnScreen();
  // Runs one batch over the files that choose yields, in their order, unless one runs already,
  // and shows a failure that ends it.
  void RunFiles(const std::function<std::vector<std::string>()>& choose);
  void BatchEnded(const BatchEnd& end);
  // Runs one of the batch's calls here, or keeps it while the window asks whether to stop.
  void ServeBatchCall(const std::function<void()>& call);
  // Asked when the window is closed during a batch; OK stops it and closes the window after it.
  void AskToStop();

  BatchState state_;
  ReplaceTables tables_;
  DiskFileStore files_;
  QLabel* panels_[kPanelCount] = {};
  bool batch_running_ = false;
  bool wait_cursor_ = false;
  bool centred_ = false;
  int serving_ = 0;  // batch calls running here (a box of the batch is open)
  bool asking_to_stop_ = false;
  bool close_after_batch_ = false;
  std::vector<std::function<void()>> kept_calls_;
  // Last: the batch's thread ends before anything it works with goes.
  QtUiThread calls_;
  BatchThread batch_;
};

}  // namespace velmora::app
