// The command processor's own controls in its dialogs: a progress bar, a pie chart of used and
// free space, a colour swatch and a separator line.
#pragma once
#include <windows.h>

// WM_USER + 10 with lParam pointing at two u32: {maximum, value} or {first, second}.
constexpr UINT kControlSetValues = WM_USER + 10;

BOOL RegisterOwnerDrawnControls();
// The progress bar's filled width for a bar Width wide (its frame included), never below
// Furthest.
int ProgressFilledWidth(int Width, ULONG Maximum, ULONG Value, int Furthest);
// The pie's second slice in degrees, as drawn.
int PieSecondAngle(ULONG First, ULONG Second);
