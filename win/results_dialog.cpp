/*
 * Shows the controller's last batch as a filtered list, and lets the user save a report of it or
 * ask for files to be converted again. The chosen filter gives the controller's rows, FillList
 * puts these into shown_ and the list view, and ShowSelected looks the selected row up through
 * shown_ for its explanation. The dialog starts no conversion itself: ConvertAgain1Click ends Run
 * with kConvertAgain and leaves the rest to the caller. The controller is held by reference and
 * must outlive the dialog.
 */
#include "win/results_dialog.h"

#include <commctrl.h>

#include <exception>

#include "platform/names.h"
#include "win/dialog_frame.h"
#include "win/dpi.h"
#include "win/wide_text.h"

namespace velmora::win {
namespace {

const char kClassName[] = "TResultsDialog";
constexpr int kWidth = 560;
constexpr int kHeight = 580;
constexpr int kTop = 48;  // below the summary
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

std::wstring Wide(const std::string& text) {
  return WideFromUtf8(text);
}

// The text with its line breaks as an edit control shows them.
std::wstring EditText(const std::string& text) {
  // Dropping the CRs and putting one before each LF turns both LF and CR LF into CR LF, so a break
  // that already has its CR does not get a second one.
  std::wstring out;
  for (wchar_t c : Wide(text)) {
    if (c == L'\n') out += L'\r';
    if (c != L'\r') out += c;
  }
  return out;
}

std::string ListText(HWND list, int row, int column) {
  wchar_t text[1024] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 1024;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return Utf8FromWide(text);
}

}  // namespace

TResultsDialog::TResultsDialog(ui::WindowController& controller, HWND owner, HFONT font)
    : controller_(controller), owner_(owner) {
  static const ATOM registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    return RegisterDialogClass(kClassName, &TResultsDialog::Proc);
  }();
  (void)registered;

  // Laid out at 96 dpi, shown at the owner's.
  const UINT dpi = WindowDpi(owner);
  hwnd_ = CreateDialogFrame(kClassName, "Results", kStyle, kWidth, kHeight, owner, dpi, this);

  const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w,
                         int h, UINT id, DWORD ex = 0) {
    return MakeDialogControl(hwnd_, dpi, font, cls, text, style, x, y, w, h, id, ex);
  };
  std::string summary = controller_.Summary();
  for (const std::string& note : controller_.Notes()) summary += "\n" + note;
  // SS_NOPREFIX: a name with '&' in it is shown as it is.
  Summary1 = child(L"STATIC", EditText(summary).c_str(), SS_LEFT | SS_NOPREFIX, 8, 8, kWidth - 16,
                   kTop - 12, kSummary1);
  child(L"STATIC", L"&Show:", SS_LEFT, 8, kTop + 3, 40, 16, 0);
  Filter1 = child(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, 50, kTop, 200, 200,
                  kFilter1);
  // Filter decodes the entries by their order: 0 and 1 are fixed, and entry 2 + n is
  // kResultNames[n].
  SendMessageW(Filter1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"All files"));
  SendMessageW(Filter1, CB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>(Wide(ui::kNeedingAttention).c_str()));
  for (const char* result : ui::kResultNames) {
    SendMessageW(Filter1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(result).c_str()));
  }
  // Setting the selection from code sends no CBN_SELCHANGE; the FillList at the end of the
  // constructor applies it.
  SendMessageW(Filter1, CB_SETCURSEL, controller_.InitialFilter().empty() ? 0 : 1, 0);
  FileList1 = child(WC_LISTVIEWW, L"",
                    LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 8,
                    kTop + 28, kWidth - 16, 220, kFileList1, WS_EX_CLIENTEDGE);
  SendMessageW(FileList1, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  const wchar_t* headings[] = {L"File", L"Result"};
  // 434 + 90 = 524, 20 less than the list's own 544, so both columns fit inside its borders.
  const int widths[] = {kWidth - 16 - 110, 90};
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(headings[i]);
    // MakeDialogControl scales the controls, but a column's width goes straight to the list view,
    // in pixels: 90 becomes 135 at 144 dpi.
    column.cx = Scaled(widths[i], dpi);
    SendMessageW(FileList1, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(&column));
  }
  Explanation1 =
      child(L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, 8,
            kTop + 256, kWidth - 16, 112, kExplanation1, WS_EX_CLIENTEDGE);
  child(L"STATIC", L"Type ids the refused maps hold that no table knows:", SS_LEFT, 8, kTop + 380,
        380, 16, 0);
  SaveCensus1 = child(L"BUTTON", L"Save as &tables\u2026", BS_PUSHBUTTON | WS_TABSTOP, kWidth - 128,
                      kTop + 374, 120, 24, kSaveCensus1);
  EnableWindow(SaveCensus1, !controller_.Census().empty());
  Census1 = child(L"EDIT", L"",
                  ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL |
                      WS_HSCROLL | WS_TABSTOP,
                  8, kTop + 402, kWidth - 16, 88, kCensus1, WS_EX_CLIENTEDGE);
  {
    std::string census;
    for (const CensusEntry& entry : controller_.Census()) {
      census += (census.empty() ? "" : "\n") + CensusLine(entry);
    }
    SetWindowTextW(Census1, EditText(census.empty() ? "No unknown ids." : census).c_str());
  }
  SaveReport1 = child(L"BUTTON", L"Save &report\u2026", BS_PUSHBUTTON | WS_TABSTOP, 8, kHeight - 34,
                      110, 26, kSaveReport1);
  ConvertAgain1 = child(L"BUTTON", L"&Convert again", BS_PUSHBUTTON | WS_TABSTOP, 126, kHeight - 34,
                        110, 26, kConvertAgain1);
  child(L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, kWidth - 88, kHeight - 34, 80, 26,
        IDCANCEL);

  ChooseReportFile = [this] {
    // The filter is a run of null-terminated strings, name then pattern, ended by an empty one:
    // the literal's last written null and its own terminator make that end.
    return SaveDialog(L"report.json", L"JSON report (*.json)\0*.json\0", L"Save report", L"json");
  };
  ChooseCensusFile = [this] {
    return SaveDialog(L"unknown-ids.txt", L"Tables files (*.txt)\0*.txt\0", L"Save as tables",
                      L"txt");
  };
  RunBox = [this](const BoxRequest& request) { return ShowMessageBox(hwnd_, request); };
  // Comes last: it reads Filter1 and changes FileList1, ConvertAgain1 and Explanation1, which must
  // exist by then.
  FillList();
}

