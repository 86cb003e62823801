// The screen as the machine's settings describe it: one monitor, its work area above the
// taskbar, system metrics, parameters and colours. The settings are the current user's
// registry values where the system keeps them ("Control Panel\Desktop", "Control Panel\Colors",
// "Control Panel\Accessibility\HighContrast"); a value that is missing takes its default.
// "Control Panel\Desktop" holds the screen's size ("ScreenWidth", "ScreenHeight", DWORD or
// text, 1024 x 768 by default) and the taskbar's height ("TaskbarHeight", 30 by default).
#pragma once
#include "win32/window_api.h"

typedef HANDLE HMONITOR;
typedef DWORD COLORREF;

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CYMENU 15
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_CMONITORS 80

#define SPI_GETWORKAREA 0x0030
#define SPI_GETHIGHCONTRAST 0x0042
#define HCF_HIGHCONTRASTON 0x00000001

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001

struct HIGHCONTRASTA {
  UINT cbSize;
  DWORD dwFlags;
  LPSTR lpszDefaultScheme;
};

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
typedef MONITORINFO* LPMONITORINFO;

WINBASEAPI int GetSystemMetrics(int nIndex);
// SPI_GETWORKAREA (pvParam a RECT) and SPI_GETHIGHCONTRAST (pvParam a HIGHCONTRASTA); others
// are refused (ERROR_INVALID_PARAMETER).
WINBASEAPI BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
WINBASEAPI DWORD GetSysColor(int nIndex);
// The one monitor, for anything on it or, by the flag, anything at all.
WINBASEAPI HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags);
WINBASEAPI HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
WINBASEAPI HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);
WINBASEAPI BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi);
