// The question what to do with dropped data of a kind another of the maker's applications
// serves: hand it to that application, or copy it to the disc. Asked on the drop's own thread.
#pragma once
#include <disc/hand_off.h>
#include <mfc/mfc.h>

#include "ui/dialog_support.h"

// Controls of the data-choice question.
constexpr int kChoiceMessage = 1098, kChoiceList = 1109, kChoiceDontAsk = 1081;
constexpr int kChoiceAccept = 1102, kChoiceCancel = 1021, kChoiceHelp = 1103;

// Answers the chosen entry's index (0 to 2), with disc::kChoiceDontAskAgain added when the
// user ticked "do not ask again"; disc::kChoiceCancelled for its cancel button;
// disc::kChoiceClosed when it was closed another way (Escape, the close box, the session's
// end), which the hand-off takes as cancelled. The session's events are passed on to its parent.
class CDataChoiceDlg : public ui::CSessionBoundDlg {
 public:
  CDataChoiceDlg() : CSessionBoundDlg(229, disc::kChoiceClosed) {}
  void SetChoices(const disc::DataChoiceRequest* Request);

  CString m_message, m_choice1, m_choice2, m_choice3;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void OnAccept();
  void OnCancelChoice();
  void OnHelp();
  LRESULT OnSessionChange(WPARAM Event, LPARAM Session);
  DECLARE_MESSAGE_MAP()

 private:
  uint32_t m_kind = 0, m_defaultChoice = 0;
};
