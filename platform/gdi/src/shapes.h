// Scan conversion: the pixels of ellipses, polygons, sectors and lines, as regions in surface
// coordinates. A pixel belongs to a shape when its centre lies inside.
#pragma once
#include <vector>
#include "region.h"

namespace gdi {

// Work is bounded by `bounds` (the pixels that can be drawn): rows outside it are left out and
// runs are cut a margin beyond it, so that a huge shape from a bad caller costs no more than
// the surface.

// The ellipse inscribed in the rectangle's pixels.
Region EllipseRegion(RECT rect, const RECT& bounds);
// Vertices at pixel corners; mode: ALTERNATE or WINDING.
Region PolygonRegion(const std::vector<POINT>& points, int mode, const RECT& bounds);
// The sector of the ellipse in the rectangle from the radial through `from` counterclockwise
// (as seen on the screen) to the radial through `to`; the same direction twice: all of it.
Region SectorRegion(RECT rect, POINT from, POINT to, const RECT& bounds);
// A line's pixels from `from` up to, not including, `to`, each a square of `width` pixels.
void AddLinePixels(std::vector<pixman_box32_t>& boxes, POINT from, POINT to, int width, const RECT& bounds);
// The region's pixels less than `width` pixels (across) or `height` pixels (down) from its
// outside.
Region Border(const Region& shape, int width, int height);
// Left above right and top above bottom.
RECT Ordered(RECT rect);

}  // namespace gdi
