#include "win/unit1.h"

#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "batch/formats.h"
#include "core/platform.h"

namespace velmora::win {
namespace {

const char kClassName[] = "TForm1";
const char kFontFace[] = "Tahoma";
constexpr int kFontPixels = 11;
constexpr int kPanelWidths[TForm1::kPanelCount] = {120, 120, 50};
constexpr UINT kStatusBarId = 1;
constexpr UINT kRunDroppedMessage = WM_APP + 1;
constexpr UINT kRunCallMessage = WM_APP + 2;  // lparam: the std::function<void()> to run
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kDialogBufferChars = 1u << 20;  // room for thousands of chosen names

}  // namespace

const char kApplicationTitle[] = "Velmora";
const char kCaption[] = "  TAVU to KW";
const char kDialogTitle[] = "Open a TAVU MAP";
const std::string kDialogFilter = [] {
  const DialogFilterEntry filter = DialogFilter();
  std::string text = filter.name + '\0';
  for (std::size_t i = 0; i < filter.patterns.size(); ++i) {
    text += (i == 0 ? "" : "; ") + filter.patterns[i];
  }
  return text + '\0';
}();

std::vector<std::string> SelectedFiles(const char* buffer) {
  std::vector<std::string> files;
  if (buffer == nullptr || *buffer == '\0') return files;
  const std::string first = buffer;
  const char* name = buffer + first.size() + 1;
  if (*name == '\0') {
    files.push_back(first);  // one file: its full path
    return files;
  }
  for (; *name != '\0'; name += std::string(name).size() + 1) {
    files.push_back(platform::JoinPath(first, name));
  }
  return files;
}

BoxRequest FailureBox(const std::string& message) {
  return {message, kApplicationTitle, MB_ICONERROR | MB_OK};
}

int ShowMessageBox(HWND owner, const BoxRequest& request) {
  return MessageBoxA(owner, request.text.c_str(), request.caption.c_str(), request.type);
}

TForm1::TForm1() {
  static const ATOM registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TForm1::Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExA(&wc);
  }();
  (void)registered;

  font_ = CreateFontA(-kFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, kFontFace);

  // The client area is 228 x 168 below the menu bar.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kStyle, TRUE, WS_EX_ACCEPTFILES);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT work{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const int left = work.left + (work.right - work.left - width) / 2;
  const int top = work.top + (work.bottom - work.top - height) / 2;

  CreateMenus();
  hwnd_ = CreateWindowExA(WS_EX_ACCEPTFILES, kClassName, kCaption, kStyle, left, top, width, height,
                          nullptr, MainMenu1, GetModuleHandleA(nullptr), this);
  if (hwnd_ == nullptr) {
    throw std::runtime_error("Cannot create the main window (Windows error " +
                             std::to_string(GetLastError()) + ").");
  }
  AdvCircularProgress1 = std::make_unique<BusyRing>(hwnd_, 54, 16, 120, 120);
  CreateStatusBar();

  window_for_calls_ = hwnd_;
  batch_ = std::make_unique<BatchThread>(*this);
  ChooseFiles = [this] { return OpenDialog1(); };
  RunBox = [this](const BoxRequest& request) { return ShowMessageBox(hwnd_, request); };
  FormCreate();
}

TForm1::~TForm1() {
  // The batch thread waits in SendMessage for this thread; serve it until the batch has ended.
  closing_ = true;
  batch_->RequestStop();
  while (batch_running_ && hwnd_ != nullptr) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_SENDMESSAGE);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE)) DispatchMessageA(&msg);
  }
  batch_.reset();
  if (hwnd_ != nullptr) {
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (font_ != nullptr) DeleteObject(font_);
}

void TForm1::Show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
}

