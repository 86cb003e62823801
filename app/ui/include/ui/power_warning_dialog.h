// The battery warning: a notice or a question, with a box that turns the warning off for good.
#pragma once
#include <disc/jobs/job_messages.h>
#include <mfc/mfc.h>
#include <wingdi.h>

#include <cstdint>

#include "ui/dialog_support.h"

// 1 go on (a question's Go on), 0 stop (also when the user leaves the session).
class CPowerWarningDlg : public ui::CSessionBoundDlg {
 public:
  CPowerWarningDlg() : CSessionBoundDlg(217, 0) {}
  void SetInfo(const PowerWarningInfo* Info);
  int m_dontShow = 0;
  CString m_text;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnGoOn();
  DECLARE_MESSAGE_MAP()

 private:
  void EndReadingBox(int Result);
  uint32_t m_secondValue = 0, m_firstValue = 0;
  HICON m_icon = nullptr;
  uint32_t m_messageId = 0;
  uint32_t m_question = 0;
};
