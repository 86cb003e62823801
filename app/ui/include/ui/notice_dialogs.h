// The short questions and notices around the disc operations.
#pragma once
#include <mfc/mfc.h>

#include "ui/dialog_support.h"

// The short questions end as declined when the user leaves the session.

// The erase question: 1 erase, 2 not.
class CEraseMessageDlg : public ui::CSessionBoundDlg {
 public:
  CEraseMessageDlg() : CSessionBoundDlg(272, 2) {}

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
};

// The dual-layer warning: 6 yes, 7 no; 14 and 15 the same with "do not warn again" ticked.
class CDLWarnDlg : public ui::CSessionBoundDlg {
 public:
  CDLWarnDlg() : CSessionBoundDlg(274, IDNO) {}

 protected:
  void OnOK() override;
  void OnCancel() override;
};

// Defective areas found on the disc: 1 continue, 2 try again, 3 stop (also when the user leaves).
class CDiscErrorsDlg : public ui::CSessionBoundDlg {
 public:
  CDiscErrorsDlg() : CSessionBoundDlg(216, 3) {}
  void SetInfo(int Drive, int Count);
  CString m_text;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnContinue();
  void OnTryAgain();
  void OnStop();
  DECLARE_MESSAGE_MAP()

 private:
  int m_drive = 0;
  int m_count = 0;
};

// Drive-letter access is not on: bit 1 of the answer is yes, bit 0 "do not ask again".
class CNotEnabledDlg : public ui::CSessionBoundDlg {
 public:
  CNotEnabledDlg() : CSessionBoundDlg(276, 0) {}
  int m_dontAsk = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void OnOK() override;
  void OnCancel() override;
};

// A changed setting needs an eject: 1 when "do not show again" was ticked, else 0.
class CNeedEjectDlg : public CDialog {
 public:
  CNeedEjectDlg() : CDialog(280) {}
  int m_dontShow = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
};
