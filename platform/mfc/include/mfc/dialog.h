// CDialog: a dialog's behaviour in its class. A dialog whose template is among the program's
// resources is made from it by the dialog manager where windows are drawn (window_ui/dialog_api.h):
// its data exchange reads and writes the real controls, and a modal one's answer acts through
// them as dialog_api.h says (the form below included). Otherwise a modal dialog stands as a
// window with no controls and the scripted responder plays the user:
// DoModal asks it (kind "dialog", the template id, the window's caption), puts the values the
// answer gives into the dialog's controls and clicks the button it names, so that the dialog's
// own handlers (OnOK, OnCancel, its message map) end it.
//
// A dialog's answer in "gui_answers" (or a test's queue): the button, then control values,
//   dialog | id=130 | ok 1004=1 1035="Disc 1"
// The button is a name (ok, cancel, abort, retry, ignore, yes, no, close) or a command id; a
// value is ID=WORD or ID="TEXT WITH SPACES" (no quote inside), as a check box's state (0, 1, 2),
// a radio group's choice (its first id), or an edit's text. An answer the dialog does not end
// with leaves it up for the next answer. With none, the dialog gets Enter (OK), or in strict mode
// Cancel, and is reported; a dialog that still stands then is ended with that button's id.
#pragma once
#include <map>

#include "mfc/data_exchange.h"
#include "mfc/window.h"

typedef intptr_t INT_PTR;

class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

  // Answers the end code EndDialog was given, or -1 when the dialog could not be made or the
  // program's WM_QUIT came meanwhile.
  virtual INT_PTR DoModal();
  // A modeless dialog: its window made (hidden) and initialised; the caller shows it.
  virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  // The window stands: the controls get the members' values (UpdateData(FALSE)).
  virtual BOOL OnInitDialog();
  // IDOK: the controls' values to the members, then the end with IDOK; stays up when a value
  // is refused.
  virtual void OnOK();
  // IDCANCEL: ends with IDCANCEL.
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange* pDX);
  // TRUE: the controls' values to the members; FALSE: the members' values to the controls.
  // Answers FALSE when a value was refused.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  // Ends the modal loop with nResult (a modeless dialog is hidden).
  void EndDialog(int nResult);
  // A command the dialog's map does not handle goes on to its owner, then to the application.
  BOOL OnCmdMsg(UINT nID, int nCode) override;
  // A modeless dialog made from its template takes its keyboard from the program's loop.
  BOOL PreTranslateMessage(MSG* pMsg) override;

  // The values of the dialog's controls by control id, as the user left them: what DDX reads
  // and writes (the real controls of a dialog made from its template).
  CString GetControlValue(int nIDC) const;
  void SetControlValue(int nIDC, LPCTSTR lpszValue);
  BOOL HasControlValue(int nIDC) const { return m_controlValues.count(nIDC) != 0; }

  UINT m_nIDHelp = 0;
  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;

  static CRuntimeClass classCDialog;
  CRuntimeClass* GetRuntimeClass() const override { return &classCDialog; }

 protected:
  LRESULT HandleInitDialog(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  // Makes the dialog's window, owned by Owner; FALSE when it cannot be made.
  BOOL CreateDialogWindow(HWND Owner);
  // The responder's answers act until the dialog ends; FALSE when WM_QUIT came.
  bool RunScriptedModal();
  // Serves the thread's messages for Ms on the one clock, or until the dialog ends.
  bool ServeWhileUp(DWORD Ms);

  std::map<int, CString> m_controlValues;
  int m_nModalResult = -1;
  bool m_bModal = false, m_bEnded = false;
  bool m_bOnTemplate = false;  // made from its template by the dialog manager
};
