// The drawing library's own calls, for the window layer, presenters, resources and tests: DCs
// over a surface someone else owns, the system's icons and cursors, and bitmaps as PNG files.
#pragma once
#include "gdi/gdi_types.h"

// A DC that draws into hbmSurface (a colour bitmap, typically a window's or the desktop's),
// with its device origin at (xOrigin, yOrigin) of the surface and nothing drawn outside
// hrgnVisible (surface coordinates; copied; null: the whole surface). The bitmap stays
// selectable elsewhere; deleting it while such a DC lives is refused. DeleteDC ends the DC.
WINGDIAPI HDC GdiCreateSurfaceDC(HBITMAP hbmSurface, int xOrigin, int yOrigin, HRGN hrgnVisible);
// Moves such a DC's origin and replaces its visible region (as a window moves or is uncovered).
WINGDIAPI BOOL GdiSetSurfaceDCPlacement(HDC hdc, int xOrigin, int yOrigin, HRGN hrgnVisible);

// The system's own icons (IDI_*, 32 x 32) and cursors (IDC_*): shared, never destroyed. Null for
// an id it does not have.
WINGDIAPI HICON GdiSystemIcon(LPCSTR id);
WINGDIAPI HCURSOR GdiSystemCursor(LPCSTR id);
// Makes an icon shared, as icons loaded from resources are: DestroyIcon leaves it alive.
WINGDIAPI BOOL GdiShareIcon(HICON hIcon);

// The icon drawn at Side x Side pixels (0xAARRGGBB, rows top down, where the icon is not drawn
// alpha 0) into Pixels, for those who carry an icon's picture elsewhere (the notification area).
WINGDIAPI BOOL GdiIconPicture(HICON hIcon, int Side, DWORD* Pixels);

// A PNG file or image in memory as a 32-bit top-down DIB section whose unused byte holds the
// image's alpha. Null for anything that is not a readable PNG (or is larger than the library
// makes bitmaps).
WINGDIAPI HBITMAP GdiLoadPng(LPCSTR path);
WINGDIAPI HBITMAP GdiLoadPngFromMemory(const void* data, DWORD size);
// The bitmap's pixels as an RGB PNG file (monochrome as black and white).
WINGDIAPI BOOL GdiWritePng(HBITMAP hbm, LPCSTR path);
