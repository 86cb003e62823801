/*
 * Adds and removes a window's notification-area icon; the shell matches the two calls by window
 * and id 0.
 */
#include "ui/tray_icon.h"

#include <shell32/notify_icon.h>

#include <cstring>

namespace ui {

BOOL AddTrayIcon(HWND Window, HICON Icon, UINT CallbackMessage, const char* Tip) {
  NOTIFYICONDATAA data = {};
  data.cbSize = sizeof data;
  data.hWnd = Window;
  data.uID = 0;
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = CallbackMessage;
  data.hIcon = Icon;
  if (Tip) {
    data.uFlags |= NIF_TIP;
    // One byte is held back: the structure starts zeroed, so a tip cut here still ends in a null.
    std::strncpy(data.szTip, Tip, sizeof data.szTip - 1);
  }
  const BOOL added = Shell_NotifyIconA(NIM_ADD, &data);
  // The icon is destroyed whether or not the add succeeded, so the caller gives up the handle.
  if (Icon) DestroyIcon(Icon);
  return added;
}

BOOL RemoveTrayIcon(HWND Window) {
  NOTIFYICONDATAA data = {};
  data.cbSize = sizeof data;
  data.hWnd = Window;
  data.uID = 0;
  return Shell_NotifyIconA(NIM_DELETE, &data);
}

}  // namespace ui
