#pragma once
// The main window on Windows, on the raw Win32 API: the File menu, the open dialog, the busy
// ring and the status bar. It realises BatchUi in message boxes and draws what the window
// controller tells it; every event (the menu and its keys, a drop, closing) goes to the
// controller, which runs the batches. Names and texts cross the system's wide (UTF-16) API; names
// reach the batch in the form the file layer opens (NameFromWide).

#include <windows.h>
// windows.h turns ReplaceFile into ReplaceFileA; the file stores have their own.
#undef ReplaceFile
#include <shobjidl.h>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_store.h"
#include "core/tables.h"
#include "platform/settings.h"
#include "ui/window_controller.h"
#include "win/busy_ring.h"

namespace velmora::win {

class TOptionsDialog;
class TResultsDialog;
class TTablesDialog;

using ui::kApplicationTitle;
using ui::kCaption;
using ui::kDialogTitle;
// The open dialog's filter as GetOpenFileName takes it: description, NUL, patterns, NUL.
extern const std::wstring kDialogFilter;

// A message box: text and caption (UTF-8, or Windows-1252 where not) and the MessageBox type
// (icon and buttons).
struct BoxRequest {
  std::string text;
  std::string caption;
  UINT type = MB_OK;
};
// Shows a box and yields the button chosen (IDOK, IDCANCEL).
using BoxRunner = std::function<int(const BoxRequest&)>;

// The files a multi-select open dialog returns in buffer: one full path, or a folder followed by
// the names chosen in it; each ends with a NUL, the list with a second one. In their order.
std::vector<std::string> SelectedFiles(const wchar_t* buffer);

// The files named on a command line as GetCommandLineW gives it, the program's own name left
// out.
std::vector<std::string> CommandLineFiles(const wchar_t* command_line);

class TForm1 : public ui::WindowView {
 public:
  static constexpr int kClientWidth = 228;
  static constexpr int kClientHeight = 168;  // below the menu bar, the status bar included
  static constexpr int kStatusBarHeight = 19;
  static constexpr int kPanelCount = 3;
  static constexpr UINT kOpen1 = 101;
  static constexpr UINT kExit1 = 102;
  static constexpr UINT kResults1 = 103;
  static constexpr UINT kOptions1 = 104;
  static constexpr UINT kTables1 = 105;
  static constexpr UINT kRegister1 = 106;
  static constexpr UINT kUnregister1 = 107;
  // The ring's place at 96 dpi.
  static constexpr int kRingLeft = 54, kRingTop = 16, kRingSize = 120;

  // Creates the window, hidden and centred on the desktop, and runs FormCreate. settings: where
  // the options and the Open dialog's folder are remembered (the user's own unless a test gives
  // others).
  explicit TForm1(std::unique_ptr<platform::Settings> settings = platform::UserSettings());
  // A running batch is stopped after its current file first (its questions answered with
  // Cancel, its notes not shown).
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return hwnd_; }
  void Show();
  // The menu's keys (Ctrl+O, Ctrl+Q), for the message loop's TranslateAccelerator.
  HACCEL Accelerators() const { return accelerators_; }

  // The handlers.
  void FormCreate();
  void FormClose();
  void Open1Click();
  void Options1Click();
  void Results1Click();
  void Tables1Click();
  void Register1Click();    // File > Register with Explorer: velmora.exe --register
  void Unregister1Click();  // File > Unregister from Explorer: velmora.exe --unregister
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
  std::unique_ptr<BusyRing> AdvCircularProgress1;
  HWND StatusBar1 = nullptr;
  HMENU MainMenu1 = nullptr;
  HMENU File1 = nullptr;

  // The text of status panel i (0 to 2).
  std::string PanelText(int i) const;
  // What the taskbar button was last told: done of total (0: no progress), failed the error
  // state; and how often the button was flashed.
  struct TaskbarProgress {
    std::size_t done = 0, total = 0;
    bool failed = false;
  };
  const TaskbarProgress& Progress() const { return progress_; }
  int Flashes() const { return flashes_; }
  // The dpi the window is laid out for; the font it draws in.
  UINT Dpi() const { return dpi_; }
  HFONT Font() const { return font_; }
  bool WaitCursor() const { return wait_cursor_; }
  bool BatchRunning() const { return controller_.BatchRunning(); }
  const BatchState& State() const { return controller_.State(); }
  const ReplaceTables& Tables() const { return controller_.Tables(); }
  // The controller this window forwards its events to.
  ui::WindowController& Controller() { return controller_; }

  // OpenDialog1: the chosen files in the dialog's order, none when cancelled. It starts in
  // DialogFolder().
  std::vector<std::string> OpenDialog1();
  const std::string& DialogFolder() const { return dialog_folder_; }
  // How the files of a batch are chosen: OpenDialog1 unless a test says otherwise.
  std::function<std::vector<std::string>()> ChooseFiles;
  // How every box is shown; tests answer the boxes here.
  BoxRunner RunBox;
  // How File > Options runs its dialog (Run by default; tests drive it here): yields its result.
  std::function<int(TOptionsDialog&)> RunOptions;
  // How File > Results runs its dialog (Run by default; tests drive it here): yields its result.
  std::function<int(TResultsDialog&)> RunResults;
  // How File > Tables runs its dialog (Run by default; tests drive it here).
  std::function<int(TTablesDialog&)> RunTables;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT msg, WPARAM wparam, LPARAM lparam);
  void CreateMenus();
  void CreateStatusBar();
  // Lays the window, its font, ring and status bar out again for dpi from their 96-dpi sizes.
  void ApplyDpi(UINT dpi);
  void SetPanelText(int i, const std::string& text);
  void DropFiles(HDROP drop);
  void RunPosted();

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  HACCEL accelerators_ = nullptr;
  bool com_ = false;                  // COM is set up on the window's thread
  ITaskbarList3* taskbar_ = nullptr;  // the taskbar button's progress, once asked for
  bool taskbar_asked_ = false;
  TaskbarProgress progress_;
  int flashes_ = 0;
  bool wait_cursor_ = false;
  std::string dialog_folder_;
  // Tasks posted to the window, each with a message of its own; read from any thread.
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  HWND post_to_ = nullptr;  // under posted_mutex_; null once the window has gone
  std::unique_ptr<platform::Settings> settings_;
  // Last: its batch ends before anything it shows in goes.
  ui::WindowController controller_{*this, settings_.get()};
};

// The box of a failure that escaped a handler: the message, the error icon, OK and the
// application title.
BoxRequest FailureBox(const std::string& message);
// The real box, modal over owner (which may be null).
int ShowMessageBox(HWND owner, const BoxRequest& request);

// For a window procedure: the object given to CreateWindowEx, kept in the window's user data
// from WM_NCCREATE on; null before that message.
void* WindowObject(HWND hwnd, UINT msg, LPARAM lparam);

// Runs handle() for a window procedure; an exception escaping it is shown in a failure box over
// hwnd instead, and 0 returned: none may cross the system's frames back to the message loop.
template <typename Handle>
LRESULT Guarded(HWND hwnd, const Handle& handle) {
  try {
    return handle();
  } catch (const std::exception& e) {
    ShowMessageBox(hwnd, FailureBox(e.what()));
  } catch (...) {  // a window procedure: nothing may unwind through Windows; the window shows it
    ShowMessageBox(hwnd, FailureBox(std::string()));
  }
  return 0;
}

}  // namespace velmora::win
