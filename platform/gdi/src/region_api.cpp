// Region objects and their algebra, and the DC's clip region.
#include <cstring>
#include "gdi/region_api.h"
#include "dc.h"
#include "shapes.h"

using namespace gdi;

namespace {

// Shapes made into region objects are cut to this much of the plane, as no surface is larger.
constexpr RECT kRegionBounds{-32768, -32768, 32768, 32768};

// The clip's type as the clip calls answer it: of what the DC can draw.
int ClipType(DeviceContext& dc) { return dc.DrawableRegion().Type(); }

}  // namespace

// The corners are put through Ordered because Region turns reversed edges into nothing. A
// rectangle with no area still gives a valid handle, to an empty region.
HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
  Guard guard(Lock());
  RECT r = Ordered(RECT{x1, y1, x2, y2});
  return AddRegion(Region(r.left, r.top, r.right, r.bottom));
}

HRGN CreateRectRgnIndirect(const RECT* lprect) {
  return lprect ? CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom) : nullptr;
}

HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2) {
  Guard guard(Lock());
  return AddRegion(EllipseRegion(RECT{x1, y1, x2, y2}, kRegionBounds));
}

HRGN CreateEllipticRgnIndirect(const RECT* lprect) {
  return lprect ? CreateEllipticRgn(lprect->left, lprect->top, lprect->right, lprect->bottom) : nullptr;
}

// The arguments are checked before the points are read, and the points are then copied, so the
// caller's array is not needed afterwards.
HRGN CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode) {
  if (!pptl || cPoint < 2 || (iMode != ALTERNATE && iMode != WINDING)) return nullptr;
  Guard guard(Lock());
  return AddRegion(PolygonRegion(std::vector<POINT>(pptl, pptl + cPoint), iMode, kRegionBounds));
}

// Takes the layout GetRegionData writes: a header, then the rectangles. A transform is not
// supported, so a non-null lpx is refused.
HRGN ExtCreateRegion(const void* lpx, DWORD nCount, const RGNDATA* lpData) {
  // The size must be known to cover the header before any field of it is read.
  if (lpx || !lpData || nCount < sizeof(RGNDATAHEADER)) return nullptr;
  const RGNDATAHEADER& header = lpData->rdh;
  if (header.dwSize != sizeof(RGNDATAHEADER) || header.iType != RDH_RECTANGLES) return nullptr;
  // Dividing the room that is left avoids the overflow that multiplying nCount could cause. With
  // nCount 64 and a 32-byte header there is room for 32 / 16 = 2 rectangles.
  if (header.nCount > (nCount - sizeof(RGNDATAHEADER)) / sizeof(RECT)) return nullptr;
  std::vector<pixman_box32_t> boxes;
  boxes.reserve(header.nCount);
  const char* rects = reinterpret_cast<const char*>(lpData) + sizeof(RGNDATAHEADER);
  for (DWORD i = 0; i < header.nCount; ++i) {
    RECT r;
    // The caller's buffer is only bytes and may not be aligned for a RECT, so each one is copied
    // out.
    memcpy(&r, rects + i * sizeof(RECT), sizeof(RECT));
    r = Ordered(r);
    if (r.left < r.right && r.top < r.bottom) boxes.push_back({r.left, r.top, r.right, r.bottom});
  }
  // Only the table needs the lock, so it is taken after the parsing.
  Guard guard(Lock());
  return AddRegion(Region::FromBoxes(boxes));
}

// A null or short buffer is left untouched and the size needed is returned, so a caller must
// compare the result with its nCount to know whether data was written. Two boxes need 32 + 2 * 16
// = 64 bytes. An unknown handle gives 0.
DWORD GetRegionData(HRGN hrgn, DWORD nCount, RGNDATA* lpRgnData) {
  Guard guard(Lock());
  auto object = FindRegion(hrgn);
  if (!object) return 0;
  std::vector<pixman_box32_t> boxes = object->region.Boxes();
  DWORD size = DWORD(sizeof(RGNDATAHEADER) + boxes.size() * sizeof(RECT));
  if (!lpRgnData || nCount < size) return size;
  RGNDATAHEADER& header = lpRgnData->rdh;
  header.dwSize = sizeof(RGNDATAHEADER);
  header.iType = RDH_RECTANGLES;
  header.nCount = DWORD(boxes.size());
  header.nRgnSize = DWORD(boxes.size() * sizeof(RECT));
  header.rcBound = object->region.Box();
  char* rects = reinterpret_cast<char*>(lpRgnData) + sizeof(RGNDATAHEADER);
  for (size_t i = 0; i < boxes.size(); ++i) {
    RECT r{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
    memcpy(rects + i * sizeof(RECT), &r, sizeof(RECT));
  }
  return size;
}

// hrgnDst must already be a region: its contents are replaced and its handle stays the same.
int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
  Guard guard(Lock());
  auto dst = FindRegion(hrgnDst), first = FindRegion(hrgnSrc1);
  if (!dst || !first) return ERROR;
  // Handled before the second source is looked up, so hrgnSrc2 may be null for a copy.
  if (iMode == RGN_COPY) {
    dst->region = first->region;
    return dst->region.Type();
  }
  auto second = FindRegion(hrgnSrc2);
  if (!second) return ERROR;
  // Working on a copy lets the destination be one of the sources, and leaves it unchanged when the
  // mode is unknown.
  Region result(first->region);
  switch (iMode) {
    case RGN_AND: result.Intersect(second->region); break;
    case RGN_OR: result.Unite(second->region); break;
    case RGN_XOR: result.Exclusive(second->region); break;
    case RGN_DIFF: result.Subtract(second->region); break;
    default: return ERROR;
  }
  dst->region = result;
  return result.Type();
}

