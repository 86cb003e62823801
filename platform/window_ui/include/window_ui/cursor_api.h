// The mouse cursor: one shape for the process, set by the program (SetCursor) or by the default
// handling of WM_SETCURSOR, which input routing posts ahead of each move and button press over
// a window (not while a window holds the capture), so that the window's own thread chooses.
// The presenter shows the shape.
#pragma once
#include "window_ui/api.h"

#define WM_SETCURSOR 0x0020

// With no module, the system's cursors (IDC_ARROW, IDC_WAIT, IDC_HAND, ...); a module's own
// cursors are not kept (null, ERROR_RESOURCE_NAME_NOT_FOUND).
WINUSERAPI HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
// Answers the shape before; null hides the cursor.
WINUSERAPI HCURSOR SetCursor(HCURSOR hCursor);
WINUSERAPI HCURSOR GetCursor(void);
