// Lines and shapes: outlines with the DC's pen, insides with its brush, mixed by its ROP2. A
// shape's rectangle holds its left and top edges and stops short of the right and bottom ones.
#pragma once
#include "gdi/gdi_types.h"

WINGDIAPI BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
// From the current position up to, not including, (x, y), which becomes the current position.
WINGDIAPI BOOL LineTo(HDC hdc, int x, int y);
WINGDIAPI BOOL Polyline(HDC hdc, const POINT* apt, int cpt);
WINGDIAPI BOOL Polygon(HDC hdc, const POINT* apt, int cpt);
WINGDIAPI BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
WINGDIAPI BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
// The part of the ellipse from the radial through (xr1, yr1) counterclockwise to the radial
// through (xr2, yr2); the same point twice takes the whole ellipse.
WINGDIAPI BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xr1, int yr1, int xr2, int yr2);
WINGDIAPI BOOL Arc(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

// The window calls that fill with a brush; the DC's pen and brush stay as they are.
WINGDIAPI int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
WINGDIAPI int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
WINGDIAPI BOOL InvertRect(HDC hDC, const RECT* lprc);
WINGDIAPI BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr);
WINGDIAPI BOOL PaintRgn(HDC hdc, HRGN hrgn);
WINGDIAPI BOOL FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h);
