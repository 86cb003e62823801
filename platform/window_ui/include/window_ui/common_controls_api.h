// The common controls: the tab control, the progress bar, the animation control (our clips:
// a PNG strip of frames) and tooltips, with the notices they send their parent as WM_NOTIFY.
// Their classes are registered when the layer is loaded; InitCommonControls* only confirm it.
#pragma once
#include "window_ui/api.h"

#define WM_NOTIFY 0x004E

// The head of every WM_NOTIFY's lParam.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
typedef NMHDR* LPNMHDR;

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
#define ICC_WIN95_CLASSES 0x000000FF
WINUSERAPI void InitCommonControls(void);
WINUSERAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// The tab control: a strip of tabs; the pages under it are its parent's business. A click on a
// tab or Left/Right while it has the focus asks the parent (TCN_SELCHANGING, a nonzero answer
// keeps the tab) and tells it (TCN_SELCHANGE).
#define WC_TABCONTROLA "SysTabControl32"
#define TCM_FIRST 0x1300
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMA (TCM_FIRST + 5)
#define TCM_SETITEMA (TCM_FIRST + 6)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_SETCURFOCUS (TCM_FIRST + 48)
#define TCIF_TEXT 0x0001
#define TCIF_PARAM 0x0008
#define TCN_SELCHANGE (0U - 551U)
#define TCN_SELCHANGING (0U - 552U)
struct TCITEMA {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
typedef TCITEMA* LPTCITEMA;

// The progress bar: a position within a range (0..100 at first), drawn as blocks.
#define PROGRESS_CLASSA "msctls_progress32"
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
struct PBRANGE {
  int iLow;
  int iHigh;
};

// The animation control: ACM_OPENA with the module in wParam and the clip's resource name in
// lParam (no name: the clip is closed), ACM_PLAY with the repeat count in wParam (-1: without
// end) and the frames from..to in lParam's halves (to 0xFFFF: the last), each frame shown for
// the clip's delay on the one clock. It tells its parent ACN_START and ACN_STOP as WM_COMMAND.
#define ANIMATE_CLASSA "SysAnimate32"
#define ACM_OPENA (WM_USER + 100)
#define ACM_PLAY (WM_USER + 101)
#define ACM_STOP (WM_USER + 102)
#define ACM_ISPLAYING (WM_USER + 104)
#define ACN_START 1
#define ACN_STOP 2

// Tooltips: a tip window that shows a tool's text once the mouse has rested on the tool for the
// initial delay (messages of the tool's window relayed to it, or caught itself with TTF_SUBCLASS)
// and hides again after the auto-pop delay, on a button or when the mouse leaves the tool.
#define TOOLTIPS_CLASSA "tooltips_class32"
#define TTF_IDISHWND 0x0001
#define TTF_SUBCLASS 0x0010
#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_NEWTOOLRECTA (WM_USER + 6)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLINFOA (WM_USER + 8)
#define TTM_UPDATETIPTEXTA (WM_USER + 12)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_GETDELAYTIME (WM_USER + 21)
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)
#define TTM_POP (WM_USER + 28)
struct TOOLINFOA {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;       // the window the tool is in
  UINT_PTR uId;    // the tool's id, or with TTF_IDISHWND the tool's own window
  RECT rect;       // the tool's place in hwnd's client area (not with TTF_IDISHWND)
  HINSTANCE hinst; // with a text given as MAKEINTRESOURCE: the module of the string
  LPSTR lpszText;
  LPARAM lParam;
};
typedef TOOLINFOA* LPTOOLINFOA;

// Owner-drawn buttons (BS_OWNERDRAW) ask their parent to draw them with WM_DRAWITEM.
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_FOCUS 0x0010
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
typedef DRAWITEMSTRUCT* LPDRAWITEMSTRUCT;
