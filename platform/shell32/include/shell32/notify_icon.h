// The notification area's icons: a program adds one for its window with Shell_NotifyIconA, the
// desktop keeps it (the host's, win32/notify_area_api.h), and a click on it in the shell posts
// the icon's callback message to the window (wParam the icon's id, lParam the mouse message).
#pragma once
#include <shared/layout.h>
#include <win32/notify_area_api.h>

#include "shell32/shell_export.h"

typedef struct HICON__* HICON;

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

// The extended form of the record (488 bytes on a 32-bit build); the first form ends after a
// tip of 64 characters (NOTIFYICONDATAA_V1_SIZE).
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  UINT uTimeout;
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
};
LAYOUT_32(sizeof(NOTIFYICONDATAA) == 488);
typedef NOTIFYICONDATAA* PNOTIFYICONDATAA;
#define NOTIFYICONDATAA_V1_SIZE (offsetof(NOTIFYICONDATAA, szTip) + 64)

// Adds, modifies or deletes the icon of (hWnd, uID); the icon's picture is taken at 16 x 16 when
// NIF_ICON is given (the caller may destroy its icon afterwards). FALSE when the desktop refused
// it (an icon added twice, modified or deleted when it is not there, another program's window).
SHELLAPI BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);

// The stand-in shell's own: a click on an icon of the area (MouseMessage WM_LBUTTONDOWN,
// WM_RBUTTONUP, ...), passed on as the icon's callback message. FALSE when no such icon is there.
SHELLAPI BOOL ShellNotifyIconClick(HWND hWnd, UINT uID, UINT MouseMessage);
