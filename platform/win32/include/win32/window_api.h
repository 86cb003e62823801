// Windows and messages: window classes and procedures, windows (drawn only where a program
// loads the drawn window layer, win32/drawing_layer.h), a message queue for each thread that uses one, posted and sent messages, and timers on the
// kernel stand-in's one clock. A message sent to a window of another thread is handled by that
// thread when it next looks at its queue; the sender meanwhile handles the messages sent to it.
#pragma once
#include "win32/base_types.h"
#include "win32/process_api.h"
#include "win32/geometry_types.h"
#include "win32/window_messages.h"

typedef struct HWND__* HWND;
typedef unsigned int UINT;
typedef uintptr_t WPARAM, UINT_PTR;
typedef intptr_t LPARAM, LRESULT;
typedef WORD ATOM;
typedef HANDLE HMENU;
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef VOID (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef ULONG_PTR DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_COPYDATA 0x004A
#define WM_QUIT 0x0012
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_INITDIALOG 0x0110
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

// A button's click, as WM_COMMAND's notification code.
#define BN_CLICKED 0

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)

#define HWND_MESSAGE ((HWND)(intptr_t)-3)

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

// Class style: the window's system menu has no Close item (kept; nothing draws the menu).
#define CS_NOCLOSE 0x0200

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HANDLE hIcon;
  HANDLE hCursor;
  HANDLE hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

// WM_COPYDATA's block: lParam points at it, and the data it names travels whole to a window of
// another program.
struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
};
typedef COPYDATASTRUCT* PCOPYDATASTRUCT;

struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L

WINBASEAPI ATOM RegisterClassA(const WNDCLASSA* lpWndClass);
WINBASEAPI BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
// The window's place, size and style are kept; it is drawn only where the drawn window layer is
// loaded, and the menu is kept for nobody. The window belongs to the calling thread, which gets WM_NCCREATE and WM_CREATE before this returns.
WINBASEAPI HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                                int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                LPVOID lpParam);
WINBASEAPI BOOL DestroyWindow(HWND hWnd);
WINBASEAPI BOOL IsWindow(HWND hWnd);
// The front top-level window of the desktop of that class and title (either null for any),
// whichever program of the machine made it.
WINBASEAPI HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
WINBASEAPI DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
WINBASEAPI LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex);
WINBASEAPI LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCL_STYLE (-26)
// A field of the window's class: its background brush (a brush, or a COLOR_* index + 1), cursor,
// icon or class style.
WINBASEAPI ULONG_PTR GetClassLongPtrA(HWND hWnd, int nIndex);
WINBASEAPI LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

WINBASEAPI BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
WINBASEAPI BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
WINBASEAPI VOID PostQuitMessage(int nExitCode);
// To a window of another program WM_COPYDATA (its block travels through the host) and the
// messages that carry integers only are sent (ERROR_NOT_SUPPORTED for others); the sender waits
// for the receiver's answer and meanwhile handles what is sent to its own thread, from this
// program or another.
WINBASEAPI LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
// SendMessageA waiting at most uTimeout ms of the one clock (0 with ERROR_TIMEOUT once it has
// passed; the receiver may still handle the message later). The sender handles what is sent to
// it meanwhile, whatever the flags say. Waiting for another program, the wait also ends after
// uTimeout ms of real time: that program runs on real time.
WINBASEAPI LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                                       PDWORD_PTR lpdwResult);
// The stand-in's own: who sent the WM_COPYDATA from another program that this thread handles
// now, as the host system vouches for it (the sender's process and account). FALSE while no
// such message is being handled.
WINBASEAPI BOOL GetCopyDataSender(LPDWORD lpProcessId, LPSTR lpUserName, DWORD nSize);
// Handles the messages sent to this thread, then takes the next posted message (or WM_TIMER of
// a timer that is due) for hWnd (null: any) within [wMsgFilterMin, wMsgFilterMax] (0, 0: any).
// GetMessageA waits for one and answers 0 for WM_QUIT; PeekMessageA answers at once.
WINBASEAPI BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
WINBASEAPI BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
WINBASEAPI BOOL TranslateMessage(const MSG* lpMsg);
WINBASEAPI LRESULT DispatchMessageA(const MSG* lpMsg);

// Timers of the calling thread: WM_TIMER every uElapse ms of the one clock (to lpTimerFunc
// when given). A timer set again with its id starts over.
WINBASEAPI UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
WINBASEAPI BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
