// The frame a window's styles ask for, drawn in the classic look into the window's DC.
#include "non_client.h"

#include "window_scroll_bars.h"

namespace ui {
namespace {

// Draws a window's frame in window coordinates and tells which part of it a point of the screen
// falls on. Painting and hit testing take the caption and the close box from the same two
// rectangle helpers, so what is drawn and what can be clicked agree. The helpers work from the
// window's current styles and screen rectangles at each call, and an empty rectangle stands for a
// part the window lacks.
constexpr int kCloseBoxWidth = 16, kCloseBoxHeight = 14, kCaptionTextIndent = 4;

// The caption's rectangle in window coordinates; empty when the window has none.
RECT CaptionRect(HWND Window) {
  const DWORD style = GetWindowLongA(Window, GWL_STYLE);
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so both must be set; a window with
  // only a border has no caption.
  if ((style & WS_CAPTION) != WS_CAPTION) return {0, 0, 0, 0};
  RECT window = ScreenRectOf(Window, false), client = ScreenRectOf(Window, true);
  OffsetRect(&client, -window.left, -window.top);
  // A client area at (3, 22) in a window 200 wide gives the caption {3, 3, 197, 21}; row 21 is
  // left for the line PaintFrame draws beneath it.
  const int edge = client.left;  // the frame's width on each side
  return {edge, edge, window.right - window.left - edge, client.top - 1};
}

RECT CloseBoxRect(HWND Window) {
  const RECT caption = CaptionRect(Window);
  if (IsRectEmpty(&caption) || !(GetWindowLongA(Window, GWL_STYLE) & WS_SYSMENU)) return {0, 0, 0, 0};
  // A caption from 3 to 21 is 18 high, so the 14 high box starts at 3 + 4 / 2 = 5 and ends at 19.
  const int top = caption.top + (caption.bottom - caption.top - kCloseBoxHeight) / 2;
  return {caption.right - 2 - kCloseBoxWidth, top, caption.right - 2, top + kCloseBoxHeight};
}

void DrawCloseBox(HDC Dc, RECT Box) {
  FillRect(Dc, &Box, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(Dc, &Box, EDGE_RAISED, BF_RECT);
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old = SelectObject(Dc, pen);
  const int cx = (Box.left + Box.right) / 2 - 1, cy = (Box.top + Box.bottom) / 2 - 1, half = 3;
  // Each diagonal is drawn twice, one pixel apart, to make it two pixels wide. LineTo leaves out
  // its end point, hence the extra 1 in the targets.
  for (int shift : {0, 1}) {
    MoveToEx(Dc, cx - half + shift, cy - half, nullptr);
    LineTo(Dc, cx + half + 1 + shift, cy + half + 1);
    MoveToEx(Dc, cx + half + shift, cy - half, nullptr);
    LineTo(Dc, cx - half - 1 + shift, cy + half + 1);
  }
  // The pen must be out of the DC before it is deleted.
  SelectObject(Dc, old);
  DeleteObject(pen);
}

HFONT CaptionFont() {
  // Made at the first call and kept for later ones, so callers must not delete it.
  static HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  return font;
}

}  // namespace

void PaintFrame(HWND Window) {
  HDC dc = WindowDC(Window, false, nullptr);
  if (!dc) return;
  const DWORD style = GetWindowLongA(Window, GWL_STYLE), exStyle = GetWindowLongA(Window, GWL_EXSTYLE);
  RECT r = ScreenRectOf(Window, false);
  OffsetRect(&r, -r.left, -r.top);
  if ((style & (WS_THICKFRAME | WS_DLGFRAME)) || (exStyle & WS_EX_DLGMODALFRAME)) {
    const int width = (style & WS_THICKFRAME) ? GetSystemMetrics(SM_CXFRAME) : GetSystemMetrics(SM_CXDLGFRAME);
    RECT inner = r;
    DrawEdge(dc, &inner, EDGE_RAISED, BF_RECT | BF_ADJUST);
    // The raised edge has already taken two pixels, so a frame 4 wide gets two more rings here,
    // for i = 2 and 3.
    for (int i = 2; i < width; ++i) {
      FrameRect(dc, &inner, GetSysColorBrush(COLOR_BTNFACE));
      InflateRect(&inner, -1, -1);
    }
    r = inner;
  } else if (style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  // Each edge shrinks r through BF_ADJUST, so the edges nest inward in the order they are drawn.
  if (exStyle & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  if (exStyle & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  PaintWindowBars(Window, dc);

  RECT caption = CaptionRect(Window);
  if (!IsRectEmpty(&caption)) {
    const bool active = GetActiveWindow() == Window || GetForegroundWindow() == Window;
    FillRect(dc, &caption, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    // The line between caption and client area.
    RECT line = {caption.left, caption.bottom, caption.right, caption.bottom + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNFACE));
    char title[256] = "";
    GetWindowTextA(Window, title, sizeof title);
    RECT text = caption;
    text.left += kCaptionTextIndent;
    const RECT box = CloseBoxRect(Window);
    if (!IsRectEmpty(&box)) text.right = box.left - 2;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    HGDIOBJ old = SelectObject(dc, CaptionFont());
    DrawTextA(dc, title, -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    if (!IsRectEmpty(&box)) DrawCloseBox(dc, box);
  }
  DeleteDC(dc);
}

LRESULT HitTest(HWND Window, POINT Screen) {
  const RECT window = ScreenRectOf(Window, false), client = ScreenRectOf(Window, true);
  if (!PtInRect(&window, Screen)) return HTNOWHERE;
  if (PtInRect(&client, Screen)) return HTCLIENT;
  const POINT local = {Screen.x - window.left, Screen.y - window.top};
  // From here on the tests use window coordinates. The close box lies inside the caption and must
  // be tested before it, and an empty rectangle holds no point, so a window without these parts
  // falls through to HTBORDER.
  const RECT box = CloseBoxRect(Window), caption = CaptionRect(Window);
  RECT bar;
  if (WindowBarRect(Window, true, &bar) && PtInRect(&bar, local)) return HTVSCROLL;
  if (WindowBarRect(Window, false, &bar) && PtInRect(&bar, local)) return HTHSCROLL;
  if (PtInRect(&box, local)) return HTCLOSE;
  if (PtInRect(&caption, local)) return HTCAPTION;
  return HTBORDER;
}

}  // namespace ui
