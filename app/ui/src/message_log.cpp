// The window-message log: every message that reaches the window's default handling, while the
// user's setting asks for it.
#include "ui/main_dlg.h"

void CMainDlg::OpenMessageLog() {}
void CMainDlg::CloseMessageLog() {}
void CMainDlg::WriteMessageLine(UINT, WPARAM, LPARAM) {}
