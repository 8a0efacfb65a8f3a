#pragma once
// The window's busy indicator: a ring of segments whose lit head runs round one step every
// 100 ms while it is shown, painted with GDI on the window's own background.

#include <windows.h>

namespace velmora::win {

class BusyRing {
 public:
  static constexpr int kSegments = 12;
  static constexpr UINT kStepMs = 100;
  // The segment colours: the head, the one just behind it, the lit tail and the rest (silver).
  static constexpr COLORREF kProgressColor = RGB(0x80, 0x00, 0x40);
  static constexpr COLORREF kTransitionColor = RGB(0x00, 0x00, 0xA0);
  static constexpr COLORREF kActiveColor = RGB(0x9F, 0x9F, 0xFF);
  static constexpr COLORREF kInactiveColor = RGB(0xC0, 0xC0, 0xC0);

  // Creates the ring, hidden, as a child of parent at the given place.
  BusyRing(HWND parent, int left, int top, int width, int height);

  // Shows the ring and paints it at once (the caller may not return to the message loop for a
  // while), and starts its timer; Hide stops both.
  void Show();
  void Hide();
  bool Visible() const;
  int Position() const { return position_; }
  HWND Handle() const { return hwnd_; }

  // The colour of a segment for the head at position.
  static COLORREF SegmentColor(int segment, int position);

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void Paint(HDC dc) const;

  HWND hwnd_ = nullptr;
  int position_ = 0;
};

}  // namespace velmora::win
