// The classic look's pieces: system colour brushes, raised and sunken edges, the focus rectangle.
#include <array>
#include <mutex>

#include "window_ui/paint_api.h"
#include "window_ui/rect_api.h"

namespace {

constexpr int kColours = COLOR_BTNHIGHLIGHT + 1;

void Line(HDC Dc, int X1, int Y1, int X2, int Y2, COLORREF Colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, Colour);
  HGDIOBJ old = SelectObject(Dc, pen);
  MoveToEx(Dc, X1, Y1, nullptr);
  LineTo(Dc, X2, Y2);
  SelectObject(Dc, old);
  DeleteObject(pen);
}

// One ring of an edge: the top-left lines in one colour, the bottom-right in another.
void Ring(HDC Dc, const RECT& R, COLORREF TopLeft, COLORREF BottomRight, UINT Sides) {
  if (Sides & BF_TOP) Line(Dc, R.left, R.top, R.right - 1, R.top, TopLeft);
  if (Sides & BF_LEFT) Line(Dc, R.left, R.top, R.left, R.bottom - 1, TopLeft);
  if (Sides & BF_BOTTOM) Line(Dc, R.left, R.bottom - 1, R.right, R.bottom - 1, BottomRight);
  if (Sides & BF_RIGHT) Line(Dc, R.right - 1, R.top, R.right - 1, R.bottom, BottomRight);
}

}  // namespace

WINUSERAPI HBRUSH GetSysColorBrush(int nIndex) {
  static std::mutex lock;
  static std::array<HBRUSH, kColours> brushes = {};
  if (nIndex < 0 || nIndex >= kColours) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  if (!brushes[nIndex]) brushes[nIndex] = CreateSolidBrush(GetSysColor(nIndex));
  return brushes[nIndex];
}

WINUSERAPI BOOL DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags) {
  if (!hdc || !qrc) return FALSE;
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), face = GetSysColor(COLOR_BTNFACE),
                 shadow = GetSysColor(COLOR_BTNSHADOW), dark = RGB(64, 64, 64);
  RECT r = *qrc;
  // The outer ring, then the inner one.
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
    if (edge & BDR_RAISEDOUTER)
      Ring(hdc, r, face, dark, grfFlags);
    else
      Ring(hdc, r, shadow, light, grfFlags);
    InflateRect(&r, -1, -1);
  }
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    if (edge & BDR_RAISEDINNER)
      Ring(hdc, r, light, shadow, grfFlags);
    else
      Ring(hdc, r, dark, face, grfFlags);
    InflateRect(&r, -1, -1);
  }
  if (grfFlags & BF_ADJUST) *qrc = r;
  return TRUE;
}

WINUSERAPI BOOL DrawFocusRect(HDC hDC, const RECT* lprc) {
  if (!hDC || !lprc) return FALSE;
  // Every other pixel inverted, so drawing it twice takes it away.
  for (int x = lprc->left; x < lprc->right; x += 2) {
    for (int y : {int(lprc->top), int(lprc->bottom - 1)}) SetPixel(hDC, x, y, GetPixel(hDC, x, y) ^ 0xFFFFFF);
  }
  for (int y = lprc->top + 2; y < lprc->bottom - 1; y += 2) {
    for (int x : {int(lprc->left), int(lprc->right - 1)}) SetPixel(hDC, x, y, GetPixel(hDC, x, y) ^ 0xFFFFFF);
  }
  return TRUE;
}
