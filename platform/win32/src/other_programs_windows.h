// Windows of other programs of the machine: this program's windows are told to the host, so
// that others find them and send them WM_COPYDATA; a thread of this program takes what they
// send and has the window's own thread handle it.
#pragma once
#include <string>

#include "win32/window_api.h"

namespace win32 {

// The first window told also starts the thread that takes what other programs send. Nothing
// is told when no host can be reached: the window is then this program's alone.
void AnnounceWindow(HWND Window, DWORD Thread, const std::string& Class, const std::string& Title);
void WithdrawWindow(HWND Window);
// A window of another program of that class and title (either null for any), or null.
HWND FindOtherProgramsWindow(LPCSTR Class, LPCSTR Title);
LRESULT SendCopyDataToOtherProgram(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

}  // namespace win32
