// The dialog manager: dialogs made from the extended templates of a module's resources (our
// resource compiler's), laid out in dialog units of the template's font, modal or modeless,
// and the keyboard of a dialog (IsDialogMessageA): Tab and Shift+Tab through the WS_TABSTOP
// controls, the arrows within a WS_GROUP group, Enter for the default button, Esc for Cancel.
//
// A modal dialog asks the scripted responder (kind "dialog", the template id, the caption) and
// the answer acts through the real controls, as a user would, so the dialog's own procedure runs.
// Actions, separated by ";":
//   click ID        a click on the control's middle (a button, a check box, a radio button)
//   set ID "text"   the edit's text replaced, typed key by key (its notifications sent); for a
//                   drop-down list, its item with that text (in either case) chosen as a click would
//   check ID [0|1]  a check box or radio button clicked until it shows the state (1 by default)
//   select ID N     a list box's or drop-down list's item N chosen as a click would
//   press KEY       a key pressed where the focus is: IDOK (Enter), IDCANCEL (Esc), TAB, SPACE
//   tab N           tab N of the dialog's tab control clicked (a property sheet's pages)
// A control is looked for in the dialog, then on the pages shown in it.
// The form of the framework's answers is taken too: a button then ID=VALUE pairs
// ("ok 1004=1 1035=\"Disc 1\""): values through the controls (a drop-down list's value is its
// item's number or text), then the button clicked.
// With no answer the dialog gets Enter (in strict mode Esc, reported); one still standing after
// its answer acted is ended with that key's id, so a dialog never hangs.
#pragma once
#include "window_ui/api.h"

typedef intptr_t INT_PTR;
// TRUE when it handled the message; what it leaves goes to the dialog's default handling.
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// The dialog's longs: what a handled message answers (WM_NOTIFY's result), and a value of the
// dialog's own.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

// The dialog's window: hidden until its WM_INITDIALOG is done unless the template has
// WS_VISIBLE; null when the template is missing, damaged, or WM_INITDIALOG's window was destroyed.
WINUSERAPI HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                   LPARAM dwInitParam);
// Runs the dialog modal, its owner disabled; answers EndDialog's result (-1 when it cannot be made).
WINUSERAPI INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                                   LPARAM dwInitParam);
WINUSERAPI BOOL EndDialog(HWND hDlg, INT_PTR nResult);
WINUSERAPI LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Handles lpMsg when it is the dialog's keyboard or a message for one of its controls.
WINUSERAPI BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg);
WINUSERAPI HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
WINUSERAPI HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
// Dialog units to pixels with the dialog's font.
WINUSERAPI BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);

WINUSERAPI LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
WINUSERAPI BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
WINUSERAPI UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
WINUSERAPI BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
WINUSERAPI UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
WINUSERAPI BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
WINUSERAPI UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
WINUSERAPI BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
