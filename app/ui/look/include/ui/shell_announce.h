// The application's word to the rest of the system: the shell's view of the drives refreshed,
// the main window announced to the core, and a thread procedure that has nothing to do.
#pragma once
#include <windows.h>

namespace ui {

// Refreshes the shell's view of the computer's drives.
void RefreshTheXPShell();
// Tells the core the main window's handle: State 1 when the window starts, 0 when it ends.
void AnnounceAppWindow(HWND Main, int State);
// A thread procedure that returns at once.
DWORD WINAPI IdleVistaThread(LPVOID);

}  // namespace ui
