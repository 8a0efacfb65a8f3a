/*
 * Runs the main window: it builds the menu, progress ring and status bar, turns window messages
 * into calls on the controller, and offers the methods that show progress, boxes and dialogs. Proc
 * finds the form from the window handle and passes each message to Handle, which sends menu
 * commands to the click methods. Work from other threads comes in through Post, which queues a
 * task and posts a message, so that RunPosted runs it on the window's thread. File dialogs, boxes
 * and modal dialogs go through replaceable functions such as ChooseFiles and RunBox, set in the
 * constructor. Sizes are given for 96 dpi, and ApplyDpi scales them whenever the monitor's scale
 * changes.
 */
#include "win/unit1.h"

#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "batch/formats.h"
#include "platform/names.h"
#include "win/dpi.h"
#include "win/options_dialog.h"
#include "win/results_dialog.h"
#include "win/shell_integration.h"
#include "win/tables_dialog.h"
#include "win/wide_text.h"

namespace velmora::win {
namespace {

const char kClassName[] = "TForm1";
const char kFontFace[] = "Tahoma";
constexpr int kFontPixels = 11;
constexpr int kPanelWidths[TForm1::kPanelCount] = {120, 120, 50};
constexpr UINT kStatusBarId = 1;
// Messages from WM_APP up are left to applications, so the number cannot clash with one of the
// system's.
constexpr UINT kRunPostedMessage = WM_APP + 1;  // one task of posted_ to run
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// 1 << 20 is 1,048,576 characters, or 2 MiB of UTF-16.
constexpr DWORD kDialogBufferChars = 1u << 20;  // room for thousands of chosen names

}  // namespace

// The open dialog's filter: the name, a null, the patterns joined with "; ", a null. The null that
// c_str() adds after the last one ends the list, so the string must be passed whole and not
// rebuilt from a plain pointer, which would stop at the first null.
const std::wstring kDialogFilter = [] {
  const DialogFilterEntry filter = DialogFilter();
  std::string patterns;
  for (std::size_t i = 0; i < filter.patterns.size(); ++i) {
    patterns += (i == 0 ? "" : "; ") + filter.patterns[i];
  }
  return WideFromUtf8(filter.name) + L'\0' + WideFromUtf8(patterns) + L'\0';
}();

// Takes the buffer as the multi-select dialog leaves it, a list of strings closed by an empty one.
// Several files come as the folder followed by bare names, "C:\maps", "a.npj", "b.npj", and give
// "a.npj" and "b.npj" joined to that folder; a single file comes as one full path. The buffer must
// end with two nulls.
std::vector<std::string> SelectedFiles(const wchar_t* buffer) {
  std::vector<std::string> files;
  if (buffer == nullptr || *buffer == L'\0') return files;
  const std::wstring first = buffer;
  // Just past the first string's null: "C:\maps" has 7 characters, so the next string starts at
  // buffer + 8.
  const wchar_t* name = buffer + first.size() + 1;
  if (*name == L'\0') {
    files.push_back(NameFromWide(first));  // one file: its full path
    return files;
  }
  const std::string folder = NameFromWide(first);
  // Moves over each name and its null; the empty string at the end stops the loop.
  for (; *name != L'\0'; name += std::wstring(name).size() + 1) {
    files.push_back(platform::JoinPath(folder, NameFromWide(name)));
  }
  return files;
}

std::vector<std::string> CommandLineFiles(const wchar_t* command_line) {
  std::vector<std::string> files;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(command_line, &count);
  if (args == nullptr) return files;
  // Starts at 1, since argument 0 is the program itself.
  for (int i = 1; i < count; ++i) files.push_back(NameFromWide(args[i]));
  // The arguments and their texts are one block, freed with a single LocalFree after the names
  // have been converted.
  LocalFree(args);
  return files;
}

BoxRequest FailureBox(const std::string& message) {
  return {message, kApplicationTitle, MB_ICONERROR | MB_OK};
}

int ShowMessageBox(HWND owner, const BoxRequest& request) {
  // The converted strings are temporaries that live until MessageBoxW returns, so their pointers
  // hold for as long as the box is shown.
  return MessageBoxW(owner, WideFromUtf8(request.text).c_str(),
                     WideFromUtf8(request.caption).c_str(), request.type);
}

// Links a window to its C++ object. CreateWindowEx's last argument arrives with WM_NCCREATE and is
// stored in the window; later messages read it back. Before WM_NCCREATE, and after the value is
// cleared, the result is null, which callers have to check.
void* WindowObject(HWND hwnd, UINT msg, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    void* object = reinterpret_cast<const CREATESTRUCTA*>(lparam)->lpCreateParams;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
  }
  return reinterpret_cast<void*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

TForm1::TForm1(std::unique_ptr<platform::Settings> settings) : settings_(std::move(settings)) {
  static const ATOM registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &TForm1::Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    // A system colour used as a class brush is given as its index plus one, so that index 0 is not
    // mistaken for no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExA(&wc);
  }();
  (void)registered;

