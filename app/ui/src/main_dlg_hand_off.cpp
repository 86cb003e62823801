// The main window's side of the hand-off of dropped data to the maker's other applications:
// the questions, asked on the drop's own thread, and what the hand-off changes on the windows.
#include <disc/jobs/drive_masks.h>

#include "ui/data_choice_dlg.h"
#include "ui/main_dlg.h"
#include "ui/message_dialog.h"

namespace {
constexpr UINT kManyFilesText = 57426;
constexpr UINT kOkCancel = 1;
}  // namespace

int CMainDlg::AskDataChoice(const disc::DataChoiceRequest& Request) {
  CDataChoiceDlg dialog;
  dialog.SetChoices(&Request);
  // A question that could not be shown was not answered: the hand-off takes it as closed.
  const INT_PTR answer = dialog.DoModal();
  return answer < 0 ? disc::kChoiceClosed : static_cast<int>(answer);
}

bool CMainDlg::ConfirmManyFiles() {
  CMessageDlg dialog;
  dialog.SetMessage(kManyFilesText, kNoDrive, kOkCancel);
  return dialog.DoModal() == IDOK;
}

void CMainDlg::HideDriveWindow(int Drive) { HidePrepWindow(Drive); }

void CMainDlg::RestoreZOrder() {
  if (m_hWnd) ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CMainDlg::MarkForDvdVideoOrder(int Drive) { disc::SetVTSBit(Drive, true); }
