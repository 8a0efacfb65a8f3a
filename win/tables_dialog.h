#pragma once
// File > Tables on Windows: the tables files in effect, what each adds or why it is not used,
// with Add... and Remove. A window of its own, modal over the main window; it only shows what the
// window controller knows and hands the buttons to it.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/window_controller.h"
#include "win/unit1.h"

namespace velmora::win {

class TTablesDialog {
 public:
  static constexpr UINT kFileList1 = 301;
  static constexpr UINT kDetails1 = 302;
  static constexpr UINT kAdd1 = 303;
  static constexpr UINT kRemove1 = 304;

  // Creates the dialog, hidden, over owner.
  TTablesDialog(ui::WindowController& controller, HWND owner, HFONT font);
  ~TTablesDialog();
  TTablesDialog(const TTablesDialog&) = delete;
  TTablesDialog& operator=(const TTablesDialog&) = delete;

  // Shows it and serves it, the owner disabled, until it is closed.
  int Run();
  HWND Handle() const { return hwnd_; }

  // The components.
  HWND FileList1 = nullptr;  // one row a file, with what it adds or "not used"
  HWND Details1 = nullptr;   // the selected file: what it adds, or its errors
  HWND Add1 = nullptr;
  HWND Remove1 = nullptr;

  // What the list and the details show.
  std::vector<std::string> Listed() const;
  std::string Details() const;
  // As the user does it: selects row i, clicks.
  void Select(int i);
  void Add1Click();
  void Remove1Click();

  // Where a file to add is chosen: an open dialog by default; empty when cancelled.
  std::function<std::string()> ChooseTablesFile;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT msg, WPARAM wparam, LPARAM lparam);
  void FillList(int selected);
  void ShowSelected();
  std::string OpenDialog();
  void End();

  ui::WindowController& controller_;
  HWND owner_;
  HWND hwnd_ = nullptr;
  bool running_ = false;
};

}  // namespace velmora::win
