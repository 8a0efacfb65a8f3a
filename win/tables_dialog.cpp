/*
 * Runs the modal window that lists the tables files and lets the user add and remove them. No copy
 * of the files is kept here: FillList rebuilds the list box from the controller's TablesFiles, and
 * ShowSelected uses the selected row as an index into the same list, so rows and files must stay
 * in step. Add1Click and Remove1Click change the controller first and then refill the list. Window
 * messages reach Handle through Proc, and closing only clears running_, the flag that Run gives to
 * the dialog loop.
 */
#include "win/tables_dialog.h"

#include <algorithm>

#include "platform/names.h"
#include "win/dialog_frame.h"
#include "win/dpi.h"
#include "win/wide_text.h"

namespace velmora::win {
namespace {

const char kClassName[] = "TTablesDialog";
constexpr int kWidth = 520;
constexpr int kHeight = 360;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

// The text with its line breaks as an edit control shows them.
std::wstring EditText(const std::string& text) {
  std::wstring out;
  // Each "\n" becomes "\r\n", and a "\r" already there is dropped, so "a\r\nb" stays "a\r\nb"
  // instead of getting a second "\r".
  for (wchar_t c : WideFromUtf8(text)) {
    if (c == L'\n') out += L'\r';
    if (c != L'\r') out += c;
  }
  return out;
}

// The reverse of EditText: reads a control's text and takes the "\r" out again, leaving "\n" alone
// as the line break.
std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  // One character more than the length, for the null that GetWindowTextW writes; the resize below
  // cuts it off.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, &text[0], length + 1);
  text.resize(static_cast<std::size_t>(length));
  std::wstring plain;
  for (wchar_t c : text) {
    if (c != L'\r') plain += c;
  }
  return Utf8FromWide(plain);
}

// The first line of what a file gives: its name and counts, or "not used".
std::string FirstLine(const std::string& text) {
  // Without a line break find yields npos, and substr then gives the whole text.
  return text.substr(0, text.find('\n'));
}

}  // namespace

TTablesDialog::TTablesDialog(ui::WindowController& controller, HWND owner, HFONT font)
    : controller_(controller), owner_(owner) {
  // A static local, so the window class is registered once per process, by the first dialog made.
  static const ATOM registered = [] {
    return RegisterDialogClass(kClassName, &TTablesDialog::Proc);
  }();
  (void)registered;

  // Laid out at 96 dpi, shown at the owner's.
  const UINT dpi = WindowDpi(owner);
  hwnd_ = CreateDialogFrame(kClassName, "Tables", kStyle, kWidth, kHeight, owner, dpi, this);

  const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w,
                         int h, UINT id, DWORD ex = 0) {
    return MakeDialogControl(hwnd_, dpi, font, cls, text, style, x, y, w, h, id, ex);
  };
  child(L"STATIC", L"Tables files, before the built-in tables, in this order:", SS_LEFT, 8, 8,
        kWidth - 16, 16, 0);
  // There is no LBS_SORT: rows keep the order they are added in, and the row number serves as the
  // file's index in ShowSelected and Remove1Click. LBS_NOTIFY is what makes the list report
  // LBN_SELCHANGE.
  FileList1 = child(L"LISTBOX", L"", LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 8, 28,
                    kWidth - 16, 140, kFileList1, WS_EX_CLIENTEDGE);
  Details1 =
      child(L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, 8,
            176, kWidth - 16, 138, kDetails1, WS_EX_CLIENTEDGE);
  Add1 =
      child(L"BUTTON", L"&Add\u2026", BS_PUSHBUTTON | WS_TABSTOP, 8, kHeight - 34, 90, 26, kAdd1);
  Remove1 =
      child(L"BUTTON", L"&Remove", BS_PUSHBUTTON | WS_TABSTOP, 106, kHeight - 34, 90, 26, kRemove1);
  // Carries the id IDCANCEL, which Handle answers with End.
  child(L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, kWidth - 88, kHeight - 34, 80, 26,
        IDCANCEL);

  // The default chooser; a caller can put another function here to supply a path without the
  // system's dialog.
  ChooseTablesFile = [this] { return OpenDialog(); };
  // Needs the list, the details and the Remove button, so it comes after they are made.
  FillList(0);
}

TTablesDialog::~TTablesDialog() {
  DestroyDialog(hwnd_);
}

// The answer is constant because there is nothing to confirm: Add and Remove act on the controller
// at once.
int TTablesDialog::Run() {
  running_ = true;
  RunDialogLoop(hwnd_, owner_, FileList1, running_, [this] { End(); });
  return IDCANCEL;
}

void TTablesDialog::End() {
  // Hidden by Run once the owner is enabled again: hidden first, it would leave no window to
  // take the activation, and the main window would no longer get the keys.
  running_ = false;
}

