/*
 * Draws the busy ring as a child window and turns it with a window timer. The constructor passes
 * the object to Proc, which keeps it in the window's user data. Each WM_TIMER moves position_ on
 * by one and asks for a repaint, and Paint then draws every segment in the colour SegmentColor
 * gives for its distance from the head. The ring therefore turns only while its thread handles
 * messages.
 */
#include "win/busy_ring.h"

#include <cmath>

namespace velmora::win {
namespace {

const char kClassName[] = "VelmoraBusyRing";
constexpr UINT_PTR kTimerId = 1;
constexpr int kTailLength = 3;  // active segments behind the transition segment

}  // namespace

BusyRing::BusyRing(HWND parent, int left, int top, int width, int height, HFONT font)
    : font_(font) {
  // A static local, so the window class is registered once, by the first ring; later rings reuse
  // it.
  static const ATOM registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &BusyRing::Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassA(&wc);
  }();
  (void)registered;
  hwnd_ = CreateWindowExA(0, kClassName, "", WS_CHILD, left, top, width, height, parent, nullptr,
                          GetModuleHandleA(nullptr), this);
}

void BusyRing::Show() {
  // SW_SHOWNA leaves the activation where it is, so the ring takes no focus from the window.
  ShowWindow(hwnd_, SW_SHOWNA);
  InvalidateRect(hwnd_, nullptr, TRUE);
  UpdateWindow(hwnd_);
  SetTimer(hwnd_, kTimerId, kStepMs, nullptr);
}

void BusyRing::Hide() {
  KillTimer(hwnd_, kTimerId);
  ShowWindow(hwnd_, SW_HIDE);
}

void BusyRing::SetText(const std::wstring& text) {
  if (text == text_) return;
  text_ = text;
  InvalidateRect(hwnd_, nullptr, FALSE);
}

bool BusyRing::Visible() const {
  // Its own state, whether or not the window around it is shown.
  return (GetWindowLongA(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}

COLORREF BusyRing::SegmentColor(int segment, int position) {
  // Counts the steps from the segment forward to the head, wrapping round: with the head at 1,
  // segment 11 gives (1 - 11 + 12) % 12 = 2, the first of the tail. Adding kSegments keeps the
  // dividend from going negative.
  const int behind = (position - segment + kSegments) % kSegments;
  if (behind == 0) return kProgressColor;
  if (behind == 1) return kTransitionColor;
  // Distances 2 to 4 are the lit tail; 5 to 11 stay unlit.
  if (behind <= 1 + kTailLength) return kActiveColor;
  return kInactiveColor;
}

void BusyRing::Paint(HDC dc) const {
  RECT rc;
  GetClientRect(hwnd_, &rc);
  // No background of its own: the window's button-face colour.
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  const int side = rc.right < rc.bottom ? rc.right : rc.bottom;
  const double cx = rc.right / 2.0, cy = rc.bottom / 2.0;
  // Scaled to the shorter side: at 100 pixels each stroke runs from 22 to 42 pixels from the
  // centre and is 9 thick.
  const double outer = side * 0.42, inner = side * 0.22;
  const int thickness = static_cast<int>(side * 0.09 + 0.5);
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < kSegments; ++i) {
    // Segment 0 stands at twelve o'clock; the head runs clockwise.
    const double angle = (-90.0 + 360.0 * i / kSegments) * pi / 180.0;
    const double dx = std::cos(angle), dy = std::sin(angle);
    LOGBRUSH brush{BS_SOLID, SegmentColor(i, position_), 0};
    const HPEN pen =
        ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND, thickness, &brush, 0, nullptr);
    const HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, static_cast<int>(cx + dx * inner + 0.5), static_cast<int>(cy + dy * inner + 0.5),
             nullptr);
    LineTo(dc, static_cast<int>(cx + dx * outer + 0.5), static_cast<int>(cy + dy * outer + 0.5));
    // A pen must not be deleted while it is selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  if (!text_.empty()) {
    const HGDIOBJ old = font_ != nullptr ? SelectObject(dc, font_) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT middle = rc;
    DrawTextW(dc, text_.c_str(), static_cast<int>(text_.size()), &middle,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (old != nullptr) SelectObject(dc, old);
  }
}

LRESULT CALLBACK BusyRing::Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Messages that arrive before this one find no object yet and take the default path below.
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* ring = reinterpret_cast<BusyRing*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (ring == nullptr) return DefWindowProcA(hwnd, msg, wparam, lparam);
  switch (msg) {
    case WM_TIMER:
      ring->position_ = (ring->position_ + 1) % kSegments;
      // No erase is needed, as Paint fills the whole background itself.
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_ERASEBKGND: return 1;  // painted whole in WM_PAINT, without flicker
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      ring->Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCHITTEST: return HTTRANSPARENT;  // clicks and the cursor belong to the window below
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace velmora::win
