// The window tree: parents and children, owners, styles, rectangles, visibility, the z-order
// with its top-most band, enabled windows, focus, capture and activation. The core draws
// nothing itself: a window's place and state are kept so that programs and tests see them as
// they would on a screen, and the drawn window layer paints them where it is loaded.
#pragma once
#include "win32/window_api.h"

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
#define WS_MINIMIZE 0x20000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L

#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_CONTROLPARENT 0x00010000L

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8
#define SW_SHOWDEFAULT 10

#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(intptr_t)-1)
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_SHOWWINDOW 0x0018
// Sent before a move or a resize takes effect, with the WINDOWPOS it is about to apply: the
// window may change the place, the size or the flags there.
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_CANCELMODE 0x001F
#define WM_CAPTURECHANGED 0x0215

#define WA_INACTIVE 0
#define WA_ACTIVE 1

#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L

#define CW_USEDEFAULT ((int)0x80000000)

typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

// A move or resize about to happen (x, y in the parent's client coordinates).
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
typedef WINDOWPOS* LPWINDOWPOS;

WINBASEAPI HWND GetDesktopWindow(void);
WINBASEAPI HWND GetParent(HWND hWnd);
// The child moves under the new parent (null: it becomes a top-level window); the previous
// parent is answered.
WINBASEAPI HWND SetParent(HWND hWndChild, HWND hWndNewParent);
WINBASEAPI BOOL IsChild(HWND hWndParent, HWND hWnd);
// Children and top-level windows are kept front first: GW_HWNDFIRST is the front one.
WINBASEAPI HWND GetWindow(HWND hWnd, UINT uCmd);
// This program's top-level windows, front first; then the children of one window, depth first.
WINBASEAPI BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
WINBASEAPI BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
WINBASEAPI HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
WINBASEAPI int GetDlgCtrlID(HWND hWnd);
WINBASEAPI LONG GetWindowLongA(HWND hWnd, int nIndex);
WINBASEAPI LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong);
// A subclassing procedure hands what it does not handle to the procedure it replaced.
WINBASEAPI LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
WINBASEAPI int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
WINBASEAPI int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
WINBASEAPI int GetWindowTextLengthA(HWND hWnd);
WINBASEAPI BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);

// Rectangles in screen coordinates; a child's position is given relative to its parent's client
// area. The client area is the window less the frame and caption its styles ask for: a sizing
// frame (WS_THICKFRAME), a dialog frame (WS_DLGFRAME, WS_CAPTION, WS_EX_DLGMODALFRAME) or a
// border (WS_BORDER), an edge inside it (WS_EX_CLIENTEDGE, WS_EX_STATICEDGE), the caption, and
// the window's own scroll bars (WS_VSCROLL on the right, WS_HSCROLL at the bottom).
WINBASEAPI BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
WINBASEAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
// The window rectangle a client rectangle needs with these styles.
WINBASEAPI BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
// Points from one window's client coordinates to another's (null: the screen); answers the
// shift, x in the low word and y in the high word.
WINBASEAPI int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
WINBASEAPI BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
WINBASEAPI BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
WINBASEAPI BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
WINBASEAPI BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
WINBASEAPI BOOL BringWindowToTop(HWND hWnd);
WINBASEAPI BOOL ShowWindow(HWND hWnd, int nCmdShow);
// Visible when it and every parent has WS_VISIBLE.
WINBASEAPI BOOL IsWindowVisible(HWND hWnd);
// The front visible window under the screen point, of whichever program: down to its deepest
// child in this program's own windows, another program's top-level window as it is.
WINBASEAPI HWND WindowFromPoint(POINT Point);

WINBASEAPI BOOL EnableWindow(HWND hWnd, BOOL bEnable);
WINBASEAPI BOOL IsWindowEnabled(HWND hWnd);
// Focus, capture and the active window belong to the calling thread; a window of another
// thread cannot take them (null answered). The foreground window is the desktop's.
WINBASEAPI HWND SetFocus(HWND hWnd);
WINBASEAPI HWND GetFocus(void);
WINBASEAPI HWND SetCapture(HWND hWnd);
WINBASEAPI HWND GetCapture(void);
WINBASEAPI BOOL ReleaseCapture(void);
WINBASEAPI HWND SetActiveWindow(HWND hWnd);
WINBASEAPI HWND GetActiveWindow(void);
// One foreground window for the desktop, of whichever program; a program sets its own.
WINBASEAPI BOOL SetForegroundWindow(HWND hWnd);
WINBASEAPI HWND GetForegroundWindow(void);

// Another thread's active, focus and capture windows (idThread 0: the foreground window's
// thread), as input that comes from outside the program looks for where to go.
struct GUITHREADINFO {
  DWORD cbSize;
  DWORD flags;
  HWND hwndActive;
  HWND hwndFocus;
  HWND hwndCapture;
  HWND hwndMenuOwner;
  HWND hwndMoveSize;
  HWND hwndCaret;
  RECT rcCaret;
};
typedef GUITHREADINFO* PGUITHREADINFO;
// FALSE for a thread of another program or one with no windows' queue.
WINBASEAPI BOOL GetGUIThreadInfo(DWORD idThread, PGUITHREADINFO pgui);