  // The taskbar's progress and the Send To shortcut are COM objects.
  com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

  // Comes before the window, which takes MainMenu1 when it is created.
  CreateMenus();
  // The size given here is provisional; ApplyDpi sets the final one once the window's dpi is
  // known. The last argument is what WindowObject stores.
  hwnd_ = CreateWindowExA(WS_EX_ACCEPTFILES, kClassName, kCaption, kStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, MainMenu1,
                          GetModuleHandleA(nullptr), this);
  if (hwnd_ == nullptr) {
    throw std::runtime_error("Cannot create the main window (Windows error " +
                             std::to_string(GetLastError()) + ").");
  }
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    // From here on Post accepts tasks; before this it drops them.
    post_to_ = hwnd_;
  }
  // The ring and the status bar must both exist before ApplyDpi, which sets their fonts and sizes.
  AdvCircularProgress1 =
      std::make_unique<BusyRing>(hwnd_, kRingLeft, kRingTop, kRingSize, kRingSize, nullptr);
  CreateStatusBar();
  // The client area is 228 x 168 below the menu bar at 96 dpi, and as much larger as the
  // monitor's scale; the window stands in the middle of the desktop's work area.
  ApplyDpi(WindowDpi(hwnd_));
  RECT frame{};
  GetWindowRect(hwnd_, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT work{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  // Half of the free space goes on each side: a window of 240 x 220 in a work area of 1920 x 1040
  // at 0, 0 stands at 840, 410.
  SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  // The keys carry the ids of their menu items, so Handle gets the same WM_COMMAND either way.
  // With FVIRTKEY the letters are key codes and match with or without Caps Lock.
  ACCEL keys[] = {{FCONTROL | FVIRTKEY, 'O', static_cast<WORD>(kOpen1)},
                  {FCONTROL | FVIRTKEY, 'Q', static_cast<WORD>(kExit1)}};
  accelerators_ = CreateAcceleratorTableA(keys, sizeof keys / sizeof keys[0]);

  // The defaults are in place before FormCreate, so the controller finds them set should it need
  // one during its start.
  ChooseFiles = [this] { return OpenDialog1(); };
  RunBox = [this](const BoxRequest& request) { return ShowMessageBox(hwnd_, request); };
  RunOptions = [](TOptionsDialog& dialog) { return dialog.Run(); };
  RunResults = [](TResultsDialog& dialog) { return dialog.Run(); };
  RunTables = [](TTablesDialog& dialog) { return dialog.Run(); };
  FormCreate();
}

TForm1::~TForm1() {
  // A running batch gets no more answers and ends after its current file.
  controller_.Shutdown();
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    // From now on Post returns without queuing. Tasks still waiting are destroyed without being
    // run, since they may refer to the form.
    post_to_ = nullptr;
    posted_.clear();
  }
  if (hwnd_ != nullptr) {
    // With the link cleared, the messages sent by DestroyWindow find no object and get the default
    // handling, so Handle is not entered during destruction. hwnd_ is already null here if the
    // user closed the window.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
  if (font_ != nullptr) DeleteObject(font_);
  // The taskbar object has to be released while COM is still open on this thread.
  if (taskbar_ != nullptr) taskbar_->Release();
  if (com_) CoUninitialize();
}

void TForm1::Show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
}

