// The format question: the volume name and, on rewritable discs, quick or full format.
#pragma once
#include <disc/format_choice.h>
#include <mfc/mfc.h>

#include <cstdint>

// 1: format with the job's chosen item, its label set to the name typed; 0: cancelled, also
// when the user leaves the session or the machine goes to sleep.
class CFormatDlg : public CDialog {
 public:
  CFormatDlg() : CDialog(140) {}
  // Takes the job whose chosen item is preselected; the drive's format question is open from here.
  void SetChoice(disc::FormatJobRecord* Job);
  CString m_label;
  uint32_t m_extraValue = 0;
  int m_compressionAllowed = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnQuick();
  void OnFull();
  void OnHelpTopic();
  void OnSessionChange(UINT Event, UINT Session);
  UINT OnPowerBroadcast(UINT Event, LPARAM Data);
  BOOL OnQueryEndSession();
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  disc::FormatItem* ChecksChosen() const;
  disc::FormatJobRecord* m_job = nullptr;
};