TResultsDialog::~TResultsDialog() {
  DestroyDialog(hwnd_);
}

// Yields kConvertAgain or IDCANCEL. The window is not destroyed until the destructor, so Filter
// can still be asked afterwards which files were meant.
int TResultsDialog::Run() {
  running_ = true;
  result_ = IDCANCEL;
  RunDialogLoop(hwnd_, owner_, FileList1, running_, [this] { End(IDCANCEL); });
  return result_;
}

void TResultsDialog::End(int result) {
  // Hidden by Run once the owner is enabled again: hidden first, it would leave no window to
  // take the activation, and the main window would no longer get the keys.
  result_ = result;
  running_ = false;
}

// Reads the rows back from the control, not from the controller. The folder is cut off at the last
// slash of either kind, so maps/one.map with the result R gives "one.map R".
std::vector<std::string> TResultsDialog::Listed() const {
  std::vector<std::string> rows;
  const int count = static_cast<int>(SendMessageW(FileList1, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::string path = ListText(FileList1, i, 0);
    const std::size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos) path.erase(0, cut + 1);
    rows.push_back(path + " " + ListText(FileList1, i, 1));
  }
  return rows;
}

std::string TResultsDialog::Summary() const {
  return PlainText(Summary1);
}

// Entry 3 gives kResultNames[1]; entry 0 and no selection at all (-1) share the last case.
std::string TResultsDialog::Filter() const {
  const int filter = static_cast<int>(SendMessageW(Filter1, CB_GETCURSEL, 0, 0));
  if (filter == 1) return ui::kNeedingAttention;
  return filter > 1 ? ui::kResultNames[filter - 2] : "";
}

std::string TResultsDialog::Explanation() const {
  return PlainText(Explanation1);
}

std::string TResultsDialog::Census() const {
  return PlainText(Census1);
}

std::string TResultsDialog::PlainText(HWND edit) {
  const int length = GetWindowTextLengthW(edit);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(edit, &text[0], length + 1);
  text.resize(static_cast<std::size_t>(length));
  std::wstring plain;
  for (wchar_t c : text) {
    if (c != L'\r') plain += c;
  }
  return Utf8FromWide(plain);
}

