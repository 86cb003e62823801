// The about box and the system menu.
#include "ui/disc_info_dialogs.h"
#include "ui/main_dlg.h"

namespace {
constexpr WPARAM kFirstAboutItem = 0x10, kLastAboutItem = 0x1F;
}  // namespace

LRESULT CMainDlg::OnSysCommand(WPARAM wParam, LPARAM) {
  if (wParam < kFirstAboutItem || wParam > kLastAboutItem) return Default();
  CAboutBoxDlg about;
  about.DoModal();
  return 0;
}

void CMainDlg::OnAbout() {
  CAboutBoxDlg about;
  about.Show();
}
