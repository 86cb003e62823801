/*
 * Shows one error in a modal MFC dialog, with its heading and message built by the text helpers
 * that ErrorObj also uses for its log line.
 */
#include "disc/error_dialog.h"

#include "disc/error_obj.h"

namespace disc {

// HasDetail_ keeps a null detail apart from an empty one, since Detail_ is an empty string in both
// cases and only a null one selects the unformatted message.
CErrorDlg::CErrorDlg(UINT HeadingId, UINT MessageId, int Drive, const char* Detail)
    : CDialog(IDD_ERROR_DIALOG),
      HeadingId_(HeadingId),
      MessageId_(MessageId),
      Drive_(Drive),
      HasDetail_(Detail != nullptr),
      Detail_(Detail ? Detail : "") {}

void CErrorDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDOK, m_okButton);
}

BOOL CErrorDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(kAppCaption);
  // Without its template (no resource library) the dialog has no controls to fill.
  if (CWnd* heading = GetDlgItem(IDC_ERROR_HEADING))
    heading->SetWindowText(ErrorHeadingText(HeadingId_, Drive_).c_str());
  if (CWnd* message = GetDlgItem(IDC_ERROR_MESSAGE))
    message->SetWindowText(ErrorMessageText(MessageId_, HasDetail_ ? Detail_.c_str() : nullptr).c_str());
  return TRUE;
}

}  // namespace disc
