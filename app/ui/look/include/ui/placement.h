// Where the main window may stand: the limits of a move, the place kept on the monitor, the
// places after a change of form and after a change of display. Pure arithmetic on rectangles, so
// the window's handlers and the tests share it.
#pragma once
#include <windows.h>

namespace ui {

// The small form may hang this far over the screen's left edge (its collapsed strip's left part
// is see-through).
constexpr int kSmallOverhang = 93;
// The full form in the collapsed sizes that placement keeps on screen.
int KeptWidth(bool Small);
int KeptHeight(bool Small);

// A move's top-left clamped: to (Limits' right - width, Limits' bottom - height) at most, and to
// the virtual screen's top and left (less the overhang in the small form) at least. Limits is the
// work area with one monitor, the virtual screen with several.
POINT ClampMove(POINT TopLeft, bool Small, const RECT& Limits, const RECT& Virtual);

// The place that keeps the window on its monitor's work area.
POINT KeepOnWork(POINT TopLeft, bool Small, const RECT& Work);

// Whether the small form opens to the left: its right edge (brought onto the area) lies beyond
// the area's width.
bool SmallLayoutMirrored(int WindowRight, int AreaWidth);

// The full form's place when the small form Old grows back to it.
POINT FullFormPlace(const RECT& Old, const RECT& Virtual, int OsClass);
// The small form's place when the full form Old shrinks to it on Monitor.
POINT SmallFormPlace(const RECT& Old, const RECT& Monitor, const RECT& Virtual, int OsClass);

// After a display change: the window's new place in the work area (the saved place when
// Restore), kept where it still fits unless Anchor.
POINT DisplayChangePlace(const RECT& Window, const RECT& Work, bool Anchor, int OsClass, bool Restore,
                         POINT Saved);

}  // namespace ui
