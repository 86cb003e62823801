// The paint protocol: a window's update region grows as parts of it are invalidated (shown,
// uncovered, sized, or asked for); GetMessageA gives WM_PAINT for it once nothing is posted,
// parents before their children, until BeginPaint takes the region. BeginPaint has the frame
// drawn first (WM_NCPAINT) when it is due, clips the DC to the update region and erases the
// background (WM_ERASEBKGND) when asked. Every top-level window draws into a surface of its own
// (the null presenter's), its children into theirs at their place.
#pragma once
#include "window_ui/api.h"

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;  // the background still needs erasing: WM_ERASEBKGND answered 0
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
typedef PAINTSTRUCT* LPPAINTSTRUCT;

#define RDW_INVALIDATE 0x0001
#define RDW_ERASE 0x0004
#define RDW_FRAME 0x0400
#define RDW_UPDATENOW 0x0100
#define RDW_ALLCHILDREN 0x0080

WINUSERAPI HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
WINUSERAPI BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
// lpRect in client coordinates; null: the whole client area. Children under it are painted again.
WINUSERAPI BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
WINUSERAPI BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase);
WINUSERAPI BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
// FALSE when nothing of the window is to be painted; lpRect (may be null) gets the update's bounds.
WINUSERAPI BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
// Paints the window and its children now if anything of them is due (WM_PAINT sent, not queued).
WINUSERAPI BOOL UpdateWindow(HWND hWnd);
// RDW_INVALIDATE (with RDW_ERASE, RDW_FRAME) and RDW_UPDATENOW.
WINUSERAPI BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags);
// A DC on the client area (GetWindowDC: the whole window), clipped to what of it shows.
WINUSERAPI HDC GetDC(HWND hWnd);
WINUSERAPI HDC GetWindowDC(HWND hWnd);
WINUSERAPI int ReleaseDC(HWND hWnd, HDC hDC);

// Shared brushes of the system colours: never deleted.
WINUSERAPI HBRUSH GetSysColorBrush(int nIndex);

#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_ADJUST 0x2000
WINUSERAPI BOOL DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags);
WINUSERAPI BOOL DrawFocusRect(HDC hDC, const RECT* lprc);

// The stand-in's own, the null presenter's: the window's surface (its top-level window's, cut
// to the window) as a PNG file, once everything due is painted. FALSE when the window is not
// shown or the file cannot be written.
WINUSERAPI BOOL WindowUiWritePng(HWND hWnd, LPCSTR path);
