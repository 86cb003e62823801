// Bitmaps, icons and animation clips from a module's resources (win32/resource_api.h), made
// with the drawing library. Our bitmap and icon resources hold PNG images; an icon's see-through
// pixels are those the PNG's alpha marks (below half).
#pragma once
#include <gdi/gdi_types.h>
#include <win32/resource_api.h>

#if defined(IMAGE_RESOURCES_BUILD)
#define IMAGE_RESOURCESAPI extern "C" __attribute__((visibility("default")))
#else
#define IMAGE_RESOURCESAPI extern "C"
#endif

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000

// A 32-bit top-down DIB section; the caller deletes it. Null with ERROR_RESOURCE_*_NOT_FOUND
// when there is no such bitmap, ERROR_BAD_FORMAT when it is not a readable PNG.
IMAGE_RESOURCESAPI HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);
// An icon of the module at its own size, loaded once and shared (DestroyIcon leaves it); with a
// null module the system's IDI_* icons.
IMAGE_RESOURCESAPI HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
// IMAGE_BITMAP or IMAGE_ICON, drawn at cx x cy (nearest pixel) when they are not 0; an icon with
// LR_DEFAULTSIZE and no size is 32 x 32, with LR_SHARED shared as LoadIconA's (bitmaps are the
// caller's either way). LR_LOADFROMFILE is not served.
IMAGE_RESOURCESAPI HANDLE LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);

// An animation clip: the strip of frames side by side in one bitmap (the caller deletes it).
struct ANIMATIONSTRIP {
  HBITMAP hbmFrames;
  int cFrames;
  int cxFrame;
  int cyFrame;
  UINT msFrameDelay;
};
// FALSE with the resource's error, or ERROR_BAD_FORMAT for a damaged clip.
IMAGE_RESOURCESAPI BOOL LoadAnimationStripA(HINSTANCE hInstance, LPCSTR lpName, ANIMATIONSTRIP* pStrip);
