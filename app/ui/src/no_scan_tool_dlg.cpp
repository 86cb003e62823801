// The notice that the disc-scanning tool is not installed, with the link to the maker's site.
#include <shell32/shell_execute.h>
#include <ui/web_link.h>

#include "ui/disc_info_dialogs.h"

namespace {
constexpr int kLink = 1204;

bool IsWebAddress(const std::string& Target) {
  return Target.rfind("http://", 0) == 0 || Target.rfind("https://", 0) == 0;
}
}  // namespace

BEGIN_MESSAGE_MAP(CNoVettrixDlg, CDialog)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(kLink, OnLink)
END_MESSAGE_MAP()

BOOL CNoVettrixDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ::SetDlgItemTextA(m_hWnd, kLink, ui::ReadWebLink().Display.c_str());
  return TRUE;
}

// The link opens the maker's site (only a web address is opened), and the notice ends.
void CNoVettrixDlg::OnLink() {
  const std::string target = ui::ReadWebLink().Target;
  if (IsWebAddress(target)) ShellExecuteA(m_hWnd, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  EndDialog(1);
}
