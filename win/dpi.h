#pragma once
// The screen's dots per inch as a window sees it, and the window's 96-dpi sizes at it. The
// programs are per-monitor DPI aware (the manifest): a window lays itself out again when it
// moves to a monitor of another scale (WM_DPICHANGED).

#include <windows.h>

namespace velmora::win {

// The dpi of the monitor the window is on, where the system tells (Windows 10 1607 and later),
// else the screen's; 96 is 100 %.
UINT WindowDpi(HWND hwnd);

// size, given at 96 dpi, at dpi.
inline int Scaled(int size, UINT dpi) {
  return MulDiv(size, static_cast<int>(dpi), 96);
}

// The window's size for a client area of width x height at dpi, with the frame's parts as the
// system draws them at that dpi where it can tell.
SIZE FrameSize(int width, int height, DWORD style, bool menu, DWORD ex_style, UINT dpi);

}  // namespace velmora::win