void TForm1::CreateMenus() {
  MainMenu1 = CreateMenu();
  File1 = CreatePopupMenu();
  // Alt+F opens the menu; the letters underlined and the keys beside the items are live.
  AppendMenuA(File1, MF_STRING, kOpen1, "&Open\tCtrl+O");
  // What the next batches run with.
  AppendMenuW(File1, MF_STRING, kOptions1, L"O&ptions\u2026");
  // After a batch: what became of its files.
  AppendMenuW(File1, MF_STRING | MF_GRAYED, kResults1, L"&Results\u2026");
  AppendMenuW(File1, MF_STRING, kTables1, L"&Tables\u2026");
  AppendMenuA(File1, MF_SEPARATOR, 0, nullptr);  // N1
  // Explorer's "Open with" and Send To, as velmora.exe --register and --unregister.
  AppendMenuA(File1, MF_STRING, kRegister1, "Register &with Explorer");
  AppendMenuA(File1, MF_STRING, kUnregister1, "&Unregister from Explorer");
  AppendMenuA(File1, MF_SEPARATOR, 0, nullptr);  // N2
  AppendMenuA(File1, MF_STRING, kExit1, "E&xit\tCtrl+Q");
  // File1 now belongs to MainMenu1, and the menu bar is destroyed along with its window, so
  // neither is freed by hand.
  AppendMenuA(MainMenu1, MF_POPUP, reinterpret_cast<UINT_PTR>(File1), "&File");
}

void TForm1::CreateStatusBar() {
  // The zero position and size do not matter: a status bar places itself along the bottom edge
  // when it gets WM_SIZE.
  StatusBar1 = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd_,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kStatusBarId)),
                               GetModuleHandleA(nullptr), nullptr);
  SetPanelText(0, kApplicationTitle);
  SetPanelText(1, std::string());
}

