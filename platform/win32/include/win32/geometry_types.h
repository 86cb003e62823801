// Points, sizes and rectangles, as the window calls and the drawing library share them.
// A rectangle holds its left and top edges and stops short of its right and bottom ones.
#pragma once
#include "win32/base_types.h"

struct POINT {
  LONG x, y;
};
typedef POINT* LPPOINT;

struct SIZE {
  LONG cx, cy;
};
typedef SIZE* LPSIZE;

struct RECT {
  LONG left, top, right, bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
