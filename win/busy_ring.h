#pragma once
// The window's busy indicator: a ring of segments whose lit head runs round one step every
// 100 ms while it is shown, painted with GDI on the window's own background; a short text may
// stand in its middle.

#include <windows.h>

#include <string>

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

  // Creates the ring, hidden, as a child of parent at the given place; its text is drawn in
  // font (which outlives the ring).
  BusyRing(HWND parent, int left, int top, int width, int height, HFONT font);

  // Shows the ring and paints it at once (the caller may not return to the message loop for a
  // while), and starts its timer; Hide stops both.
  void Show();
  void Hide();
  bool Visible() const;
  int Position() const { return position_; }
  HWND Handle() const { return hwnd_; }

  // The font of its text (which outlives the ring, or until the next SetFont).
  void SetFont(HFONT font) {
    font_ = font;
    InvalidateRect(hwnd_, nullptr, FALSE);
  }
  // The text in the middle of the ring (the batch's position); empty draws none.
  void SetText(const std::wstring& text);
  const std::wstring& Text() const { return text_; }

  // The colour of a segment for the head at position.
  static COLORREF SegmentColor(int segment, int position);

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void Paint(HDC dc) const;

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  int position_ = 0;
  std::wstring text_;
};

}  // namespace velmora::win