// Lays everything out for dpi: font, ring, status bar, then the window's own size. Run at the
// start and on each WM_DPICHANGED; it changes the size but not the position.
void TForm1::ApplyDpi(UINT dpi) {
  dpi_ = dpi;
  // Kept until the ring and the status bar have the new font, and deleted on the last line;
  // deleting it earlier would leave them drawing with a dead handle.
  const HFONT old_font = font_;
  // A negative height asks for the size of the characters themselves, without the font's internal
  // leading.
  font_ = CreateFontA(-Scaled(kFontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, kFontFace);
  AdvCircularProgress1->SetFont(font_);
  MoveWindow(AdvCircularProgress1->Handle(), Scaled(kRingLeft, dpi), Scaled(kRingTop, dpi),
             Scaled(kRingSize, dpi), Scaled(kRingSize, dpi), TRUE);
  if (font_ != nullptr) {
    SendMessageA(StatusBar1, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
  // The message takes the height without the bar's two borders, so these are subtracted.
  SendMessageA(StatusBar1, SB_SETMINHEIGHT,
               Scaled(kStatusBarHeight, dpi) - 2 * GetSystemMetrics(SM_CYBORDER), 0);
  // Fixed panels from the left edge; what does not fit in the window's width is cut off.
  int edges[kPanelCount];
  int right = 0;
  // SB_SETPARTS wants right edges, not widths: 120, 120 and 50 become 120, 240 and 290 at 96 dpi.
  for (int i = 0; i < kPanelCount; ++i) edges[i] = right += Scaled(kPanelWidths[i], dpi);
  SendMessageA(StatusBar1, SB_SETPARTS, kPanelCount, reinterpret_cast<LPARAM>(edges));
  const SIZE frame = FrameSize(Scaled(kClientWidth, dpi), Scaled(kClientHeight, dpi), kStyle, true,
                               WS_EX_ACCEPTFILES, dpi);
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The bar takes up its new minimum height only when it gets WM_SIZE.
  SendMessageA(StatusBar1, WM_SIZE, 0, 0);
  if (old_font != nullptr) DeleteObject(old_font);
}

void TForm1::SetPanelText(int i, const std::string& text) {
  // A leading tab centres a panel's text; the third panel's stands at its left.
  const std::wstring wide = (i < 2 ? L"\t" : L"") + WideFromUtf8(text);
  SendMessageW(StatusBar1, SB_SETTEXTW, static_cast<WPARAM>(i),
               reinterpret_cast<LPARAM>(wide.c_str()));
}

std::string TForm1::PanelText(int i) const {
  const LRESULT info = SendMessageW(StatusBar1, SB_GETTEXTLENGTHW, static_cast<WPARAM>(i), 0);
  // The low word is the text's length without the null, the high word its drawing style; hence
  // LOWORD and one character more.
  std::wstring text(LOWORD(info) + 1u, L'\0');
  SendMessageW(StatusBar1, SB_GETTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(LOWORD(info));
  // Takes off the tab that SetPanelText puts in front for the first two panels, so the caller gets
  // back the text that was set.
  if (!text.empty() && text[0] == L'\t') text.erase(0, 1);
  return Utf8FromWide(text);
}

void TForm1::FormCreate() {
  controller_.FormCreate();
}

void TForm1::FormClose() {
  controller_.FormClose();
}

void TForm1::Open1Click() {
  controller_.Open1Click();
}

void TForm1::Options1Click() {
  controller_.Options1Click();
}

void TForm1::Results1Click() {
  controller_.Results1Click();
}

void TForm1::Tables1Click() {
  controller_.Tables1Click();
}

void TForm1::Register1Click() {
  bool ok = false;
  // The keys and the shortcut hold the path of the program as it runs now; if it is moved, they
  // point to the old place until it is registered again.
  const std::string said = Register(ProgramPath(), &ok);
  RunBox({said, kApplicationTitle, UINT(MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONERROR))});
}

void TForm1::Unregister1Click() {
  bool ok = false;
  const std::string said = Unregister(&ok);
  RunBox({said, kApplicationTitle, UINT(MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONERROR))});
}

void TForm1::Exit1Click() {
  // Goes the same way as the title bar's close button, so the controller can still refuse in
  // WM_CLOSE.
  SendMessageA(hwnd_, WM_CLOSE, 0, 0);
}

std::vector<std::string> TForm1::OpenDialog1() {
  std::wstring buffer(kDialogBufferChars, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = kDialogFilter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = &buffer[0];
  ofn.nMaxFile = kDialogBufferChars;
  // title and folder are named variables because ofn keeps only pointers; they must outlive
  // GetOpenFileNameW.
  const std::wstring title = WideFromUtf8(kDialogTitle);
  ofn.lpstrTitle = title.c_str();
  const std::wstring folder = WideFromUtf8(dialog_folder_);
  if (!folder.empty()) ofn.lpstrInitialDir = folder.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
              OFN_ENABLESIZING | OFN_EXPLORER;
  // False for a cancelled dialog and for a failed one; both give an empty list.
  if (!GetOpenFileNameW(&ofn)) return {};
  return SelectedFiles(buffer.c_str());
}

std::vector<std::string> TForm1::PickFiles(const std::string& folder) {
  // Left in a member because ChooseFiles takes no argument; OpenDialog1 reads it from there.
  dialog_folder_ = folder;
  return ChooseFiles();
}

void TForm1::ShowPosition(const std::string& text) {
  // The third panel lies beyond the window's right edge (120 + 120 > 228), so the ring shows
  // the position too.
  SetPanelText(2, text);
  AdvCircularProgress1->SetText(WideFromUtf8(text));
}

void TForm1::ShowProgress(std::size_t done, std::size_t total, bool failed) {
  // total 0 means there is no progress to show, and done and failed are cleared with it: (3, 0,
  // true) is kept as 0, 0, false.
  progress_ = {total == 0 ? 0 : done, total, total != 0 && failed};
  // The taskbar object is asked for once, at the first call. A failure is not tried again;
  // taskbar_ then stays null.
  if (!taskbar_asked_) {
    taskbar_asked_ = true;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITaskbarList3, reinterpret_cast<void**>(&taskbar_))) &&
        FAILED(taskbar_->HrInit())) {
      taskbar_->Release();
      taskbar_ = nullptr;
    }
  }
  // A system without the taskbar's progress (before Windows 7) shows the ring alone.
  if (taskbar_ == nullptr || hwnd_ == nullptr) return;
  if (total == 0) {
    taskbar_->SetProgressState(hwnd_, TBPF_NOPROGRESS);
    return;
  }
  // The state comes after the value, so it has the last word on the look: (3, 10, true) shows
  // three tenths in the error state.
  taskbar_->SetProgressValue(hwnd_, done, total);
  taskbar_->SetProgressState(hwnd_, failed ? TBPF_ERROR : TBPF_NORMAL);
}

