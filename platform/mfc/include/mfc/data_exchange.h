// Dialog data exchange: DoDataExchange names, control by control, the member that holds the
// control's value; UpdateData runs it one way or the other. A value the member cannot take is
// refused with a message box, and the exchange stops there (UpdateData answers FALSE).
#pragma once
#include "mfc/string_class.h"

class CDialog;
class CWnd;

class CDataExchange {
 public:
  CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  // Refuses the value of the control last exchanged: the exchange stops.
  void Fail() { m_bFailed = TRUE; }

  BOOL m_bSaveAndValidate;  // TRUE: controls to members
  CDialog* m_pDlgWnd;
  BOOL m_bFailed = FALSE;
};

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);
// A check box's state: 0 unticked, 1 ticked, 2 indeterminate.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// A radio group named by its first button: the index of the chosen one, -1 for none.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
// Binds the control's window to the object, once, when the dialog has such a control.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// A text of at most nChars characters.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);
