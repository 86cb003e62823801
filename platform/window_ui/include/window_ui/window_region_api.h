// Window regions: a window shows, and is drawn, only within its region (window coordinates).
#pragma once
#include "window_ui/api.h"

// The window takes hRgn (deleted with the window or the next region); null shows it whole again.
WINUSERAPI int SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw);
// Copies the window's region into hRgn; ERROR when it has none.
WINUSERAPI int GetWindowRgn(HWND hWnd, HRGN hRgn);
