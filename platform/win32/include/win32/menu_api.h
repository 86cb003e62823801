// Menus, headless: items are kept for programs to build and change, and a popup menu asks the
// scripted responder which item the user picks (kind "popupmenu"; the caption is the owner
// window's text, the text the menu's item texts joined by ", "). The answer names an item by
// its text (ignoring case and '&') or its command id, in the menu or a submenu; "cancel"
// dismisses it. A disabled item or a separator is not picked.
#pragma once
#include "win32/window_api.h"

#define MF_ENABLED 0x00000000L
#define MF_STRING 0x00000000L
#define MF_BYCOMMAND 0x00000000L
#define MF_UNCHECKED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_DEFAULT 0x00001000L

#define TPM_LEFTALIGN 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L

#define WM_COMMAND 0x0111

#define ERROR_INVALID_MENU_HANDLE 1401L

WINBASEAPI HMENU CreateMenu(void);
WINBASEAPI HMENU CreatePopupMenu(void);
// Destroys the menu and its submenus.
WINBASEAPI BOOL DestroyMenu(HMENU hMenu);
WINBASEAPI BOOL IsMenu(HMENU hMenu);
// With MF_POPUP, uIDNewItem is the submenu.
WINBASEAPI BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
WINBASEAPI BOOL InsertMenuA(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
// By command the item is found in a submenu too. DeleteMenu destroys an item's submenu,
// RemoveMenu leaves it to the caller.
WINBASEAPI BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
WINBASEAPI BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
WINBASEAPI int GetMenuItemCount(HMENU hMenu);
WINBASEAPI UINT GetMenuItemID(HMENU hMenu, int nPos);
WINBASEAPI HMENU GetSubMenu(HMENU hMenu, int nPos);
WINBASEAPI UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
WINBASEAPI int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags);
// Answer the item's previous state, or (DWORD)-1 when there is no such item.
WINBASEAPI DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
WINBASEAPI BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
WINBASEAPI BOOL SetMenuDefaultItem(HMENU hMenu, UINT uItem, UINT fByPos);
// The pick goes to hWnd as WM_COMMAND, or with TPM_RETURNCMD is answered (0: none).
WINBASEAPI BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);