void TForm1::Alert() {
  // Only when the window is not in front: the button flashes until it is brought there.
  if (hwnd_ == nullptr || GetForegroundWindow() == hwnd_) return;
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = hwnd_;
  // Flashes the caption and the taskbar button.
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
  // Counts only the calls that did flash; the early return above skips it.
  ++flashes_;
}

// open governs Open, Options and Tables together, results only Results. Graying Open also silences
// Ctrl+O, because an accelerator sends no command for a grayed menu item.
void TForm1::EnableMenu(bool open, bool results) {
  // File > Exit stays: closing asks whether to stop.
  EnableMenuItem(File1, kOpen1, MF_BYCOMMAND | (open ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(File1, kOptions1, MF_BYCOMMAND | (open ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(File1, kResults1, MF_BYCOMMAND | (results ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(File1, kTables1, MF_BYCOMMAND | (open ? MF_ENABLED : MF_GRAYED));
}

void TForm1::ShowTables() {
  // Made anew each time and destroyed on return, so nothing of the dialog outlives the call.
  TTablesDialog dialog(controller_, hwnd_, font_);
  RunTables(dialog);
}

std::optional<ui::WindowOptions> TForm1::EditOptions(const ui::WindowOptions& current) {
  TOptionsDialog dialog(current, hwnd_, font_);
  // Any answer but OK gives no value, and what was edited in the dialog is dropped.
  if (RunOptions(dialog) != IDOK) return std::nullopt;
  return dialog.Chosen();
}

void TForm1::ShowResults() {
  TResultsDialog dialog(controller_, hwnd_, font_);
  // Lets the dialog's boxes use the form's own function, so a replacement set on the form applies
  // there too.
  dialog.RunBox = RunBox;
  // After the dialog has gone: the new batch's boxes stand over the window alone.
  if (RunResults(dialog) == TResultsDialog::kConvertAgain)
    controller_.ConvertAgain(dialog.Filter());
}

void TForm1::CloseWindow() {
  SendMessageA(hwnd_, WM_CLOSE, 0, 0);
}

// Hands a task to the window's thread; the mutex lets other threads call it. Once the window is
// gone the task is dropped without notice.
void TForm1::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(posted_mutex_);
  if (post_to_ == nullptr) return;
  posted_.push_back(std::move(task));
  // One message is posted for each task, matching RunPosted, which takes one task per message.
  // Posting under the lock keeps WM_DESTROY from clearing the handle between the check and this
  // call.
  PostMessageA(post_to_, kRunPostedMessage, 0, 0);
}

void TForm1::RunPosted() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    if (posted_.empty()) return;
    // Taken out under the lock but run after it is released: a task that calls Post would
    // otherwise lock the same mutex twice and hang, and a long one would hold up other threads.
    task = std::move(posted_.front());
    posted_.pop_front();
  }
  task();
}

void TForm1::ShowNote(const std::string& text) {
  RunBox({text, kApplicationTitle, MB_OK});
}

void TForm1::ShowError(const std::string& text, const std::string& caption) {
  RunBox({text, caption, MB_ICONERROR | MB_OK});
}

bool TForm1::AskOkCancel(const std::string& text, const std::string& caption) {
  // Closing the box without choosing OK counts as Cancel.
  return RunBox({text, caption, MB_ICONQUESTION | MB_OKCANCEL}) == IDOK;
}

void TForm1::SetStatus(const std::string& text) {
  SetPanelText(1, text);
}

void TForm1::SetBusy(bool on) {
  if (on) {
    AdvCircularProgress1->Show();
    // The flag keeps the cursor, since WM_SETCURSOR would put the arrow back at the next mouse
    // move; the SetCursor call changes it at once, without waiting for a move.
    wait_cursor_ = true;
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
  } else {
    wait_cursor_ = false;
    SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));  // IDC_ARROW
    AdvCircularProgress1->Hide();
  }
}

void TForm1::DropFiles(HDROP drop) {
  std::vector<std::string> paths;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // With no buffer the call yields the length without the null, so the buffer gets one character
    // more.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1u, L'\0');
    DragQueryFileW(drop, i, &path[0], length + 1);
    path.resize(length);
    paths.push_back(NameFromWide(path));
  }
  // Frees the system's drop data, so it must come after the last query. The names are copied by
  // then, and the controller works with the copies.
  DragFinish(drop);
  controller_.Drop(paths);
}

