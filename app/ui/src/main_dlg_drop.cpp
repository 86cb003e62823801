// Files the shell extension hands over: the ShellDropData block of WM_COPYDATA, and the drop
// thread started for it.
#include "ui/main_dlg.h"

BOOL CMainDlg::OnCopyData(CWnd*, COPYDATASTRUCT*) { return FALSE; }
int CMainDlg::DropFromShell(HDROP, const std::string&, int) { return 1; }
