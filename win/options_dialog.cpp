/*
 * Builds a modal window of plain controls from a set of options and reads the controls back into
 * such a set. The constructor creates the window, then its children, then ticks and fills them;
 * Run serves messages until End stores a result and clears running_. The choices live in the
 * controls themselves, so Chosen can be asked until the destructor destroys the window. Messages
 * reach the object through Proc, which hands them on to Handle.
 */
#include "win/options_dialog.h"

#include <shlobj.h>

#include <initializer_list>

#include "ui/window_texts.h"
#include "win/dialog_frame.h"
#include "win/dpi.h"
#include "win/unit1.h"
#include "win/wide_text.h"

namespace velmora::win {
namespace {

const char kClassName[] = "TOptionsDialog";
constexpr int kWidth = 360;
constexpr int kHeight = 318;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

bool Checked(HWND button) {
  return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK changes this one button, even in a radio group; clearing the others is left to the
// caller.
void SetChecked(HWND button, bool on) {
  SendMessageW(button, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace

TOptionsDialog::TOptionsDialog(const ui::WindowOptions& current, HWND owner, HFONT font)
    : owner_(owner) {
  // Runs at the first construction; a second registration of the same class name would fail.
  static const ATOM registered = [] {
    return RegisterDialogClass(kClassName, &TOptionsDialog::Proc);
  }();
  (void)registered;

  // Laid out at 96 dpi, shown at the owner's.
  const UINT dpi = WindowDpi(owner);
  hwnd_ =
      CreateDialogFrame(kClassName, ui::kOptionsTitle, kStyle, kWidth, kHeight, owner, dpi, this);

  const auto child = [&](const wchar_t* cls, const char* text, DWORD style, int x, int y, int w,
                         int h, UINT id, DWORD ex = 0) {
    return MakeDialogControl(hwnd_, dpi, font, cls, WideFromUtf8(text).c_str(), style, x, y, w, h,
                             id, ex);
  };
  // Leaves 8 free on either side: 360 - 16 = 344. The folder field then ends at 8 + 254 = 262, and
  // Browse takes 272 to 352.
  constexpr int kInner = kWidth - 16;
  KeepGoing1 = child(L"BUTTON", ui::kKeepGoingLabel, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 8, 8,
                     kInner, 18, kKeepGoing1);
  child(L"STATIC", ui::kOutputFolderLabel, SS_LEFT, 8, 34, kInner, 16, 0);
  OutputFolder1 = child(L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, 8, 52, kInner - 90, 22,
                        kOutputFolder1, WS_EX_CLIENTEDGE);
  Browse1 = child(L"BUTTON", ui::kBrowseLabel, BS_PUSHBUTTON | WS_TABSTOP, kWidth - 88, 51, 80, 24,
                  kBrowse1);
  Update1 = child(L"BUTTON", ui::kUpdateLabel, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 8, 82,
                  kInner, 18, kUpdate1);
  child(L"BUTTON", ui::kQuestionLabel, BS_GROUPBOX, 8, 108, kInner, 86, 0);
  // WS_GROUP opens a group that runs in creation order up to the next control with WS_GROUP, here
  // Replace1. These three radio buttons thus exclude each other but not the two below; creating
  // controls in another order would change the groups.
  Ask1 = child(L"BUTTON", ui::kAskLabel, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 20, 126,
               kInner - 24, 18, kAsk1);
  AlwaysOk1 = child(L"BUTTON", ui::kAlwaysOkLabel, BS_AUTORADIOBUTTON, 20, 148, kInner - 24, 18,
                    kAlwaysOk1);
  AlwaysCancel1 = child(L"BUTTON", ui::kAlwaysCancelLabel, BS_AUTORADIOBUTTON, 20, 170, kInner - 24,
                        18, kAlwaysCancel1);
  child(L"BUTTON", ui::kOutputThereLabel, BS_GROUPBOX, 8, 202, kInner, 64, 0);
  Replace1 = child(L"BUTTON", ui::kReplaceLabel, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 20,
                   220, kInner - 24, 18, kReplace1);
  KeepOutput1 = child(L"BUTTON", ui::kKeepOutputLabel, BS_AUTORADIOBUTTON, 20, 242, kInner - 24, 18,
                      kKeepOutput1);
  // No access keys on these two: Enter and Esc are theirs, and the letters are the options'.
  Ok1 = child(L"BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, kWidth - 176, kHeight - 36,
              80, 26, IDOK);
  Cancel1 = child(L"BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, kWidth - 88, kHeight - 36, 80,
                  26, IDCANCEL);

  SetChecked(KeepGoing1, current.keep_going);
  SetOutputFolder(current.output_dir);
  SetChecked(Update1, current.update);
  SetChecked(Ask1, current.question == ui::QuestionAnswer::Ask);
  SetChecked(AlwaysOk1, current.question == ui::QuestionAnswer::Ok);
  SetChecked(AlwaysCancel1, current.question == ui::QuestionAnswer::Cancel);
  SetChecked(Replace1, current.replace);
  SetChecked(KeepOutput1, !current.replace);

  ChooseFolder = [this](const std::string&) { return FolderDialog(); };
}

TOptionsDialog::~TOptionsDialog() {
  DestroyDialog(hwnd_);
}

// running_ goes to the loop by reference, so End, called from a message handler, is what stops it.
// Both fields are set anew here, so that an earlier run leaves no trace, and IDCANCEL stands
// unless End says otherwise.
int TOptionsDialog::Run() {
  running_ = true;
  result_ = IDCANCEL;
  RunDialogLoop(hwnd_, owner_, KeepGoing1, running_, [this] { End(IDCANCEL); });
  return result_;
}

void TOptionsDialog::End(int result) {
  // Hidden by Run once the owner is enabled again: hidden first, it would leave no window to
  // take the activation, and the main window would no longer get the keys.
  result_ = result;
  running_ = false;
}

ui::WindowOptions TOptionsDialog::Chosen() const {
  ui::WindowOptions options;
  options.keep_going = Checked(KeepGoing1);
  // GetWindowTextW writes a closing null, so the buffer has one character more than the text and
  // is cut back afterwards; an empty field gives length 0.
  const int length = GetWindowTextLengthW(OutputFolder1);
  std::wstring folder(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(OutputFolder1, &folder[0], length + 1);
  folder.resize(static_cast<std::size_t>(length));
  options.output_dir = NameFromWide(folder);
  options.update = Checked(Update1);
  // With none of the three ticked the answer is Ask; likewise replace holds unless KeepOutput1 is
  // ticked.
  options.question = Checked(AlwaysOk1)       ? ui::QuestionAnswer::Ok
                     : Checked(AlwaysCancel1) ? ui::QuestionAnswer::Cancel
                                              : ui::QuestionAnswer::Ask;
  options.replace = !Checked(KeepOutput1);
  return options;
}

// The ranges below need the ids of a radio group to be consecutive. Check(306, true) ticks
// AlwaysOk1 and clears Ask1 and AlwaysCancel1; with on false just the named button is cleared.
void TOptionsDialog::Check(UINT control, bool on) {
  const HWND button = GetDlgItem(hwnd_, static_cast<int>(control));
  if (button == nullptr) return;
  // A radio button ticked clears the others of its group, as a click does.
  if (on && control >= kAsk1 && control <= kAlwaysCancel1) {
    for (const HWND other : {Ask1, AlwaysOk1, AlwaysCancel1}) SetChecked(other, other == button);
  } else if (on && control >= kReplace1 && control <= kKeepOutput1) {
    for (const HWND other : {Replace1, KeepOutput1}) SetChecked(other, other == button);
  } else {
    SetChecked(button, on);
  }
}

void TOptionsDialog::SetOutputFolder(const std::string& folder) {
  SetWindowTextW(OutputFolder1, WideFromUtf8(folder).c_str());
}

void TOptionsDialog::Browse1Click() {
  const std::string folder = ChooseFolder(Chosen().output_dir);
  // Empty means that no folder was chosen, and the text typed before stays.
  if (!folder.empty()) SetOutputFolder(folder);
}

std::string TOptionsDialog::FolderDialog() {
  const std::wstring title = WideFromUtf8(ui::kChooseFolderTitle);
  BROWSEINFOW info{};
  info.hwndOwner = hwnd_;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST item = SHBrowseForFolderW(&info);
  if (item == nullptr) return std::string();
  std::wstring path(32768, L'\0');
  const bool found = SHGetPathFromIDListEx(item, &path[0], static_cast<DWORD>(path.size()),
                                           GPFIDL_DEFAULT) != FALSE;
  // The shell allocated the item and the caller frees it, whether or not a path was found.
  CoTaskMemFree(item);
  if (!found) return std::string();
  path.resize(path.find(L'\0'));
  return NameFromWide(path);
}

LRESULT TOptionsDialog::Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kBrowse1: Browse1Click(); return 0;
        case IDOK: End(IDOK); return 0;
        case IDCANCEL: End(IDCANCEL); return 0;
        default: return 0;
      }
    // DefWindowProcA would destroy the window here; it has to live on until the destructor, so
    // that Chosen can still read its controls after Run.
    case WM_CLOSE: End(IDCANCEL); return 0;
    default: break;
  }
  return DefWindowProcA(hwnd_, msg, wparam, lparam);
}

LRESULT CALLBACK TOptionsDialog::Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* dialog = static_cast<TOptionsDialog*>(WindowObject(hwnd, msg, lparam));
  if (dialog == nullptr) return DefWindowProcA(hwnd, msg, wparam, lparam);
  // The first messages arrive before CreateDialogFrame has returned, and Handle passes hwnd_ to
  // DefWindowProcA, so it is set here already.
  if (msg == WM_NCCREATE) dialog->hwnd_ = hwnd;
  return Guarded(hwnd, [&] { return dialog->Handle(msg, wparam, lparam); });
}

}  // namespace velmora::win
