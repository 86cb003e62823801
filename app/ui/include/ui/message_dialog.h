// The general message: a text, answered with OK alone (mode 0) or with two buttons.
#pragma once
#include <mfc/mfc.h>

// 1 accepted; 2 declined, also when the user leaves the session or the machine sleeps or wakes.
class CMessageDlg : public CDialog {
 public:
  CMessageDlg() : CDialog(218) {}
  // Text is string MessageId; the drive's message is open from here. Mode 4 names the buttons
  // Yes and No, any other nonzero mode OK and Cancel.
  void SetMessage(UINT MessageId, int Drive, UINT Mode);
  CString m_text;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnSessionChange(UINT Event, UINT Session);
  UINT OnPowerBroadcast(UINT Event, LPARAM Data);
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  UINT m_mode = 0;
  UINT m_messageId = 0;
};
