// A window's own scroll bars: their ranges and positions, drawn beside the client area, and
// the requests a click on them sends the window.
#include "window_scroll_bars.h"

#include "scroll_geometry.h"

namespace ui {
namespace {

// Keeps the range, page and position of each window's own two bars, and paints them and answers
// clicks from that record. SetScrollInfo stores values under the state lock and marks the frame
// for painting; PaintWindowBars and ClickWindowBar then read them through BarInfo. Both get the
// bar's place from WindowBarRect, so a click is measured against the same layout that was drawn.
SCROLLINFO BarInfo(HWND Window, bool Vertical) {
  UiState& state = Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  // Looking up a window without a record creates one with the default range 0 to 100. The result
  // is returned by value, so callers use it after the lock is released.
  const WindowBars& bars = state.Bars[Window];
  return Vertical ? bars.Vertical : bars.Horizontal;
}

}  // namespace

bool WindowBarRect(HWND Window, bool Vertical, RECT* Bar) {
  const DWORD style = GetWindowLongA(Window, GWL_STYLE);
  if (!(style & (Vertical ? WS_VSCROLL : WS_HSCROLL))) return false;
  const RECT window = ScreenRectOf(Window, false);
  RECT client = ScreenRectOf(Window, true);
  // Both rectangles start on the screen; taking off the window's corner gives window coordinates.
  OffsetRect(&client, -window.left, -window.top);
  *Bar = Vertical ? RECT{client.right, client.top, client.right + GetSystemMetrics(SM_CXVSCROLL), client.bottom}
                  : RECT{client.left, client.bottom, client.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
  return true;
}

void PaintWindowBars(HWND Window, HDC WindowDc) {
  RECT vertical, horizontal;
  const bool v = WindowBarRect(Window, true, &vertical), h = WindowBarRect(Window, false, &horizontal);
  const bool enabled = IsWindowEnabled(Window);
  if (v) DrawScrollBar(WindowDc, vertical, true, BarInfo(Window, true), enabled);
  if (h) DrawScrollBar(WindowDc, horizontal, false, BarInfo(Window, false), enabled);
  if (v && h) {
    // Where both bars show, the square between their ends belongs to neither and is filled here.
    RECT corner = {vertical.left, horizontal.top, vertical.right, horizontal.bottom};
    FillRect(WindowDc, &corner, GetSysColorBrush(COLOR_BTNFACE));
  }
}

void ClickWindowBar(HWND Window, LRESULT Hit, POINT Screen) {
  const bool vertical = Hit == HTVSCROLL;
  RECT bar;
  if (!WindowBarRect(Window, vertical, &bar)) return;
  const RECT window = ScreenRectOf(Window, false);
  // The bar is in window coordinates and the click on the screen: with the window's top at 100,
  // the bar's at 20 and a click at 150, the offset is 30.
  const int offset = vertical ? Screen.y - window.top - bar.top : Screen.x - window.left - bar.left;
  const WPARAM request = RequestAt(LayoutOfBar(bar, vertical, BarInfo(Window, vertical)), offset);
  if (request == SB_ENDSCROLL) return;  // the thumb is not dragged
  const UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
  // Nothing here moves the position; the window has to do that in its handler, for instance with
  // SetScrollInfo.
  SendMessageA(Window, message, request, 0);
  SendMessageA(Window, message, SB_ENDSCROLL, 0);
}

void DropWindowBars(HWND Window) {
  UiState& state = Ui();
  std::lock_guard<std::mutex> g(state.Lock);
  state.Bars.erase(Window);
}

}  // namespace ui

WINUSERAPI int SetScrollInfo(HWND hwnd, int nBar, const SCROLLINFO* lpsi, BOOL redraw) {
  if (nBar == SB_CTL) return static_cast<int>(SendMessageA(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(lpsi)));
  if ((nBar != SB_VERT && nBar != SB_HORZ) || !lpsi || !IsWindow(hwnd)) return 0;
  int position = 0;
  {
    ui::UiState& state = ui::Ui();
    std::lock_guard<std::mutex> g(state.Lock);
    ui::WindowBars& bars = state.Bars[hwnd];
    SCROLLINFO& info = nBar == SB_VERT ? bars.Vertical : bars.Horizontal;
    ui::TakeScrollInfo(info, *lpsi);
    // Read after clamping, so the caller learns the position really kept: 95 in a range of 0 to 99
    // with page 10 returns 90.
    position = info.nPos;
  }
  if (redraw) {
    // The region is empty rather than null because null would mark the whole client area.
    HRGN nothing = CreateRectRgn(0, 0, 0, 0);
    ui::InvalidateWindow(hwnd, nothing, false, true);  // the frame, where the bars are
    DeleteObject(nothing);
  }
  return position;
}

WINUSERAPI BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi) {
  if (nBar == SB_CTL) return static_cast<BOOL>(SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(lpsi)));
  if ((nBar != SB_VERT && nBar != SB_HORZ) || !lpsi || !IsWindow(hwnd)) return FALSE;
  ui::GiveScrollInfo(ui::BarInfo(hwnd, nBar == SB_VERT), lpsi);
  return TRUE;
}
