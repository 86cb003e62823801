// Lines and shapes drawn with the DC's pen and brush, and the brush fills of the window calls.
#include "gdi/shape_api.h"
#include "gdi/blit_api.h"
#include "raster.h"
#include "shapes.h"

using namespace gdi;

namespace {

// The clip box limits scan conversion, so rows that cannot be drawn cost nothing.
RECT BoundsOf(const Painter& painter) { return painter.Clip().Box(); }

// Ordering comes after mapping, so callers may pass corners in either order: left 10 and right 4
// with no offset give 4 to 10.
RECT SurfaceRect(const Painter& painter, int left, int top, int right, int bottom) {
  POINT a = painter.ToSurface(left, top), b = painter.ToSurface(right, bottom);
  return Ordered(RECT{a.x, a.y, b.x, b.y});
}

// A closed shape: the brush inside, the pen's width of it at the edge.
void PaintShape(Painter& painter, DeviceContext& dc, const Region& shape) {
  if (!painter.PenVisible()) {
    painter.FillWithBrush(shape, *dc.state.brush);
    return;
  }
  int width = dc.state.pen->width;
  Region border = Border(shape, width, width);
  Region inside(shape);
  // The two regions must not overlap. Under a drawing mode that combines with the destination, a
  // pixel painted by both brush and pen would come out differently.
  inside.Subtract(border);
  painter.FillWithBrush(inside, *dc.state.brush);
  painter.FillWithPen(border);
}

// Runs the drawing with the DC's painter; FALSE for a DC that is not or draws nowhere.
template <typename F>
BOOL Draw(HDC hdc, F draw) {
  // LineTo, FillRect and others already hold the lock when they get here, so it must allow the
  // same thread to take it again.
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return FALSE;
  Painter painter(*dc);
  if (!painter.Ready()) return FALSE;
  return draw(painter, *dc);
}

BOOL DrawLines(HDC hdc, const POINT* apt, int cpt, bool closed) {
  if (!apt || cpt < 2) return FALSE;
  return Draw(hdc, [&](Painter& painter, DeviceContext& dc) {
    std::vector<pixman_box32_t> boxes;
    RECT bounds = BoundsOf(painter);
    // Each segment leaves out its end point, which the next one starts with. The open line (0,0),
    // (5,0), (5,5) draws x 0 to 4, then y 0 to 4 at x 5, and not (5,5) itself.
    for (int i = 0; i + 1 < cpt; ++i)
      AddLinePixels(boxes, painter.ToSurface(apt[i]), painter.ToSurface(apt[i + 1]), dc.state.pen->width, bounds);
    if (closed) AddLinePixels(boxes, painter.ToSurface(apt[cpt - 1]), painter.ToSurface(apt[0]), dc.state.pen->width, bounds);
    // One region for all segments paints the overlapping squares of a wide pen once.
    painter.FillWithPen(Region::FromBoxes(boxes));
    return TRUE;
  });
}

}  // namespace

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return FALSE;
  // The old position has to be handed out before the next line replaces it.
  if (lppt) *lppt = dc->state.position;
  dc->state.position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return FALSE;
  POINT line[2] = {dc->state.position, POINT{x, y}};
  // The position moves before the drawing, so it advances even when DrawLines returns FALSE. It
  // stays in logical units, as DrawLines does the mapping.
  dc->state.position = line[1];
  return DrawLines(hdc, line, 2, false);
}

BOOL Polyline(HDC hdc, const POINT* apt, int cpt) { return DrawLines(hdc, apt, cpt, false); }

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
  if (!apt || cpt < 2) return FALSE;
  BOOL filled = Draw(hdc, [&](Painter& painter, DeviceContext& dc) {
    std::vector<POINT> points;
    for (int i = 0; i < cpt; ++i) points.push_back(painter.ToSurface(apt[i]));
    // With two points the region is empty and only the outline below shows. The fill goes first
    // because the outline covers its edge pixels.
    painter.FillWithBrush(PolygonRegion(points, dc.state.polyFillMode, BoundsOf(painter)), *dc.state.brush);
    return TRUE;
  });
  return filled && DrawLines(hdc, apt, cpt, true);
}

