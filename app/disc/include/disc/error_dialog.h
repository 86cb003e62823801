// CErrorDlg: the modal error dialog ErrorObj::ShowError shows when it is not told to use a
// message box. Its template lives in the application's resource library; it shows the heading
// and the message the error object chose, each loaded (and formatted) as the box's text is.
#pragma once
#include <mfc/mfc.h>

#include <string>

#include "disc/error_dialog_ids.h"

namespace disc {

class CErrorDlg : public CDialog {
 public:
  // Heading 0 shows none; Drive is kNoDrive or an index 0..25; a null Detail leaves the message
  // string as it stands, otherwise the string is a format of Detail.
  CErrorDlg(UINT HeadingId, UINT MessageId, int Drive, const char* Detail);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;

  CWnd m_okButton;

 private:
  UINT HeadingId_, MessageId_;
  int Drive_;
  bool HasDetail_;
  std::string Detail_;
};

}  // namespace disc
