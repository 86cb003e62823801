// The short questions and notices around the disc operations.
#pragma once
#include <mfc/mfc.h>

// The erase question: 1 erase, 2 not.
class CEraseMessageDlg : public CDialog {
 public:
  CEraseMessageDlg() : CDialog(272) {}

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
};

// The dual-layer warning: 6 yes, 7 no; 14 and 15 the same with "do not warn again" ticked.
class CDLWarnDlg : public CDialog {
 public:
  CDLWarnDlg() : CDialog(274) {}

 protected:
  void OnOK() override;
  void OnCancel() override;
};

// Defective areas found on the disc: 1 continue, 2 try again, 3 stop.
class CDiscErrorsDlg : public CDialog {
 public:
  CDiscErrorsDlg() : CDialog(216) {}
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
class CNotEnabledDlg : public CDialog {
 public:
  CNotEnabledDlg() : CDialog(276) {}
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