int OffsetRgn(HRGN hrgn, int x, int y) {
  Guard guard(Lock());
  auto object = FindRegion(hrgn);
  if (!object) return ERROR;
  object->region.Offset(x, y);
  return object->region.Type();
}

BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
  Guard guard(Lock());
  auto object = FindRegion(hrgn);
  if (!object) return FALSE;
  RECT r = Ordered(RECT{left, top, right, bottom});
  // Replaces the contents behind the handle, so holders of hrgn see the new rectangle.
  object->region = Region(r.left, r.top, r.right, r.bottom);
  return TRUE;
}

// An empty region is no error: the box is set to zeros and the result is NULLREGION.
int GetRgnBox(HRGN hrgn, LPRECT lprc) {
  Guard guard(Lock());
  auto object = FindRegion(hrgn);
  if (!object || !lprc) return ERROR;
  *lprc = object->region.Box();
  return object->region.Type();
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
  Guard guard(Lock());
  auto object = FindRegion(hrgn);
  return object && object->region.Contains(x, y);
}

BOOL RectInRegion(HRGN hrgn, const RECT* lprect) {
  Guard guard(Lock());
  auto object = FindRegion(hrgn);
  return object && lprect && object->region.Overlaps(Ordered(*lprect));
}

BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2) {
  Guard guard(Lock());
  auto first = FindRegion(hrgn1), second = FindRegion(hrgn2);
  return first && second && first->region == second->region;
}

int SelectClipRgn(HDC hdc, HRGN hrgn) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return ERROR;
  if (!hrgn) {
    // No clip at all differs from an empty one: the DC can then draw on everything it otherwise
    // could.
    dc->state.clip.reset();
  } else {
    auto object = FindRegion(hrgn);
    if (!object) return ERROR;
    // Stores a copy, so moving or deleting hrgn later does not touch the DC. An unknown handle
    // returns above and keeps the old clip.
    dc->state.clip = object->region;
  }
  return ClipType(*dc);
}

// Answers -1 for a bad handle, 0 when the DC has no clip of its own, leaving hrgn as it was, and 1
// when the clip was copied into hrgn.
int GetClipRgn(HDC hdc, HRGN hrgn) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  auto object = FindRegion(hrgn);
  if (!dc || !object) return -1;
  if (!dc->state.clip) return 0;
  object->region = *dc->state.clip;
  return 1;
}

namespace {

// The rectangle in logical units as device units.
Region DeviceRect(DeviceContext& dc, int left, int top, int right, int bottom) {
  POINT offset = dc.DeviceOffset();
  RECT r = Ordered(RECT{left, top, right, bottom});
  // The offset is added in 64 bits, since edges near the ends of the int range would overflow, and
  // Limited brings the sum back. A left edge of 10 with an offset of 5 becomes 15.
  return Region(Limited(int64_t(r.left) + offset.x), Limited(int64_t(r.top) + offset.y),
                Limited(int64_t(r.right) + offset.x), Limited(int64_t(r.bottom) + offset.y));
}

// The clip so far: the DC's own, or everything it can draw (in device units) when it has none.
Region CurrentClip(DeviceContext& dc) {
  if (dc.state.clip) return *dc.state.clip;
  Region drawable = dc.DrawableRegion();
  // DrawableRegion counts in surface pixels while the stored clip counts from the DC's origin.
  // With an origin of (100, 50), a box starting at (100, 50) moves to (0, 0).
  drawable.Offset(-dc.origin.x, -dc.origin.y);
  return drawable;
}

}  // namespace

namespace {

// Keeps (intersect) or takes out of the clip a rectangle in logical units.
int ChangeClip(HDC hdc, int left, int top, int right, int bottom, bool intersect) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc) return ERROR;
  // Starting from the drawable area when no clip is set gives Subtract something to cut from. From
  // then on the DC has a clip of its own.
  Region clip = CurrentClip(*dc);
  Region rect = DeviceRect(*dc, left, top, right, bottom);
  if (intersect)
    clip.Intersect(rect);
  else
    clip.Subtract(rect);
  dc->state.clip = clip;
  // The answer is about what can be drawn, so it may be NULLREGION although the stored clip is not
  // empty.
  return ClipType(*dc);
}

}  // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return ChangeClip(hdc, left, top, right, bottom, true);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return ChangeClip(hdc, left, top, right, bottom, false);
}

// Gives the bounds of what the DC can draw in logical units, with the region's type as the result.
int GetClipBox(HDC hdc, LPRECT lprect) {
  Guard guard(Lock());
  auto dc = FindDC(hdc);
  if (!dc || !lprect) return ERROR;
  Region drawable = dc->DrawableRegion();
  RECT box = drawable.Box();
  // Subtracting where logical (0, 0) lands undoes the shift: with zero at (20, 10), a left edge of
  // 20 becomes 0. An empty box skips this, or its zeros would turn into stray coordinates.
  if (!drawable.Empty()) {
    POINT zero = dc->ToSurface(0, 0);
    box = RECT{box.left - zero.x, box.top - zero.y, box.right - zero.x, box.bottom - zero.y};
  }
  *lprect = box;
  return drawable.Type();
}
