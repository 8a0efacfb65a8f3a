/*
 * Builds modal dialogs from ordinary Win32 windows instead of dialog templates. A class is
 * registered first, then the frame and its controls are created with sizes scaled to the dpi, and
 * RunDialogLoop pumps messages until the caller's flag turns false. The loop only hides the
 * dialog; DestroyDialog takes it down.
 */
#include "win/dialog_frame.h"

#include "win/dpi.h"

namespace velmora::win {

ATOM RegisterDialogClass(const char* name, WNDPROC proc) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  // A class background given as a system colour must be the colour's index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  return RegisterClassExA(&wc);
}

HWND CreateDialogFrame(const char* class_name, const char* caption, DWORD style, int width,
                       int height, HWND owner, UINT dpi, void* self) {
  const SIZE frame =
      FrameSize(Scaled(width, dpi), Scaled(height, dpi), style, false, WS_EX_DLGMODALFRAME, dpi);
  RECT over{};
  GetWindowRect(owner != nullptr ? owner : GetDesktopWindow(), &over);
  // Centres the frame over the owner, or the desktop without one: an owner from 100 to 900 and a
  // frame 400 wide give left 300. Negative results become 0 below.
  const int left = (over.left + over.right - frame.cx) / 2,
            top = (over.top + over.bottom - frame.cy) / 2;
  return CreateWindowExA(WS_EX_DLGMODALFRAME, class_name, caption, style, left < 0 ? 0 : left,
                         top < 0 ? 0 : top, frame.cx, frame.cy, owner, nullptr,
                         GetModuleHandleA(nullptr), self);
}

HWND MakeDialogControl(HWND dialog, UINT dpi, HFONT font, const wchar_t* cls, const wchar_t* text,
                       DWORD style, int x, int y, int w, int h, UINT id, DWORD ex_style) {
  // For a child window the menu argument carries the control's id.
  const HWND hwnd = CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style,
                                    Scaled(x, dpi), Scaled(y, dpi), Scaled(w, dpi), Scaled(h, dpi),
                                    dialog, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                    GetModuleHandleA(nullptr), nullptr);
  if (font != nullptr) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return hwnd;
}

// running is a reference because handlers called from this loop, or cancel, end it by changing the
// caller's flag.
void RunDialogLoop(HWND dialog, HWND owner, HWND focus, const bool& running,
                   const std::function<void()>& cancel) {
  if (owner != nullptr) EnableWindow(owner, FALSE);
  ShowWindow(dialog, SW_SHOW);
  // In front and active, also when opened from the menu, whose window takes the activation
  // back as its menu closes.
  SetForegroundWindow(dialog);
  SetActiveWindow(dialog);
  SetFocus(focus);
  MSG msg;
  while (running && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Esc closes it wherever the focus is in it (a list keeps the key to itself).
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE &&
        (msg.hwnd == dialog || IsChild(dialog, msg.hwnd))) {
      cancel();
      continue;
    }
    // IsDialogMessageW has already dispatched what it accepts, so dispatching it again would
    // handle it twice.
    if (IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // This loop took the quit message off the queue; posting it again lets the outer loop end too.
  if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));
  // The owner first, so it gets the activation back.
  if (owner != nullptr) EnableWindow(owner, TRUE);
  ShowWindow(dialog, SW_HIDE);
  if (owner != nullptr) SetActiveWindow(owner);
}

void DestroyDialog(HWND dialog) {
  if (dialog == nullptr) return;
  // Cleared first, so a window procedure that keeps its object there finds null during the
  // messages DestroyWindow sends.
  SetWindowLongPtrA(dialog, GWLP_USERDATA, 0);
  DestroyWindow(dialog);
}

}  // namespace velmora::win
