// Rectangle arithmetic.
#pragma once
#include "window_ui/api.h"

WINUSERAPI BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
// Negative amounts shrink the rectangle: -3, -3 moves each side inward by 3, so it loses 6 in
// width and in height.
WINUSERAPI BOOL InflateRect(LPRECT lprc, int dx, int dy);
WINUSERAPI BOOL OffsetRect(LPRECT lprc, int dx, int dy);
// Right and bottom edges are outside.
WINUSERAPI BOOL PtInRect(const RECT* lprc, POINT pt);
WINUSERAPI BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
WINUSERAPI BOOL IsRectEmpty(const RECT* lprc);
