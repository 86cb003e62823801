#include "ui/placement.h"

#include <algorithm>

#include "ui/skin_bitmaps.h"

namespace ui {

namespace {

constexpr int kOsWinXp = 4;
// The full form's bottom strip that may hang below the work area.
constexpr int kFullDrop = 92;
// How close to the screen's edges a form change moves the window, and where XP's edge starts.
constexpr int kEdgeMargin = 20, kLeftMargin = 10, kXpRightEdge = 84, kXpFullLeft = 203;
constexpr int kDisplayMargin = 10;
// Near the screen's top a form change keeps the window lower: the full form 135 above the old
// bottom, the small form 57 below it.
constexpr int kFullAboveBottomNearTop = 135, kSmallBelowBottomNearTop = 57;

}  // namespace

int KeptWidth(bool Small) { return Small ? skin::kStripWidth : skin::kFullWidth; }
int KeptHeight(bool Small) { return Small ? skin::kSmallHeight : skin::kFullHeight; }

POINT ClampMove(POINT TopLeft, bool Small, const RECT& Limits, const RECT& Virtual) {
  POINT p = TopLeft;
  p.x = std::min<LONG>(p.x, Limits.right - KeptWidth(Small));
  p.y = std::min<LONG>(p.y, Limits.bottom - KeptHeight(Small));
  p.x = std::max<LONG>(p.x, Virtual.left - (Small ? kSmallOverhang : 0));
  p.y = std::max<LONG>(p.y, Virtual.top);
  return p;
}

POINT KeepOnWork(POINT TopLeft, bool Small, const RECT& Work) {
  POINT p = TopLeft;
  p.y = std::min<LONG>(p.y, Work.bottom - skin::kSmallHeight - (Small ? 0 : kFullDrop));
  p.x = std::min<LONG>(p.x, Work.right - KeptWidth(Small));
  p.x = std::max<LONG>(p.x, Work.left - (Small ? kSmallOverhang : 0));
  p.y = std::max<LONG>(p.y, Work.top);
  return p;
}

bool SmallLayoutMirrored(int WindowRight, int AreaWidth) {
  if (AreaWidth <= 0) return false;
  int right = WindowRight;
  while (right < skin::kStripWidth) right += AreaWidth;
  return right > AreaWidth;
}

POINT FullFormPlace(const RECT& Old, const RECT& Virtual, int OsClass) {
  POINT p;
  p.y = Old.bottom - skin::kFullHeight;
  if (p.y < Virtual.top + kEdgeMargin) p.y = Old.bottom - kFullAboveBottomNearTop;
  p.x = Old.left;
  if (Old.right > Virtual.right - kEdgeMargin) p.x = Old.right - skin::kFullWidth;
  p.x = std::max<LONG>(p.x, Virtual.left + kLeftMargin);
  if (OsClass == kOsWinXp && Old.right > Virtual.right - kXpRightEdge) p.x = Virtual.right - kXpFullLeft;
  return p;
}

POINT SmallFormPlace(const RECT& Old, const RECT& Monitor, const RECT& Virtual, int OsClass) {
  POINT p;
  p.y = Old.bottom - skin::kSmallHeight;
  if (p.y < Virtual.top + skin::kSmallHeight) p.y = Old.bottom + kSmallBelowBottomNearTop;
  p.x = Old.left;
  if (Old.left + skin::kSmallWidth > Monitor.right) p.x = Monitor.right - skin::kSmallWidth;
  p.x = std::max<LONG>(p.x, Virtual.left + kLeftMargin);
  if (OsClass == kOsWinXp && Old.right > Monitor.right) p.x = Monitor.right - skin::kSmallWidth;
  return p;
}

POINT DisplayChangePlace(const RECT& Window, const RECT& Work, bool Anchor, int OsClass, bool Restore,
                         POINT Saved) {
  if (Restore) return Saved;
  const int width = Window.right - Window.left, height = Window.bottom - Window.top;
  POINT p = {Work.right - Work.left - width - kDisplayMargin, Work.bottom - Work.top - height - kDisplayMargin};
  if (OsClass == kOsWinXp && Anchor) p.x -= kXpRightEdge;
  if (!Anchor) {
    // Kept where it still fits.
    if (Window.left < p.x) p.x = Window.left;
    if (Window.top < p.y) p.y = Window.top;
  }
  return p;
}

}  // namespace ui
