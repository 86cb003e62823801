// A window's shape cut out of its skin bitmap: the pixels that are not the key colour (or those
// that are) as a region.
#pragma once
#include <windows.h>
#include <wingdi.h>

namespace ui {

// With Opaque set the region holds every pixel whose red, green and blue differ from Key, else
// every pixel equal to it; with AddLabelArea the small form's label (93, 36)-(165, 63) is added.
// Null for no bitmap (or when no memory context can be had). The caller owns the region.
HRGN BitmapRegion(HBITMAP Bitmap, COLORREF Key, BOOL Opaque, BOOL AddLabelArea);

}  // namespace ui