void TForm1::CreateMenus() {
  MainMenu1 = CreateMenu();
  File1 = CreatePopupMenu();
  AppendMenuA(File1, MF_STRING, kOpen1, "Open");
  AppendMenuA(File1, MF_SEPARATOR, 0, nullptr);  // N1
  AppendMenuA(File1, MF_STRING, kExit1, "Exit");
  AppendMenuA(MainMenu1, MF_POPUP, reinterpret_cast<UINT_PTR>(File1), "File");
}

void TForm1::CreateStatusBar() {
  StatusBar1 = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kStatusBarId)),
                               GetModuleHandleA(nullptr), nullptr);
  if (font_ != nullptr) SendMessageA(StatusBar1, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
  SendMessageA(StatusBar1, SB_SETMINHEIGHT, kStatusBarHeight - 2 * GetSystemMetrics(SM_CYBORDER),
               0);
  SendMessageA(StatusBar1, WM_SIZE, 0, 0);
  // Fixed panels from the left edge; what does not fit in the window's width is cut off.
  int edges[kPanelCount];
  int right = 0;
  for (int i = 0; i < kPanelCount; ++i) edges[i] = right += kPanelWidths[i];
  SendMessageA(StatusBar1, SB_SETPARTS, kPanelCount, reinterpret_cast<LPARAM>(edges));
  // A leading tab centres a panel's text.
  SendMessageA(StatusBar1, SB_SETTEXTA, 0,
               reinterpret_cast<LPARAM>((std::string("\t") + kApplicationTitle).c_str()));
  SendMessageA(StatusBar1, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>("\t"));
}

std::string TForm1::PanelText(int i) const {
  const LRESULT info = SendMessageA(StatusBar1, SB_GETTEXTLENGTHA, static_cast<WPARAM>(i), 0);
  std::string text(LOWORD(info) + 1u, '\0');
  SendMessageA(StatusBar1, SB_GETTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(LOWORD(info));
  if (!text.empty() && text[0] == '\t') text.erase(0, 1);
  return text;
}

void TForm1::FormCreate() {
  state_.ReplaceCount = 0;
  tables_.ParseReplaceTable();
}

void TForm1::FormClose() {
  tables_ = ReplaceTables();
}

void TForm1::Open1Click() {
  RunFiles(ChooseFiles);
}

void TForm1::Exit1Click() {
  SendMessageA(hwnd_, WM_CLOSE, 0, 0);
}

std::vector<std::string> TForm1::OpenDialog1() {
  std::string buffer(kDialogBufferChars, '\0');
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = kDialogFilter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = &buffer[0];
  ofn.nMaxFile = kDialogBufferChars;
  ofn.lpstrTitle = kDialogTitle;
  ofn.Flags = OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
              OFN_ENABLESIZING | OFN_EXPLORER;
  if (!GetOpenFileNameA(&ofn)) return {};
  return SelectedFiles(buffer.c_str());
}

void TForm1::RunFiles(const std::function<std::vector<std::string>()>& choose) {
  if (batch_running_) return;
  batch_running_ = true;
  EnableMenuItem(MainMenu1, 0, MF_BYPOSITION | MF_GRAYED);
  DrawMenuBar(hwnd_);
  std::vector<std::string> files;
  try {
    files = choose();
  } catch (const std::exception& e) {
    Finished({BatchEnd::Kind::Failed, e.what()});
    return;
  }
  state_.ReplaceCount = 0;
  BatchHooks hooks;
  hooks.finished = [this](const BatchEnd& end) { Finished(end); };
  batch_->Start(BatchContext{*this, state_, tables_, files_}, std::move(files), std::move(hooks));
}

void TForm1::Finished(const BatchEnd& end) {
  EnableMenuItem(MainMenu1, 0, MF_BYPOSITION | MF_ENABLED);
  DrawMenuBar(hwnd_);
  batch_running_ = false;
  if (end.kind == BatchEnd::Kind::Failed) {
    SetBusy(false);
    if (!closing_) RunBox(FailureBox(end.message));
  }
  // Closed while the batch ran: closed now, once this call has returned to the batch thread.
  if (close_pending_) PostMessageA(hwnd_, WM_CLOSE, 0, 0);
}

bool TForm1::RunAndWait(const std::function<void()>& call) {
  const HWND hwnd = window_for_calls_.load();
  if (hwnd == nullptr) return false;
  SendMessageA(hwnd, kRunCallMessage, 0,
               reinterpret_cast<LPARAM>(const_cast<std::function<void()>*>(&call)));
  return true;
}

void TForm1::ShowNote(const std::string& text) {
  if (!closing_) RunBox({text, kApplicationTitle, MB_OK});
}

void TForm1::ShowError(const std::string& text, const std::string& caption) {
  if (!closing_) RunBox({text, caption, MB_ICONERROR | MB_OK});
}

bool TForm1::AskOkCancel(const std::string& text, const std::string& caption) {
  return !closing_ && RunBox({text, caption, MB_ICONQUESTION | MB_OKCANCEL}) == IDOK;
}

void TForm1::SetStatus(const std::string& text) {
  SendMessageA(StatusBar1, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>(("\t" + text).c_str()));
}

void TForm1::SetBusy(bool on) {
  if (on) {
    AdvCircularProgress1->Show();
    wait_cursor_ = true;
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
  } else {
    wait_cursor_ = false;
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));  // IDC_ARROW
    AdvCircularProgress1->Hide();
  }
}

