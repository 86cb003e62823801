/*
 * Paints the chart parts straight onto a device context with GDI. DrawSpacePie turns the two byte
 * counts into a free share and calls DrawLayer repeatedly, first for the dark rim and last for the
 * bright face, so the later layers cover the earlier ones. The pens and brushes are made and
 * deleted within each call, so nothing is kept between paints.
 */
#include "pie_chart.h"

#include <cmath>

namespace tovshell {
namespace {

constexpr COLORREF kUsed = RGB(0, 0, 255), kFree = RGB(255, 0, 255);
constexpr COLORREF kUsedRim = RGB(0, 0, 127), kFreeRim = RGB(127, 0, 127);

// One layer of the pie at Top: the free share counter-clockwise from the left end, the used
// share the rest.
void DrawLayer(HDC Dc, const RECT& Box, int Top, int Height, double FreeShare, COLORREF Used, COLORREF Free) {
  const int left = Box.left, right = Box.right, bottom = Top + Height;
  const double cx = (left + right) / 2.0, cy = Top + Height / 2.0;
  const double rx = (right - left) / 2.0, ry = Height / 2.0;
  HPEN usedPen = CreatePen(PS_SOLID, 1, Used), freePen = CreatePen(PS_SOLID, 1, Free);
  HBRUSH usedBrush = CreateSolidBrush(Used), freeBrush = CreateSolidBrush(Free);
  HGDIOBJ oldPen = SelectObject(Dc, usedPen), oldBrush = SelectObject(Dc, usedBrush);
  // At a share of 0 or 1 both radial lines of the pie would coincide, so a whole ellipse in one
  // colour is drawn instead.
  if (FreeShare <= 0.0) {
    Ellipse(Dc, left, Top, right, bottom);
  } else if (FreeShare >= 1.0) {
    SelectObject(Dc, freePen);
    SelectObject(Dc, freeBrush);
    Ellipse(Dc, left, Top, right, bottom);
  } else {
    // Angles start at the left end (pi) and grow counter-clockwise; the sine is subtracted below
    // because y grows downwards. With a free share of 0.25 the end angle is 1.5 pi, which gives
    // the bottom middle of the ellipse.
    const double end = M_PI + 2.0 * M_PI * FreeShare;
    const int endX = static_cast<int>(std::lround(cx + rx * std::cos(end)));
    const int endY = static_cast<int>(std::lround(cy - ry * std::sin(end)));
    const int startX = left, startY = static_cast<int>(std::lround(cy));
    // Pie runs counter-clockwise from its first radial point to its second, so swapping the points
    // between the two calls gives complementary slices.
    Pie(Dc, left, Top, right, bottom, endX, endY, startX, startY);
    SelectObject(Dc, freePen);
    SelectObject(Dc, freeBrush);
    Pie(Dc, left, Top, right, bottom, startX, startY, endX, endY);
  }
  // The old pen and brush go back first, since GDI objects must not be deleted while selected into
  // a device context.
  SelectObject(Dc, oldPen);
  SelectObject(Dc, oldBrush);
  DeleteObject(usedPen);
  DeleteObject(freePen);
  DeleteObject(usedBrush);
  DeleteObject(freeBrush);
}

}  // namespace

void DrawSwatch(HDC Dc, const RECT& Box, COLORREF Colour) {
  RECT frame = Box;
  DrawEdge(Dc, &frame, EDGE_SUNKEN, BF_RECT);
  RECT inside = {Box.left + 2, Box.top + 2, Box.right - 2, Box.bottom - 2};
  HBRUSH brush = CreateSolidBrush(Colour);
  FillRect(Dc, &inside, brush);
  DeleteObject(brush);
}

void DrawRule(HDC Dc, const RECT& Box) {
  RECT line = {Box.left, Box.top, Box.right, Box.top + 2};
  DrawEdge(Dc, &line, EDGE_ETCHED, BF_TOP);
}

void DrawSpacePie(HDC Dc, const RECT& Box, uint64_t Used, uint64_t Free) {
  const uint64_t total = Used + Free;
  if (total == 0 || Box.right <= Box.left || Box.bottom <= Box.top) return;
  const double freeShare = static_cast<double>(Free) / static_cast<double>(total);
  const int height = Box.bottom - Box.top;
  // A sixth of the height, at least one pixel, is the rim. A box 60 high gives depth 10 and face
  // 50; the lowest layer starts 10 down and ends exactly at the bottom of the box.
  const int depth = height / 6 > 1 ? height / 6 : 1;
  const int face = height - depth;
  // The rim: the pie stacked in the darker colours from the bottom up, then the face on top.
  for (int top = Box.top + depth; top > Box.top; --top) DrawLayer(Dc, Box, top, face, freeShare, kUsedRim, kFreeRim);
  DrawLayer(Dc, Box, Box.top, face, freeShare, kUsed, kFree);
}

}  // namespace tovshell
