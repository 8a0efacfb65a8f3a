#pragma once
// The main window on Windows, on the raw Win32 API: the File menu, the open dialog, the busy
// ring and the status bar. It realises BatchUi in message boxes and runs each batch on the
// batch thread, which reaches the window's thread with SendMessage, so the window stays alive
// (the ring turns, the window repaints) while the batch runs. Text is 8-bit throughout: the
// window uses the ANSI API, so names and messages keep the bytes they have.

#include <windows.h>
// windows.h turns ReplaceFile into ReplaceFileA; the file stores have their own.
#undef ReplaceFile

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/batch_thread.h"
#include "core/file_store.h"
#include "core/tables.h"
#include "win/busy_ring.h"

namespace velmora::win {

// The application title: the caption of notes and of the failure box.
extern const char kApplicationTitle[];
extern const char kCaption[];
extern const char kDialogTitle[];
// The open dialog's filter as GetOpenFileName takes it: description, NUL, patterns, NUL.
extern const std::string kDialogFilter;

// A message box: text, caption and the MessageBox type (icon and buttons).
struct BoxRequest {
  std::string text;
  std::string caption;
  UINT type = MB_OK;
};
// Shows a box and yields the button chosen (IDOK, IDCANCEL).
using BoxRunner = std::function<int(const BoxRequest&)>;

// The files a multi-select open dialog returns in buffer: one full path, or a folder followed by
// the names chosen in it; each ends with a NUL, the list with a second one. In their order.
std::vector<std::string> SelectedFiles(const char* buffer);

class TForm1 : public BatchUi, public UiThread {
 public:
  static constexpr int kClientWidth = 228;
  static constexpr int kClientHeight = 168;  // below the menu bar, the status bar included
  static constexpr int kStatusBarHeight = 19;
  static constexpr int kPanelCount = 3;
  static constexpr UINT kOpen1 = 101;
  static constexpr UINT kExit1 = 102;

  // Creates the window, hidden and centred on the desktop, and runs FormCreate.
  TForm1();
  // A running batch is stopped after its current file first (its questions answered with
  // Cancel, its notes not shown).
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return hwnd_; }
  void Show();

  // The handlers.
  void FormCreate();
  void FormClose();
  void Open1Click();
  void Exit1Click();

  // BatchUi.
  void ShowNote(const std::string& text) override;
  void ShowError(const std::string& text, const std::string& caption) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void SetStatus(const std::string& text) override;
  void SetBusy(bool on) override;

  // UiThread: the batch thread's calls, carried in a message sent to the window.
  bool RunAndWait(const std::function<void()>& call) override;

  // The components.
  std::unique_ptr<BusyRing> AdvCircularProgress1;
  HWND StatusBar1 = nullptr;
  HMENU MainMenu1 = nullptr;
  HMENU File1 = nullptr;

  // The text of status panel i (0 to 2).
  std::string PanelText(int i) const;
  bool WaitCursor() const { return wait_cursor_; }
  bool BatchRunning() const { return batch_running_; }
  const BatchState& State() const { return state_; }
  const ReplaceTables& Tables() const { return tables_; }

  // OpenDialog1: the chosen files in the dialog's order, none when cancelled.
  std::vector<std::string> OpenDialog1();
  // How the files of a batch are chosen: OpenDialog1 unless a test says otherwise.
  std::function<std::vector<std::string>()> ChooseFiles;
  // How every box is shown; tests answer the boxes here.
  BoxRunner RunBox;

  // Starts one batch over the files that choose yields, unless one runs already; a failure that
  // ends it is shown when it comes. Closing the window meanwhile stops the batch after its
  // current file and closes the window then.
  void RunFiles(const std::function<std::vector<std::string>()>& choose);
  void Finished(const BatchEnd& end);

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT msg, WPARAM wparam, LPARAM lparam);
  void CreateMenus();
  void CreateStatusBar();
  void DropFiles(HDROP drop);

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  BatchState state_;
  ReplaceTables tables_;
  DiskFileStore files_;
  std::vector<std::string> dropped_;
  bool batch_running_ = false;
  bool wait_cursor_ = false;
  bool close_pending_ = false;
  bool closing_ = false;                         // going away: boxes are no longer shown
  std::atomic<HWND> window_for_calls_{nullptr};  // read by the batch thread
  std::unique_ptr<BatchThread> batch_;
};

// The box of a failure that ended a batch or escaped a handler: the message, the error icon, OK
// and the application title.
BoxRequest FailureBox(const std::string& message);
// The real box, modal over owner (which may be null).
int ShowMessageBox(HWND owner, const BoxRequest& request);

}  // namespace velmora::win
