// Property sheets: pages made from dialog templates under a tab control, with OK, Cancel and
// Apply. A page is made when its tab is first chosen (WM_INITDIALOG's lParam is the sheet's copy
// of its PROPSHEETPAGEA); the sheet tells its pages through WM_NOTIFY (PSHNOTIFY): PSN_SETACTIVE
// and PSN_KILLACTIVE as the tabs change (a TRUE DWLP_MSGRESULT keeps the page), PSN_APPLY at OK
// and Apply to every page made (PSNRET_INVALID keeps the sheet open on that page), PSN_RESET at
// Cancel. A page tells the sheet PSM_CHANGED, which lets Apply be pressed.
//
// PropertySheetA runs the sheet modal and asks the scripted responder (kind "propertysheet", the
// caption, the pages' titles joined by ", " as the text); the answer acts through the controls
// as a dialog's does, "tab N" choosing page N.
#pragma once
#include <cstddef>

#include "window_ui/common_controls_api.h"
#include "window_ui/dialog_api.h"

struct PropertySheetPage;
typedef PropertySheetPage* HPROPSHEETPAGE;

#define PSP_DEFAULT 0x00000000
#define PSP_USETITLE 0x00000008

struct PROPSHEETPAGEA {
  DWORD dwSize;  // at least PROPSHEETPAGEA_V1_SIZE; a page may carry data of its own after it
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCSTR pszTemplate;
  HICON hIcon;
  LPCSTR pszTitle;  // with PSP_USETITLE the tab's text, else the template's caption
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  void* pfnCallback;
  UINT* pcRefParent;
  LPCSTR pszHeaderTitle;
  LPCSTR pszHeaderSubTitle;
};
typedef PROPSHEETPAGEA* LPPROPSHEETPAGEA;
typedef const PROPSHEETPAGEA* LPCPROPSHEETPAGEA;
#define PROPSHEETPAGEA_V1_SIZE (offsetof(PROPSHEETPAGEA, pszHeaderTitle))

#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001     // the caption followed by " Properties"
#define PSH_PROPSHEETPAGE 0x00000008 // ppsp: an array of PROPSHEETPAGEA, else phpage: handles
#define PSH_NOAPPLYNOW 0x00000080    // no Apply button

struct PROPSHEETHEADERA {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  HICON hIcon;
  LPCSTR pszCaption;
  UINT nPages;
  UINT nStartPage;
  union {
    LPCPROPSHEETPAGEA ppsp;
    HPROPSHEETPAGE* phpage;
  };
  void* pfnCallback;
};
typedef PROPSHEETHEADERA* LPPROPSHEETHEADERA;
typedef const PROPSHEETHEADERA* LPCPROPSHEETHEADERA;

// What a property-sheet handler is given to offer its pages: TRUE when the sheet took the page.
typedef BOOL (*LPFNADDPROPSHEETPAGE)(HPROPSHEETPAGE, LPARAM);

#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;  // PSN_APPLY: TRUE at OK, FALSE at Apply
};
typedef PSHNOTIFY* LPPSHNOTIFY;

#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)

// The sheet's own controls.
#define IDC_PROPSHEET_TABS 0x3020
#define IDC_PROPSHEET_APPLY 0x3021

// A copy of the page (dwSize bytes of it); null with ERROR_INVALID_PARAMETER for a page too
// small or without a template.
WINUSERAPI HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA constPropSheetPagePointer);
// A page no sheet took; FALSE for a handle that is none (or one a sheet has already used).
WINUSERAPI BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPage);
// Runs the sheet modal, owned by hwndParent; the pages given as handles are destroyed with it.
// Answers 1 when a page's changes were applied (OK or Apply), 0 when none were, -1 when the
// sheet could not be made (no page, or no page's template).
WINUSERAPI INT_PTR PropertySheetA(LPCPROPSHEETHEADERA lppsph);
