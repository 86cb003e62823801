// The desktop's notification area as the host keeps it: the stand-in's own calls under the
// shell's Shell_NotifyIconA and under the stand-in shell's view of the area.
#pragma once
#include "win32/window_api.h"

#define WIN32_NOTIFY_ICON_TIP 128
#define WIN32_NOTIFY_ICON_SIDE 32
#define WIN32_NOTIFY_ADD 0
#define WIN32_NOTIFY_MODIFY 1
#define WIN32_NOTIFY_DELETE 2
// What an add or modify sets: as NIF_MESSAGE, NIF_ICON, NIF_TIP.
#define WIN32_NOTIFY_SETS_MESSAGE 0x01
#define WIN32_NOTIFY_SETS_PICTURE 0x02
#define WIN32_NOTIFY_SETS_TIP 0x04

struct WIN32_NOTIFY_ICON {
  HWND Window;  // a top-level or other window of the program that added the icon
  UINT Id;
  DWORD ProcessId;  // who added it (filled in by Win32NotifyIcons)
  UINT CallbackMessage;
  CHAR Tip[WIN32_NOTIFY_ICON_TIP];
  DWORD PictureSide;  // width and height of the picture, at most WIN32_NOTIFY_ICON_SIDE
  DWORD Picture[WIN32_NOTIFY_ICON_SIDE * WIN32_NOTIFY_ICON_SIDE];  // 0xAARRGGBB, rows top down
};

// Adds, modifies or deletes this program's icon (Action WIN32_NOTIFY_*). FALSE with the last
// error when the host refused it (ERROR_ALREADY_EXISTS, ERROR_NOT_FOUND, ERROR_ACCESS_DENIED for
// another program's window) or there is no host.
WINBASEAPI BOOL Win32NotifyIconSet(DWORD Action, DWORD Sets, const WIN32_NOTIFY_ICON* Icon);
// The area's icons, of every program, in the order they came: up to Capacity copied into Icons;
// answers how many there are, (DWORD)-1 when there is no host.
WINBASEAPI DWORD Win32NotifyIcons(WIN32_NOTIFY_ICON* Icons, DWORD Capacity);
