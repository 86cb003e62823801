// DCs over a surface the window layer owns.
#include "gdi/surface_api.h"
#include "dc.h"

using namespace gdi;

namespace {

// The visible region asked for: none (the whole surface), a copy of a region, or a failure.
bool VisibleOf(HRGN hrgn, std::optional<Region>& visible) {
  visible.reset();
  if (!hrgn) return true;
  auto region = FindRegion(hrgn);
  if (!region) return false;
  visible = region->region;
  return true;
}

}  // namespace

HDC GdiCreateSurfaceDC(HBITMAP hbmSurface, int xOrigin, int yOrigin, HRGN hrgnVisible) {
  Guard guard(Lock());
  auto bitmap = FindBitmap(hbmSurface);
  std::optional<Region> visible;
  if (!bitmap || bitmap->surface.Monochrome() || !VisibleOf(hrgnVisible, visible)) return nullptr;
  return NewSurfaceDC(std::move(bitmap), POINT{xOrigin, yOrigin}, std::move(visible));
}

BOOL GdiSetSurfaceDCPlacement(HDC hdc, int xOrigin, int yOrigin, HRGN hrgnVisible) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  std::optional<Region> visible;
  if (!dc || dc->memory || !VisibleOf(hrgnVisible, visible)) return FALSE;
  dc->origin = POINT{xOrigin, yOrigin};
  dc->visible = std::move(visible);
  return TRUE;
}
