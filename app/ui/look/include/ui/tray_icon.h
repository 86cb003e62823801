// The main window's icon in the notification area.
#pragma once
#include <windows.h>
#include <wingdi.h>

namespace ui {

// Adds the window's icon (id 0) with its callback message and, when Tip is given, its tip (at most
// 127 characters). The icon handle is destroyed afterwards. Answers what the shell answered.
BOOL AddTrayIcon(HWND Window, HICON Icon, UINT CallbackMessage, const char* Tip);
BOOL RemoveTrayIcon(HWND Window);

}  // namespace ui
