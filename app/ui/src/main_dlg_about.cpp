// The about box and the system menu.
#include "ui/main_dlg.h"

LRESULT CMainDlg::OnSysCommand(WPARAM, LPARAM) { return Default(); }
void CMainDlg::OnAbout() {}
