// The main window's appearance: its skin, buttons, regions, modes, tray icon and placement.
#include "ui/main_dlg.h"

LRESULT CMainDlg::OnPaint(WPARAM, LPARAM) { return Default(); }
void CMainDlg::OnOption() {}
void CMainDlg::OnHelp() {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(IDD_MAIN_DIALOG, 0);
}
void CMainDlg::OnHelpVideo() {}
void CMainDlg::OnMini() {}
void CMainDlg::OnHide() {}
void CMainDlg::OnDriveChoice() {}
void CMainDlg::OnOnTopToggle() {}
LRESULT CMainDlg::OnOnTopMessage(WPARAM, LPARAM) {
  OnOnTopToggle();
  return 1;
}
LRESULT CMainDlg::OnWindowPosChanging(WPARAM, LPARAM) { return Default(); }
LRESULT CMainDlg::OnMouseMove(WPARAM, LPARAM) { return Default(); }
LRESULT CMainDlg::OnLButtonDown(WPARAM, LPARAM) { return Default(); }
LRESULT CMainDlg::OnRButtonUp(WPARAM, LPARAM) { return Default(); }
LRESULT CMainDlg::OnRButtonDown(WPARAM, LPARAM) { return Default(); }
LRESULT CMainDlg::OnDisplayChange(WPARAM, LPARAM) { return Default(); }
void CMainDlg::OnActivate(UINT, CWnd*, BOOL) { Default(); }
LRESULT CMainDlg::OnSysColorChange(WPARAM, LPARAM) { return Default(); }
LRESULT CMainDlg::OnTrayIcon(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnMoveForVista(WPARAM, LPARAM) { return 0; }
void CMainDlg::GetWebLink() {}
void CMainDlg::LoadSkinBitmaps() {}
void CMainDlg::BuildRegions() {}
void CMainDlg::AddTrayIcon() {}
void CMainDlg::CreateTooltip() {}
void CMainDlg::CreateButtons() {}
void CMainDlg::DrawBackground() {}
void CMainDlg::DrawDriveText() {}
void CMainDlg::KeepOnMonitor() {}
void CMainDlg::MoveOutOfSidebar() {}
void CMainDlg::ReadStagingFolder() {}
void CMainDlg::OnSlideTimer() { KillTimer(kSlideTimer); }
bool CMainDlg::StartIdleWatcher() { return true; }
void CMainDlg::RemoveTrayIcon() {}
