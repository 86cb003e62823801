// An icon's picture as plain pixels.
#include <cstring>

#include "gdi/bitmap_api.h"
#include "gdi/dc_api.h"
#include "gdi/icon_api.h"
#include "gdi/surface_api.h"

namespace {

constexpr DWORD kOpaque = 0xFF000000u;
constexpr DWORD kMarker = 0x00FF00FFu;  // a colour no icon of ours leaves where it draws nothing

}  // namespace

WINGDIAPI BOOL GdiIconPicture(HICON hIcon, int Side, DWORD* Pixels) {
  if (!hIcon || !Pixels || Side <= 0) return FALSE;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = Side;
  info.bmiHeader.biHeight = -Side;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!surface || !bits) return FALSE;
  auto* pixels = static_cast<DWORD*>(bits);
  // Pixels the icon leaves alone keep this value, which is how the loop after the drawing tells
  // them apart.
  for (int i = 0; i < Side * Side; ++i) pixels[i] = kMarker;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, surface);
  const BOOL drawn = DrawIconEx(dc, 0, 0, hIcon, Side, Side, 0, nullptr, DI_NORMAL);
  // The bitmap has to leave the DC first, as DeleteObject refuses one that is in use.
  SelectObject(dc, old);
  DeleteDC(dc);
  for (int i = 0; i < Side * Side; ++i) {
    // The top byte is ignored in the comparison. 0x00123456 becomes 0xFF123456, an untouched
    // marker becomes 0; if the drawing was refused, all of Pixels is 0 and the result FALSE.
    const DWORD colour = pixels[i] & ~kOpaque;
    Pixels[i] = colour == kMarker ? 0 : colour | kOpaque;
  }
  DeleteObject(surface);
  return drawn;
}