std::vector<std::string> TTablesDialog::Listed() const {
  std::vector<std::string> rows;
  const int count = static_cast<int>(SendMessageW(FileList1, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const int length =
        static_cast<int>(SendMessageW(FileList1, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
    // LB_GETTEXTLEN yields -1 on an error, taken here as length 0; the extra character is for the
    // null that LB_GETTEXT writes.
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    SendMessageW(FileList1, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    rows.push_back(Utf8FromWide(text));
  }
  return rows;
}

std::string TTablesDialog::Details() const {
  return WindowText(Details1);
}

void TTablesDialog::Select(int i) {
  // LB_SETCURSEL sends no LBN_SELCHANGE to the parent, so the details have to be refreshed by
  // hand.
  SendMessageW(FileList1, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
  ShowSelected();
}

void TTablesDialog::FillList(int selected) {
  SendMessageW(FileList1, LB_RESETCONTENT, 0, 0);
  const std::vector<TablesFile>& files = controller_.TablesFiles();
  for (const TablesFile& file : files) {
    const std::wstring text = WideFromUtf8(FirstLine(ui::TablesFileText(file)));
    SendMessageW(FileList1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  const int count = static_cast<int>(files.size());
  EnableWindow(Remove1, count > 0);
  if (count > 0) {
    // Brings the wanted row into range: after row 2 of three files is removed, two are left and
    // min(max(2, 0), 1) selects row 1.
    Select(std::min(std::max(selected, 0), count - 1));
  } else {
    // With no files nothing is selected, and ShowSelected puts its hint in the details.
    ShowSelected();
  }
}

void TTablesDialog::ShowSelected() {
  // -1 when no row is selected, which the range check below turns into the hint.
  const int row = static_cast<int>(SendMessageW(FileList1, LB_GETCURSEL, 0, 0));
  const std::vector<TablesFile>& files = controller_.TablesFiles();
  std::wstring text;
  if (row >= 0 && static_cast<std::size_t>(row) < files.size()) {
    text = EditText(ui::TablesFileText(files[static_cast<std::size_t>(row)]));
  } else {
    text = EditText(
        "No tables file: the built-in tables alone apply. Add... takes a file of entries, one a "
        "line: \"4242\" (a map may hold the id, kept as it is) or \"4243 -> 9070\" (replaced by "
        "9070).");
  }
  SetWindowTextW(Details1, text.c_str());
}

std::string TTablesDialog::OpenDialog() {
  std::wstring buffer(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  // Pairs of name and pattern, each ended by a null; the literal's own null after the last one
  // ends the list.
  ofn.lpstrFilter = L"Tables files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = &buffer[0];
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = L"Add a tables file";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (!GetOpenFileNameW(&ofn)) return std::string();
  // c_str() makes the conversion stop at the first null; the buffer itself stays 32768 characters
  // long.
  return NameFromWide(buffer.c_str());
}

void TTablesDialog::Add1Click() {
  const std::string path = ChooseTablesFile();
  if (path.empty()) return;
  controller_.AddTablesFile(path);
  // Selects the last row. Should the list be empty, the index is -1, and FillList does not use it.
  FillList(static_cast<int>(controller_.TablesFiles().size()) - 1);
}

void TTablesDialog::Remove1Click() {
  const int row = static_cast<int>(SendMessageW(FileList1, LB_GETCURSEL, 0, 0));
  if (row < 0) return;
  controller_.RemoveTablesFile(static_cast<std::size_t>(row));
  // The same row number now means the file that followed the removed one, or after clamping the
  // new last file.
  FillList(row);
}

LRESULT TTablesDialog::Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kFileList1:
          // The list box sends other notifications under the same id; the high word tells them
          // apart.
          if (HIWORD(wparam) == LBN_SELCHANGE) ShowSelected();
          return 0;
        case kAdd1: Add1Click(); return 0;
        case kRemove1: Remove1Click(); return 0;
        case IDCANCEL: End(); return 0;
        default: return 0;
      }
    case WM_CLOSE: End(); return 0;
    default: break;
  }
  return DefWindowProcA(hwnd_, msg, wparam, lparam);
}

LRESULT CALLBACK TTablesDialog::Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* dialog = static_cast<TTablesDialog*>(WindowObject(hwnd, msg, lparam));
  // Some messages arrive before WM_NCCREATE has stored the object, and these get the default
  // handling.
  if (dialog == nullptr) return DefWindowProcA(hwnd, msg, wparam, lparam);
  // Set here already, because Handle passes hwnd_ to DefWindowProcA while the window is still
  // being created and the constructor has not received the handle yet.
  if (msg == WM_NCCREATE) dialog->hwnd_ = hwnd;
  return Guarded(hwnd, [&] { return dialog->Handle(msg, wparam, lparam); });
}

}  // namespace velmora::win