LRESULT TForm1::Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kOpen1) Open1Click();
      if (LOWORD(wparam) == kOptions1) Options1Click();
      if (LOWORD(wparam) == kRegister1) Register1Click();
      if (LOWORD(wparam) == kUnregister1) Unregister1Click();
      if (LOWORD(wparam) == kResults1) Results1Click();
      if (LOWORD(wparam) == kTables1) Tables1Click();
      if (LOWORD(wparam) == kExit1) Exit1Click();
      return 0;
    case WM_SIZE:
      // WM_SIZE can arrive while the window is being created, before there is a status bar. Later
      // it is passed on so that the bar fits itself to the new width.
      if (StatusBar1 != nullptr) SendMessageA(StatusBar1, WM_SIZE, 0, 0);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale, or the scale changed: laid out again, where the
      // system suggests.
      ApplyDpi(HIWORD(wparam));
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      if (suggested != nullptr) {
        // Only the suggested position is used; the size is the one ApplyDpi has just set for the
        // new dpi.
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_SETCURSOR:
      // Only over the client area: the frame and the menu keep their usual cursors. TRUE stops the
      // default handling from setting the class's arrow again.
      if (wait_cursor_ && LOWORD(lparam) == HTCLIENT) {
        SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));  // IDC_WAIT
        return TRUE;
      }
      break;
    case WM_DROPFILES: DropFiles(reinterpret_cast<HDROP>(wparam)); return 0;
    case kRunPostedMessage: RunPosted(); return 0;
    case WM_CLOSE:
      // The controller decides: on false the window stays open, and because 0 is returned without
      // the default handling, nothing else closes it.
      if (controller_.CloseRequested()) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY: {
      std::lock_guard<std::mutex> lock(posted_mutex_);
      post_to_ = nullptr;
      // A null handle makes ShowProgress and Alert return early and keeps the destructor from
      // destroying the window a second time.
      hwnd_ = nullptr;
      // Puts WM_QUIT into this thread's queue, which is what ends a GetMessage loop.
      PostQuitMessage(0);
      return 0;
    }
    default: break;
  }
  return DefWindowProcA(hwnd_, msg, wparam, lparam);
}

LRESULT CALLBACK TForm1::Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* form = static_cast<TForm1*>(WindowObject(hwnd, msg, lparam));
  if (form == nullptr) return DefWindowProcA(hwnd, msg, wparam, lparam);
  // Handle and the methods it calls use hwnd_ during creation, before CreateWindowExA has returned
  // it to the constructor.
  if (msg == WM_NCCREATE) form->hwnd_ = hwnd;
  return Guarded(hwnd, [&] { return form->Handle(msg, wparam, lparam); });
}

}  // namespace velmora::win
