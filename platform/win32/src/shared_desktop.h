// The desktop every program of the machine sees: the host keeps the top-level windows of all of
// them in one order (the top-most band in front), their places on the screen and the foreground
// window. Each program keeps its own window tree and tells the host of its top-level windows'
// changes; without a host the program's own windows are the whole desktop.
#pragma once
#include <hostlink/protocol.h>

#include "win32/window_api.h"

namespace win32 {

// Tells the host where a top-level window of this program now is, and how its place in the
// order changed (After for DesktopPlace::After). Nothing for a child window.
void PlaceOnDesktop(HWND Window, hostlink::DesktopPlace Where, HWND After);
// Makes the window (null: none changed) the desktop's foreground window and answers the
// foreground window after it, of whichever program; false when no host answered.
bool DesktopForeground(HWND Window, HWND* Current);
// The host's word that another program's window (Other) took the foreground from this
// program's window: the window's thread no longer has it as its active window and is sent
// WM_ACTIVATE (WA_INACTIVE), as when a window of its own comes forward.
void ForegroundTakenByOtherProgram(HWND Window, HWND Other);
// The front visible top-level window holding the point, of whichever program (null for none);
// false when no host answered.
bool DesktopWindowAt(POINT Point, HWND* Window);

}  // namespace win32