void TForm1::DropFiles(HDROP drop) {
  std::vector<std::string> files;
  const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileA(drop, i, nullptr, 0);
    std::string path(length + 1u, '\0');
    DragQueryFileA(drop, i, &path[0], length + 1);
    path.resize(length);
    if (platform::IsRegularFile(path)) files.push_back(path);
  }
  DragFinish(drop);
  if (batch_running_ || files.empty()) return;
  // The batch runs after the drop has been answered, so the program the files came from is not
  // kept waiting while boxes are open.
  dropped_ = std::move(files);
  PostMessageA(hwnd_, kRunDroppedMessage, 0, 0);
}

LRESULT TForm1::Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kOpen1) Open1Click();
      if (LOWORD(wparam) == kExit1) Exit1Click();
      return 0;
    case WM_SIZE:
      if (StatusBar1 != nullptr) SendMessageA(StatusBar1, WM_SIZE, 0, 0);
      return 0;
    case WM_SETCURSOR:
      if (wait_cursor_ && LOWORD(lparam) == HTCLIENT) {
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
        return TRUE;
      }
      break;
    case WM_DROPFILES: DropFiles(reinterpret_cast<HDROP>(wparam)); return 0;
    case kRunCallMessage: (*reinterpret_cast<const std::function<void()>*>(lparam))(); return 0;
    case kRunDroppedMessage: {
      std::vector<std::string> files = std::move(dropped_);
      dropped_.clear();
      RunFiles([&files] { return files; });
      return 0;
    }
    case WM_CLOSE:
      // A running batch still works with the tables: it stops after its current file, and the
      // window closes when it has.
      if (batch_running_) {
        close_pending_ = true;
        batch_->RequestStop();
        return 0;
      }
      FormClose();
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      window_for_calls_ = nullptr;
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcA(hwnd_, msg, wparam, lparam);
}

LRESULT CALLBACK TForm1::Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* form =
        static_cast<TForm1*>(reinterpret_cast<const CREATESTRUCTA*>(lparam)->lpCreateParams);
    form->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcA(hwnd, msg, wparam, lparam);
  // No exception may cross the system's frames back to the message loop.
  try {
    return form->Handle(msg, wparam, lparam);
  } catch (const std::exception& e) {
    ShowMessageBox(hwnd, FailureBox(e.what()));
  } catch (...) {
    ShowMessageBox(hwnd, FailureBox(std::string()));
  }
  return 0;
}

}  // namespace velmora::win
