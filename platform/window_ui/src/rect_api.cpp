// Rectangle arithmetic.
#include "window_ui/rect_api.h"

#include <algorithm>

// Sets, moves, tests and intersects rectangles whose right and bottom edges lie just outside them.
// A null pointer makes each call return FALSE, except that IsRectEmpty counts it as empty.
WINUSERAPI BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
  if (!lprc) return FALSE;
  *lprc = {xLeft, yTop, xRight, yBottom};
  return TRUE;
}

WINUSERAPI BOOL InflateRect(LPRECT lprc, int dx, int dy) {
  return lprc && SetRect(lprc, lprc->left - dx, lprc->top - dy, lprc->right + dx, lprc->bottom + dy);
}

WINUSERAPI BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
  return lprc && SetRect(lprc, lprc->left + dx, lprc->top + dy, lprc->right + dx, lprc->bottom + dy);
}

WINUSERAPI BOOL PtInRect(const RECT* lprc, POINT pt) {
  return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

WINUSERAPI BOOL IsRectEmpty(const RECT* lprc) { return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top; }

WINUSERAPI BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2) {
  if (!lprcDst || !lprcSrc1 || !lprcSrc2) return FALSE;
  RECT r = {std::max(lprcSrc1->left, lprcSrc2->left), std::max(lprcSrc1->top, lprcSrc2->top),
            std::min(lprcSrc1->right, lprcSrc2->right), std::min(lprcSrc1->bottom, lprcSrc2->bottom)};
  // Sources that only touch have no area in common: spans 0 to 10 and 10 to 20 give left 10 and
  // right 10, so the result becomes all zeros and the call returns FALSE.
  if (IsRectEmpty(&r)) r = {0, 0, 0, 0};
  *lprcDst = r;
  return !IsRectEmpty(&r);
}
