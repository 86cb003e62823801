// Icons and cursors made from bitmaps, copied, drawn and destroyed.
#include "gdi/icon_api.h"
#include "gdi/surface_api.h"
#include "handle_table.h"
#include "icons.h"
#include "raster.h"

using namespace gdi;

namespace gdi {
namespace {

// Steps of 4 from here always leave remainder 3, while the object handles in objects.cpp start at
// a multiple of 4, so an icon handle never equals an object handle.
constexpr uintptr_t kFirstIcon = 0x30003;

// Allocated once and never freed, so icon handles can still be looked up by static destructors
// that run at exit.
HandleTable<Icon>& Table() {
  static auto* table = new HandleTable<Icon>(kFirstIcon);
  return *table;
}

// A copy of part of a bitmap's pixels, monochrome or colour as asked.
std::shared_ptr<Bitmap> CopyPart(const Surface& from, int top, int height, bool monochrome) {
  // The result owns new pixels, so it does not depend on the source bitmap afterwards. Rows top to
  // top + height - 1 are read, and callers pass ranges inside the source.
  auto copy = std::make_shared<Bitmap>(from.Width(), height, monochrome);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < from.Width(); ++x) copy->surface.Put(x, y, from.Get(x, top + y));
  return copy;
}

}  // namespace

HICON AddIcon(std::shared_ptr<Icon> icon) { return reinterpret_cast<HICON>(Table().Add(std::move(icon))); }

std::shared_ptr<Icon> FindIcon(HICON handle) { return Table().Find(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace gdi

// Both bitmaps are copied, so the caller keeps its own and may delete them once the call returns.
HICON CreateIconIndirect(ICONINFO* piconinfo) {
  if (!piconinfo) return nullptr;
  Guard guard(Lock());
  auto mask = FindBitmap(piconinfo->hbmMask);
  auto color = piconinfo->hbmColor ? FindBitmap(piconinfo->hbmColor) : nullptr;
  // A colour handle that is given but not found fails the call; falling through would read the
  // mask as a double-height monochrome icon.
  if (!mask || (piconinfo->hbmColor && !color)) return nullptr;
  const Surface& maskPixels = mask->surface;
  auto icon = std::make_shared<Icon>();
  icon->isIcon = piconinfo->fIcon != FALSE;
  icon->hotspot = POINT{LONG(piconinfo->xHotspot), LONG(piconinfo->yHotspot)};
  if (color) {
    // DrawIconEx works out one source position from the mask's size and uses it for both bitmaps,
    // so their sizes must agree.
    if (color->surface.Width() != maskPixels.Width() || color->surface.Height() != maskPixels.Height()) return nullptr;
    icon->mask = CopyPart(maskPixels, 0, maskPixels.Height(), true);
    icon->color = CopyPart(color->surface, 0, color->surface.Height(), false);
  } else {
    // A monochrome icon: the AND half above the XOR half.
    if (maskPixels.Height() < 2 || maskPixels.Height() % 2) return nullptr;
    // A 32 x 64 mask gives half = 32: rows 0 to 31 become the mask and rows 32 to 63 the colour.
    int half = maskPixels.Height() / 2;
    icon->mask = CopyPart(maskPixels, 0, half, true);
    icon->color = CopyPart(maskPixels, half, half, false);
  }
  // The caller's hotspot counts for cursors only. An icon gets its centre, (16, 16) for 32 x 32.
  if (icon->isIcon) icon->hotspot = POINT{icon->mask->surface.Width() / 2, icon->mask->surface.Height() / 2};
  return AddIcon(std::move(icon));
}

HICON CopyIcon(HICON hIcon) {
  Guard guard(Lock());
  auto icon = FindIcon(hIcon);
  if (!icon) return nullptr;
  // Copies the Icon but not its pixels: both share the mask and colour bitmaps, so a change to
  // those would show in both.
  auto copy = std::make_shared<Icon>(*icon);
  // Without this, a copy of a shared icon could not be removed by DestroyIcon.
  copy->system = false;
  return AddIcon(std::move(copy));
}

BOOL DestroyIcon(HICON hIcon) {
  Guard guard(Lock());
  auto icon = FindIcon(hIcon);
  if (!icon) return FALSE;
  // A shared icon stays in the table and its handle keeps working, yet the caller is still told
  // TRUE.
  if (!icon->system) Table().Remove(reinterpret_cast<uintptr_t>(hIcon));
  return TRUE;
}

BOOL GdiShareIcon(HICON hIcon) {
  Guard guard(Lock());
  auto icon = FindIcon(hIcon);
  if (!icon) return FALSE;
  icon->system = true;
  return TRUE;
}

BOOL DestroyCursor(HCURSOR hCursor) { return DestroyIcon(hCursor); }

// Hands out fresh copies as new objects, which the caller must pass to DeleteObject. An icon made
// from a double-height mask comes back as two bitmaps of single height.
BOOL GetIconInfo(HICON hIcon, ICONINFO* piconinfo) {
  if (!piconinfo) return FALSE;
  Guard guard(Lock());
  auto icon = FindIcon(hIcon);
  if (!icon) return FALSE;
  const Surface& mask = icon->mask->surface;
  piconinfo->fIcon = icon->isIcon;
  piconinfo->xHotspot = DWORD(icon->hotspot.x);
  piconinfo->yHotspot = DWORD(icon->hotspot.y);
  piconinfo->hbmMask = AddObject(CopyPart(mask, 0, mask.Height(), true));
  piconinfo->hbmColor = AddObject(CopyPart(icon->color->surface, 0, mask.Height(), false));
  return TRUE;
}

BOOL DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT, HBRUSH, UINT diFlags) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  auto icon = FindIcon(hIcon);
  if (!dc || !icon || cxWidth < 0 || cyWidth < 0 || !(diFlags & DI_NORMAL)) return FALSE;
  Painter painter(*dc);
  if (!painter.Ready()) return FALSE;
  const Surface& mask = icon->mask->surface;
  const Surface& color = icon->color->surface;
  // A zero size means the mask's own size, which DrawIcon relies on. Width and height are
  // therefore the divisors below, not the raw arguments.
  int width = cxWidth ? cxWidth : mask.Width(), height = cyWidth ? cyWidth : mask.Height();
  POINT origin = painter.ToSurface(xLeft, yTop);
  Region area(origin.x, origin.y, origin.x + width, origin.y + height);
  // After this cut the loops visit only pixels that lie in the icon's rectangle and may be drawn,
  // so they need no bounds checks.
  area.Intersect(painter.Clip());
  Surface& target = painter.Target();
  for (const pixman_box32_t& box : area.Boxes())
    for (int y = box.y1; y < box.y2; ++y) {
      // Nearest source row: a 32-row mask drawn 16 high takes row 5 * 32 / 16 = 10 for the sixth
      // row. The product is 64-bit so that large sizes do not overflow.
      int iy = int(int64_t(y - origin.y) * mask.Height() / height);
      for (int x = box.x1; x < box.x2; ++x) {
        int ix = int(int64_t(x - origin.x) * mask.Width() / width);
        uint32_t pixel = target.Get(x, y);
        // The mask goes first: white keeps the target and black clears it, so the exclusive or
        // then leaves, inverts or replaces it. With DI_IMAGE alone the colour simply overwrites
        // the target.
        if (diFlags & DI_MASK) pixel &= mask.Get(ix, iy);
        if (diFlags & DI_IMAGE) pixel = (diFlags & DI_MASK) ? pixel ^ color.Get(ix, iy) : color.Get(ix, iy);
        target.Put(x, y, pixel);
      }
    }
  return TRUE;
}

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon) { return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL); }
