// The frame and caption around a window's client area, as its styles ask for them, and the
// client coordinates derived from them. The drawing layer paints the frame these sizes give.
#include "window_metrics.h"
#include "window_state.h"
#include "win32/error_codes.h"

namespace win32 {

RECT FrameInsets(DWORD Style, DWORD ExStyle) {
  int edge = 0;
  if (Style & WS_THICKFRAME)
    edge = kSizingFrame;
  else if ((Style & WS_DLGFRAME) || (ExStyle & WS_EX_DLGMODALFRAME))
    edge = kDialogFrame;
  else if (Style & WS_BORDER)
    edge = kBorder;
  if (ExStyle & WS_EX_CLIENTEDGE) edge += kEdge;
  if (ExStyle & WS_EX_STATICEDGE) edge += kBorder;
  const int caption = (Style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
  // A window's own scroll bars lie inside its frame, beside the client area.
  const int vertical = (Style & WS_VSCROLL) ? kScrollBar : 0, horizontal = (Style & WS_HSCROLL) ? kScrollBar : 0;
  return {edge, edge + caption, edge + vertical, edge + horizontal};
}

POINT ClientOriginLocked(WindowState& State, HWND Window) {
  const WindowRecord* record = Window ? RecordLocked(State, Window) : nullptr;
  if (!record) return {0, 0};
  const RECT inset = FrameInsets(record->Style, record->ExStyle);
  return {record->Rect.left + inset.left, record->Rect.top + inset.top};
}

}  // namespace win32

WINBASEAPI BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL, DWORD dwExStyle) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT inset = win32::FrameInsets(dwStyle, dwExStyle);
  *lpRect = {lpRect->left - inset.left, lpRect->top - inset.top, lpRect->right + inset.right,
             lpRect->bottom + inset.bottom};
  return TRUE;
}

WINBASEAPI int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
  win32::WindowState& state = win32::Windowing();
  std::lock_guard<std::mutex> g(state.Lock);
  if ((hWndFrom && !win32::RecordLocked(state, hWndFrom)) || (hWndTo && !win32::RecordLocked(state, hWndTo)))
    return 0;
  const POINT from = win32::ClientOriginLocked(state, hWndFrom), to = win32::ClientOriginLocked(state, hWndTo);
  const LONG dx = from.x - to.x, dy = from.y - to.y;
  for (UINT i = 0; lpPoints && i < cPoints; ++i) {
    lpPoints[i].x += dx;
    lpPoints[i].y += dy;
  }
  // The shift packed as the classic call answers it: x in the low word, y in the high word.
  return static_cast<int>((uint32_t(uint16_t(dy)) << 16) | uint16_t(dx));
}

WINBASEAPI BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  if (!lpPoint || !IsWindow(hWnd)) return FALSE;
  MapWindowPoints(hWnd, nullptr, lpPoint, 1);
  return TRUE;
}

WINBASEAPI BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  if (!lpPoint || !IsWindow(hWnd)) return FALSE;
  MapWindowPoints(nullptr, hWnd, lpPoint, 1);
  return TRUE;
}
