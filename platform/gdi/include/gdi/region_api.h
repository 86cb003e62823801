// Regions: sets of pixels held as bands of rectangles, and a DC's clip region.
#pragma once
#include "gdi/gdi_types.h"

WINGDIAPI HRGN CreateRectRgn(int x1, int y1, int x2, int y2);
WINGDIAPI HRGN CreateRectRgnIndirect(const RECT* lprect);
// The pixels an Ellipse with the same rectangle fills.
WINGDIAPI HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2);
WINGDIAPI HRGN CreateEllipticRgnIndirect(const RECT* lprect);
WINGDIAPI HRGN CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode);
// From RDH_RECTANGLES data; nCount is the size of lpData in bytes. lpx (a transform) must be null.
WINGDIAPI HRGN ExtCreateRegion(const void* lpx, DWORD nCount, const RGNDATA* lpData);
// The size needed with lpRgnData null or too small (nothing written then), else the size written.
WINGDIAPI DWORD GetRegionData(HRGN hrgn, DWORD nCount, RGNDATA* lpRgnData);
// hrgnDst must exist; it may be one of the sources. Answers the result's type or ERROR.
WINGDIAPI int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
WINGDIAPI int OffsetRgn(HRGN hrgn, int x, int y);
WINGDIAPI BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom);
WINGDIAPI int GetRgnBox(HRGN hrgn, LPRECT lprc);
WINGDIAPI BOOL PtInRegion(HRGN hrgn, int x, int y);
WINGDIAPI BOOL RectInRegion(HRGN hrgn, const RECT* lprect);
WINGDIAPI BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2);

// The DC's own clip region, in device units (a copy of hrgn; null removes it).
WINGDIAPI int SelectClipRgn(HDC hdc, HRGN hrgn);
// 1 when the DC has a clip region (copied into hrgn), 0 when it has none, -1 on error.
WINGDIAPI int GetClipRgn(HDC hdc, HRGN hrgn);
WINGDIAPI int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
WINGDIAPI int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
// The smallest rectangle around what can be drawn, in logical units.
WINGDIAPI int GetClipBox(HDC hdc, LPRECT lprect);