// CB_SETCURSEL does not notify the dialog as a user's pick does, so the list is refilled here.
void TResultsDialog::ChooseFilter(int i) {
  SendMessageW(Filter1, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  FillList();
}

void TResultsDialog::Select(int i) {
  LVITEMW item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(FileList1, LVM_SETITEMSTATE, static_cast<WPARAM>(i),
               reinterpret_cast<LPARAM>(&item));
  // The list sends LVN_ITEMCHANGED when a state changes; for a row that is selected already, this
  // call is what refreshes the explanation.
  ShowSelected();
}

// shown_ maps list rows to indexes in the controller's results: with shown_ {2, 5}, list row 1 is
// result 5. That holds because the rows are inserted in the order of shown_ and the list has no
// sort style. If the results change, the list must be filled again before a row is looked up.
void TResultsDialog::FillList() {
  SendMessageW(FileList1, LVM_DELETEALLITEMS, 0, 0);
  shown_ = controller_.ShownRows(Filter());
  EnableWindow(ConvertAgain1, !shown_.empty());
  const std::vector<ui::ResultRow>& rows = controller_.Results();
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const ui::ResultRow& row = rows[shown_[i]];
    // Named strings, because item.pszText points into them until the messages below return.
    const std::wstring path = Wide(row.path);
    const std::wstring shown = Wide(ui::ShownResult(row));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(path.c_str());
    SendMessageW(FileList1, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = const_cast<wchar_t*>(shown.c_str());
    SendMessageW(FileList1, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
  }
  if (!shown_.empty()) {
    Select(0);
  } else {
    // With no row to select, this empties the explanation left from the row shown before.
    ShowSelected();
  }
}

void TResultsDialog::ShowSelected() {
  // A search from -1 begins at the first row. It yields -1 when nothing is selected, and the
  // explanation is then emptied.
  const int selected = static_cast<int>(
      SendMessageW(FileList1, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  std::wstring text;
  if (selected >= 0 && static_cast<std::size_t>(selected) < shown_.size()) {
    text = EditText(ui::ExplanationText(controller_.Results()[shown_[selected]]));
  }
  SetWindowTextW(Explanation1, text.c_str());
}

std::string TResultsDialog::SaveDialog(const wchar_t* initial, const wchar_t* filter,
                                       const wchar_t* title, const wchar_t* extension) {
  // Goes in with the suggested name and comes back with the chosen path. The zero fill ends the
  // name for the dialog, and c_str() below cuts the result at its null.
  std::wstring buffer(32768, L'\0');
  std::copy(initial, initial + wcslen(initial), buffer.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = &buffer[0];
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = title;
  // Added when a name is typed without an extension: report becomes report.json.
  ofn.lpstrDefExt = extension;
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (!GetSaveFileNameW(&ofn)) return std::string();
  return NameFromWide(buffer.c_str());
}

void TResultsDialog::SaveReport1Click() {
  const std::string path = ChooseReportFile();
  if (path.empty()) return;
  // A failed save is told in a box and the dialog stays open, so another place can be tried.
  try {
    controller_.SaveReport(path);
  } catch (const std::exception& e) {
    RunBox(FailureBox(e.what()));
  }
}

void TResultsDialog::SaveCensus1Click() {
  const std::string path = ChooseCensusFile();
  if (path.empty()) return;
  try {
    controller_.SaveCensus(path);
  } catch (const std::exception& e) {
    RunBox(FailureBox(e.what()));
  }
}

// The filter is read at the click; when it yields no files to convert, the dialog stays open.
void TResultsDialog::ConvertAgain1Click() {
  if (!controller_.ConvertAgainFiles(Filter()).empty()) End(kConvertAgain);
}

LRESULT TResultsDialog::Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kFilter1:
          // The combo box reports opening, closing and focus with the same id; the high word tells
          // them apart.
          if (HIWORD(wparam) == CBN_SELCHANGE) FillList();
          return 0;
        case kSaveReport1: SaveReport1Click(); return 0;
        case kConvertAgain1: ConvertAgain1Click(); return 0;
        case kSaveCensus1: SaveCensus1Click(); return 0;
        case IDCANCEL: End(IDCANCEL); return 0;
        default: return 0;
      }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->idFrom == kFileList1 && header->code == LVN_ITEMCHANGED) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
        // Moving the selection reports both the row that loses it and the row that gains it; the
        // gaining one updates the text.
        if ((change->uNewState & LVIS_SELECTED) != 0) ShowSelected();
      }
      return 0;
    }
    // Ends the loop in place of DefWindowProcA, which would destroy the window while Run still
    // uses it.
    case WM_CLOSE: End(IDCANCEL); return 0;
    default: break;
  }
  return DefWindowProcA(hwnd_, msg, wparam, lparam);
}

LRESULT CALLBACK TResultsDialog::Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* dialog = static_cast<TResultsDialog*>(WindowObject(hwnd, msg, lparam));
  if (dialog == nullptr) return DefWindowProcA(hwnd, msg, wparam, lparam);
  if (msg == WM_NCCREATE) dialog->hwnd_ = hwnd;
  return Guarded(hwnd, [&] { return dialog->Handle(msg, wparam, lparam); });
}

}  // namespace velmora::win
