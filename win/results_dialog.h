#pragma once
// File > Results on Windows: the last batch's files with what became of each, a filter by
// result, the explanation of the selected file, Save report... and Convert again. A window of its
// own, modal over the main window; it only shows what the window controller knows and hands the
// two buttons back to it.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/window_controller.h"
#include "win/unit1.h"

namespace velmora::win {

class TResultsDialog {
 public:
  // What Run yields when Convert again was chosen (the window then starts the batch); IDCANCEL
  // when it was closed.
  static constexpr int kConvertAgain = 1000;
  static constexpr UINT kFilter1 = 201;
  static constexpr UINT kFileList1 = 202;
  static constexpr UINT kExplanation1 = 203;
  static constexpr UINT kSaveReport1 = 204;
  static constexpr UINT kConvertAgain1 = 205;
  static constexpr UINT kSummary1 = 206;
  static constexpr UINT kCensus1 = 207;
  static constexpr UINT kSaveCensus1 = 208;

  // Creates the dialog, hidden, over owner.
  TResultsDialog(ui::WindowController& controller, HWND owner, HFONT font);
  ~TResultsDialog();
  TResultsDialog(const TResultsDialog&) = delete;
  TResultsDialog& operator=(const TResultsDialog&) = delete;

  // Shows it and serves it, the owner disabled, until it is closed or Convert again is chosen.
  int Run();
  HWND Handle() const { return hwnd_; }
  int Result() const { return result_; }

  // The components.
  HWND Summary1 = nullptr;  // the summary's line, then the notes
  HWND Filter1 = nullptr;   // "All files", "needing attention", then each result
  HWND FileList1 = nullptr;
  HWND Explanation1 = nullptr;
  HWND SaveReport1 = nullptr;
  HWND ConvertAgain1 = nullptr;
  HWND Census1 = nullptr;  // the unknown ids of the refused maps, one a line
  HWND SaveCensus1 = nullptr;

  // What the list shows: one "NAME RESULT" a row, and the explanation shown.
  std::vector<std::string> Listed() const;
  std::string Explanation() const;
  std::string Summary() const;
  std::string Census() const;
  // The filter chosen: what Convert again converts.
  std::string Filter() const;
  // As the user does it: picks filter entry i (0: all files, 1: needing attention, then
  // kResultNames), selects list row i, clicks.
  void ChooseFilter(int i);
  void Select(int i);
  void SaveReport1Click();
  void ConvertAgain1Click();
  void SaveCensus1Click();

  // Where the report is saved: a save dialog by default; empty when cancelled.
  std::function<std::string()> ChooseReportFile;
  // Where the census is saved as a tables file: a save dialog by default; empty when cancelled.
  std::function<std::string()> ChooseCensusFile;
  // How a box is shown (a report that cannot be saved).
  BoxRunner RunBox;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT msg, WPARAM wparam, LPARAM lparam);
  void FillList();
  void ShowSelected();
  // An edit control's text, its line breaks as LF.
  static std::string PlainText(HWND edit);
  std::string SaveDialog(const wchar_t* initial, const wchar_t* filter, const wchar_t* title,
                         const wchar_t* extension);
  void End(int result);

  ui::WindowController& controller_;
  HWND owner_;
  HWND hwnd_ = nullptr;
  std::vector<std::size_t> shown_;  // the controller's row of each list row
  int result_ = IDCANCEL;
  bool running_ = false;
};

}  // namespace velmora::win
