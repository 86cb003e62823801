// The drive page's picture: a legend swatch in a sunken frame, a rule, and the
// three-dimensional pie of used and free space.
#pragma once
#include <window_ui.h>

#include <cstdint>

namespace tovshell {

// Fills Box inset by two pixels with Colour inside a sunken two-pixel frame.
void DrawSwatch(HDC Dc, const RECT& Box, COLORREF Colour);
// A grey line along the top of Box with a white one below it.
void DrawRule(HDC Dc, const RECT& Box);
// The elliptical pie in Box: the free share (magenta) from the left end, the used share (blue)
// the rest, with a darker rim below for depth. Nothing with a total of 0.
void DrawSpacePie(HDC Dc, const RECT& Box, uint64_t Used, uint64_t Free);

}  // namespace tovshell
