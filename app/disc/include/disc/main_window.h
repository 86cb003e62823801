// The application's main window as other programs (the shell extension, a second instance) find
// it: by its window class and its title together, so that a window of another program that only
// borrows the title never receives the application's private messages.
#pragma once
#include <windows.h>

namespace disc {

constexpr char kMainWindowClass[] = "TovanelMainWindow";
constexpr char kMainWindowTitle[] = "Tovanel";

// The requests other programs post or send to the main window.
constexpr UINT WM_USER_DISC_ERASE = 0x8004;       // wParam 0 (9: erase-request flag), lParam drive
constexpr UINT WM_USER_GETHELPFILEPATH = 0x8009;  // unhandled: answers 0
constexpr UINT WM_USER_SELECT_DRIVE = 0x800B;     // wParam drive
constexpr UINT WM_USER_RESCAN_DRIVES = 0x802C;    // sent after a drive was enabled or disabled

// Another program's wait for the main window's answer to a sent request: a hung application
// must not hang the sender (the shell's window thread, for one).
constexpr UINT kMainWindowAnswerLimitMs = 5000;
// The window's answer, or 0 when it gave none within kMainWindowAnswerLimitMs.
LRESULT AskMainWindow(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

// The main window, or null when the application does not run. Windows are shared only within
// the caller's session on this machine, so class and title name the same user's application.
HWND FindMainWindow();

}  // namespace disc
