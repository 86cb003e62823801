// Draws a bitmap with one colour left out, so that what lies under it shows through.
#pragma once
#include <windows.h>
#include <wingdi.h>

namespace ui {

// Draws Bitmap with its top-left corner at (X, Y) of Target, leaving the pixels of the colour
// Key as Target had them. The bitmap is left as it was.
void DrawTransparentBitmap(HDC Target, HBITMAP Bitmap, short X, short Y, COLORREF Key);

}  // namespace ui
