/*
 * Looks up user32's per-monitor calls at run time and falls back to the older ones where these are
 * absent or fail, so both functions give an answer on older Windows too.
 */
#include "win/dpi.h"

namespace velmora::win {
namespace {

// A user32 function the system may not have (older Windows): looked up by name, null when
// absent.
template <typename F>
F User32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 != nullptr
             ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
             : nullptr;
}

}  // namespace

UINT WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi != nullptr && hwnd != nullptr) {
    // GetDpiForWindow returns 0 for an invalid window, which leads on to the screen's dpi.
    const UINT dpi = get_dpi(hwnd);
    if (dpi != 0) return dpi;
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

SIZE FrameSize(int width, int height, DWORD style, bool menu, DWORD ex_style, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, width, height};
  if (adjust == nullptr || !adjust(&frame, style, menu ? TRUE : FALSE, ex_style, dpi)) {
    // A failed call may have altered the rectangle, so the fallback starts from the client area
    // again.
    frame = RECT{0, 0, width, height};
    AdjustWindowRectEx(&frame, style, menu ? TRUE : FALSE, ex_style);
  }
  // The frame grows outwards, so left and top can be negative: -3 to 363 gives a width of 366.
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace velmora::win
