#pragma once
// The main window: the File menu, the open dialog, the busy indicator and the status bar. It
// realises BatchUi in message boxes and draws what the window controller tells it; every event
// (the menu, a drop, closing) goes to the controller, which runs the batches.

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/message_box.h"
#include "core/file_store.h"
#include "core/tables.h"
#include "platform/settings.h"
#include "ui/window_controller.h"

class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;

namespace velmora::app {

class BusyIndicator;
class TOptionsDialog;
class TResultsDialog;
class TTablesDialog;

class TForm1 : public QMainWindow, public ui::WindowView {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 228;
  static constexpr int kClientHeight = 168;  // below the menu bar, the status bar included
  static constexpr int kStatusBarHeight = 19;
  static constexpr int kPanelCount = 3;

  // settings: where the options and the Open dialog's folder are remembered (the user's own
  // unless a test gives others).
  explicit TForm1(QWidget* parent = nullptr,
                  std::unique_ptr<platform::Settings> settings = platform::UserSettings());
  ~TForm1() override;

  // The handlers.
  void FormCreate();
  void FormClose();
  void Open1Click();
  void Options1Click();
  void Results1Click();
  void Tables1Click();
  void Exit1Click();

  // BatchUi.
  void ShowNote(const std::string& text) override;
  void ShowError(const std::string& text, const std::string& caption) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void SetStatus(const std::string& text) override;
  void SetBusy(bool on) override;

  // WindowView.
  std::vector<std::string> PickFiles(const std::string& folder) override;
  void ShowPosition(const std::string& text) override;
  void ShowProgress(std::size_t done, std::size_t total, bool failed) override;
  void Alert() override;
  void EnableMenu(bool open, bool results) override;
  std::optional<ui::WindowOptions> EditOptions(const ui::WindowOptions& current) override;
  void ShowResults() override;
  void ShowTables() override;
  void CloseWindow() override;
  void Post(std::function<void()> task) override;

  // The components.
  BusyIndicator* AdvCircularProgress1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* Open1 = nullptr;
  QAction* Options1 = nullptr;
  QAction* Results1 = nullptr;
  QAction* Tables1 = nullptr;
  QAction* N1 = nullptr;
  QAction* Exit1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;

  // The status bar's panel i (0 to 2).
  QLabel* Panel(int i) const { return panels_[i]; }

  // How the files of a batch are chosen: OpenDialog1 by default; empty when cancelled.
  std::function<QStringList()> ChooseFiles;
  // How every box is shown; tests answer the boxes here.
  BoxRunner RunBox;
  // How File > Options runs its dialog (exec by default; tests drive it here): yields its result.
  std::function<int(TOptionsDialog&)> RunOptions;
  // How File > Results runs its dialog (exec by default; tests drive it here): yields its result.
  std::function<int(TResultsDialog&)> RunResults;
  // How File > Tables runs its dialog (exec by default; tests drive it here).
  std::function<int(TTablesDialog&)> RunTables;
  // The controller this window forwards its events to.
  ui::WindowController& Controller() { return controller_; }

  const BatchState& State() const { return controller_.State(); }
  const ReplaceTables& Tables() const { return controller_.Tables(); }
  bool BatchRunning() const { return controller_.BatchRunning(); }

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

  QLabel* panels_[kPanelCount] = {};
  bool wait_cursor_ = false;
  bool centred_ = false;
  std::unique_ptr<platform::Settings> settings_;
  // Last: its batch ends before the widgets it shows in go.
  ui::WindowController controller_{*this, settings_.get()};
};

}  // namespace velmora::app
