// The window tree as tests assert on it: one line per window, children indented under their
// parent front first, "class id (left,top,right,bottom) \"text\" state" with the rectangle in the
// parent's client coordinates (the screen's for the top window) and the state as words:
// hidden, disabled, focus, checked, indeterminate, default, selected=N, count=N, pos=N,
// range=L..H (a progress bar), frame=N, playing, closed (an animation).
#pragma once
#include "window_ui/api.h"

// Answers the length the dump needs (with its ending 0); Buffer may be null.
WINUSERAPI DWORD WindowUiDumpTree(HWND hWnd, LPSTR Buffer, DWORD Size);
