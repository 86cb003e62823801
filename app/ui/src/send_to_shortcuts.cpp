// The per-drive shortcuts in the user's Send To folder.
#include "ui/main_dlg.h"

void CMainDlg::UpdateSendToShortcuts(bool) {}
bool CMainDlg::CreateSendToShortcut(int) { return false; }
void CMainDlg::RemoveSendToShortcut(int) {}
std::string CMainDlg::SendToShortcutPath(int) { return std::string(); }
