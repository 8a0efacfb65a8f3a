#pragma once
// What the window's dialogs (Options, Results, Tables) share: their class, their frame centred
// over the window at its scale, their controls laid out at 96 dpi, and the modal loop that gives
// the window the activation back when they close.

#include <windows.h>

#include <functional>

namespace velmora::win {

// Registers a dialog class of that name whose windows proc handles; call it once a class.
ATOM RegisterDialogClass(const char* name, WNDPROC proc);

// A hidden dialog of that class and caption, width x height at 96 dpi shown at dpi, centred over
// owner (or the desktop); self reaches its procedure with WM_NCCREATE.
HWND CreateDialogFrame(const char* class_name, const char* caption, DWORD style, int width,
                       int height, HWND owner, UINT dpi, void* self);

// A control of dialog at x, y and w x h at 96 dpi, shown at dpi, in font (none: the system's).
HWND MakeDialogControl(HWND dialog, UINT dpi, HFONT font, const wchar_t* cls, const wchar_t* text,
                       DWORD style, int x, int y, int w, int h, UINT id, DWORD ex_style = 0);

// Shows dialog over owner, which takes no input meanwhile, with focus first, and serves its
// messages while running holds; Esc anywhere in it calls cancel. The owner is enabled again
// before the dialog is hidden, so that it gets the activation back and with it the keys.
void RunDialogLoop(HWND dialog, HWND owner, HWND focus, const bool& running,
                   const std::function<void()>& cancel);

// Destroys dialog's window once its procedure no longer reaches the object it was made for.
void DestroyDialog(HWND dialog);

}  // namespace velmora::win
