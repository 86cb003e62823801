// Input routing: the mouse and keyboard come in here (from the presenter or the responder) and
// go where the classic system sends them: a mouse message to the window under the point, or to
// the one that holds the capture, in its client coordinates (WM_NC* with the hit test on the
// frame); keys to the focus window of the foreground window's thread. Each lands in the queue
// of the window's thread; the program's message loop takes it from there.
#pragma once
#include "window_ui/api.h"

// The stand-in's own: a button of the mouse (VK_LBUTTON, VK_RBUTTON) going down or up at a point
// of the screen; FALSE when no window of this program is there.
WINUSERAPI BOOL InputMouseButton(POINT ptScreen, UINT vkButton, BOOL bDown);
WINUSERAPI BOOL InputMouseMove(POINT ptScreen);
// Where the pointer is on the screen, as the input last put it ((-1, -1) before it came).
WINUSERAPI BOOL GetCursorPos(LPPOINT lpPoint);
// The wheel turned by nDelta (WHEEL_DELTA a notch, away from the user positive): WM_MOUSEWHEEL
// to the focus window, with the delta in wParam's high word and the point of the screen.
#define WM_MOUSEWHEEL 0x020A
#define WHEEL_DELTA 120
#define GET_WHEEL_DELTA_WPARAM(w) ((short)HIWORD(w))
WINUSERAPI BOOL InputMouseWheel(POINT ptScreen, short nDelta);
// A key going down or up (WM_KEYDOWN/WM_KEYUP to the focus); printable keys typed go as WM_CHAR.
WINUSERAPI BOOL InputKey(UINT vk, BOOL bDown);
// Text typed: WM_CHAR for each character, to the focus.
WINUSERAPI BOOL InputText(LPCSTR text);
// Down (high bit) as the keys came in; toggles are not kept.
WINUSERAPI SHORT GetKeyState(int nVirtKey);
// A key down (WM_KEYDOWN, WM_SYSKEYDOWN, with exactly the shift keys an entry names) or a character
// typed (WM_CHAR) that the table names is sent to hWnd as WM_COMMAND (code 1) with its command;
// answers 1 then, else 0 and the message is left to the caller.
WINUSERAPI int TranslateAcceleratorA(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg);

// Leave tracking: once the pointer leaves the window's client area (or is not over it when the
// tracking is asked for), WM_MOUSELEAVE is posted to it and the tracking ends; TME_CANCEL ends
// it without one. One window of each thread is tracked at a time.
#define WM_MOUSELEAVE 0x02A3
#define TME_LEAVE 0x00000002
#define TME_CANCEL 0x80000000
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
typedef TRACKMOUSEEVENT* LPTRACKMOUSEEVENT;
WINUSERAPI BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack);
