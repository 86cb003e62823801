// The per-drive notice that a disc is being prepared: one line of text, the window fitted to it.
// The main window makes one per drive, hidden, and shows and hides it as the jobs go.
#pragma once
#include <mfc/mfc.h>

class CMainDlg;

class DiscPrepDlg : public CDialog {
 public:
  explicit DiscPrepDlg(CMainDlg* Main = nullptr);

  CString text;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  LRESULT OnShowText(WPARAM Drive, LPARAM TextId);
  void OnShowWindow(BOOL Show, UINT Status);
  DECLARE_MESSAGE_MAP()

 private:
  CMainDlg* main_ = nullptr;
};
