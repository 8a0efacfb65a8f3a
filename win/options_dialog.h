#pragma once
// File > Options on Windows: what the next batches run with (keep going, the output folder,
// updates only, the answer to "Nothing changed !!!", an output already there replaced or kept). A
// window of its own, modal over the main window; it shows the options it is given and yields
// those chosen, which the window controller keeps.

#include <windows.h>

#include <functional>
#include <string>

#include "ui/options.h"

namespace velmora::win {

class TOptionsDialog {
 public:
  static constexpr UINT kKeepGoing1 = 301;
  static constexpr UINT kOutputFolder1 = 302;
  static constexpr UINT kBrowse1 = 303;
  static constexpr UINT kUpdate1 = 304;
  static constexpr UINT kAsk1 = 305;
  static constexpr UINT kAlwaysOk1 = 306;
  static constexpr UINT kAlwaysCancel1 = 307;
  static constexpr UINT kReplace1 = 308;
  static constexpr UINT kKeepOutput1 = 309;

  // Creates the dialog, hidden, over owner, showing current.
  TOptionsDialog(const ui::WindowOptions& current, HWND owner, HFONT font);
  ~TOptionsDialog();
  TOptionsDialog(const TOptionsDialog&) = delete;
  TOptionsDialog& operator=(const TOptionsDialog&) = delete;

  // Shows it and serves it, the owner disabled, until OK or Cancel: yields IDOK or IDCANCEL.
  int Run();
  HWND Handle() const { return hwnd_; }
  int Result() const { return result_; }

  // The options as the dialog shows them now.
  ui::WindowOptions Chosen() const;
  // As the user does it: ticks or clears a check box, picks a radio button, types the folder,
  // clicks.
  void Check(UINT control, bool on);
  void SetOutputFolder(const std::string& folder);
  void Browse1Click();
  void End(int result);

  // The components.
  HWND KeepGoing1 = nullptr;
  HWND OutputFolder1 = nullptr;
  HWND Browse1 = nullptr;
  HWND Update1 = nullptr;
  HWND Ask1 = nullptr;
  HWND AlwaysOk1 = nullptr;
  HWND AlwaysCancel1 = nullptr;
  HWND Replace1 = nullptr;
  HWND KeepOutput1 = nullptr;
  HWND Ok1 = nullptr;
  HWND Cancel1 = nullptr;

  // How Browse picks a folder (the system's folder dialog by default); empty when cancelled.
  std::function<std::string(const std::string& start)> ChooseFolder;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT msg, WPARAM wparam, LPARAM lparam);
  std::string FolderDialog();

  HWND owner_;
  HWND hwnd_ = nullptr;
  int result_ = IDCANCEL;
  bool running_ = false;
};

}  // namespace velmora::win
