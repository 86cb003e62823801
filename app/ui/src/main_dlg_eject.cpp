// The main window's eject flows.
#include "ui/main_dlg.h"

void CMainDlg::OnEject() {}
LRESULT CMainDlg::OnEjectRequest(WPARAM, LPARAM) { return 0; }
void CMainDlg::EjectDisc(int, bool) {}