// For 0, 0, 10, 10 with no offset, a visible pen gives a shape of 10 x 10 pixels, its edge
// included; without a pen the brush covers 9 x 9.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return Draw(hdc, [&](Painter& painter, DeviceContext& dc) {
    RECT r = SurfaceRect(painter, left, top, right, bottom);
    // Without a pen the brush stops a pixel short of the right and bottom edges.
    if (!painter.PenVisible())
      painter.FillWithBrush(Region(r.left, r.top, r.right - 1, r.bottom - 1), *dc.state.brush);
    else
      PaintShape(painter, dc, Region(r.left, r.top, r.right, r.bottom));
    return TRUE;
  });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return Draw(hdc, [&](Painter& painter, DeviceContext& dc) {
    PaintShape(painter, dc, EllipseRegion(SurfaceRect(painter, left, top, right, bottom), BoundsOf(painter)));
    return TRUE;
  });
}

// The slice runs counterclockwise from the first radial to the second: from a point right of the
// centre to one above it is the upper right quarter. Both radials in the same direction give the
// whole ellipse. The pen also follows the straight sides, as they are part of the sector's border.
BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xr1, int yr1, int xr2, int yr2) {
  return Draw(hdc, [&](Painter& painter, DeviceContext& dc) {
    RECT r = SurfaceRect(painter, left, top, right, bottom);
    PaintShape(painter, dc,
               SectorRegion(r, painter.ToSurface(xr1, yr1), painter.ToSurface(xr2, yr2), BoundsOf(painter)));
    return TRUE;
  });
}

BOOL Arc(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  return Draw(hdc, [&](Painter& painter, DeviceContext& dc) {
    RECT r = SurfaceRect(painter, x1, y1, x2, y2);
    RECT bounds = BoundsOf(painter);
    int width = dc.state.pen->width;
    // The border is taken from the whole ellipse and cut to the sector afterwards. Taking the
    // sector's border instead would draw the two radials too, as Pie does.
    Region arc = Border(EllipseRegion(r, bounds), width, width);
    arc.Intersect(SectorRegion(r, painter.ToSurface(x3, y3), painter.ToSurface(x4, y4), bounds));
    painter.FillWithPen(arc);
    return TRUE;
  });
}

namespace {

// The brush's own colour over a region in logical units; the DC's ROP2 plays no part.
BOOL FillWith(HDC hdc, const Region& logical, const std::shared_ptr<Brush>& brush, bool frame, int w = 1, int h = 1) {
  if (!brush) return FALSE;
  return Draw(hdc, [&](Painter& painter, DeviceContext&) {
    // Where logical (0,0) lands is the whole mapping here: the region is moved, not scaled.
    POINT offset = painter.ToSurface(0, 0);
    Region area(logical);
    area.Offset(offset.x, offset.y);
    if (frame) area = Border(area, w, h);
    // A null brush paints nothing, yet the call still succeeds.
    if (brush->style != BS_NULL) painter.Fill(area, brush->color, kRopPatternCopy);
    return TRUE;
  });
}

Region RectRegion(const RECT& r) { return Region(r.left, r.top, r.right, r.bottom); }

}  // namespace

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  Guard guard(Lock());
  return lprc && FillWith(hDC, RectRegion(*lprc), FindBrush(hbr), false);
}

int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  Guard guard(Lock());
  return lprc && FillWith(hDC, RectRegion(*lprc), FindBrush(hbr), true);
}

BOOL InvertRect(HDC hDC, const RECT* lprc) {
  if (!lprc) return FALSE;
  return Draw(hDC, [&](Painter& painter, DeviceContext&) {
    RECT r = SurfaceRect(painter, lprc->left, lprc->top, lprc->right, lprc->bottom);
    // DSTINVERT reads only the destination, so the colour passed has no effect, and a second call
    // restores the pixels.
    painter.Fill(RectRegion(r), 0, Rop3Of(DSTINVERT));
    return TRUE;
  });
}

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
  Guard guard(Lock());
  auto region = FindRegion(hrgn);
  return region && FillWith(hdc, region->region, FindBrush(hbr), false);
}

// The lock spans both lookups and the fill, so the DC's brush cannot be swapped in between.
BOOL PaintRgn(HDC hdc, HRGN hrgn) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  auto region = FindRegion(hrgn);
  return dc && region && FillWith(hdc, region->region, dc->state.brush, false);
}

BOOL FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) {
  Guard guard(Lock());
  auto region = FindRegion(hrgn);
  // Border would raise a width or height of 0 to 1, so such sizes are refused here first. It also
  // caps both at 256.
  return region && w > 0 && h > 0 && FillWith(hdc, region->region, FindBrush(hbr), true, w, h);
}
