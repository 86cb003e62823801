// The system's events as the main window takes them: devices, power, sessions, the end of the
// session and the core's notifications.
#include <disc/api_session.h>
#include <disc/jobs/drive_masks.h>

#include <ui/tray_icon.h>

#include "ui/main_dlg.h"
#include "ui/start_state.h"

void CMainDlg::OnDestroy() {
  EndFormatHandOvers();
  UpdateSendToShortcuts(true);
  if (ui::Start().OsClass >= ui::OS_WINXP) disc::UnregisterSessionNotification(m_hWnd);
  ui::Log(1, "OnDestroy, doing cleanup stuff");
  // The drop threads use the window as their host until they end.
  WaitForDrops(kDropEndLimitMs);
  ui::RemoveTrayIcon(m_hWnd);
  SavePosition();
  delete m_settings;
  m_settings = nullptr;
  for (int i = 0; i < kDriveCount; ++i) {
    if (m_jobs.JobSemaphore[i]) CloseHandle(m_jobs.JobSemaphore[i]);
    m_jobs.JobSemaphore[i] = nullptr;
  }
  if (m_changeNotify) disc::StopChangeNotifyThread(m_changeNotify);
  m_changeNotify = nullptr;
  m_jobs.StagingWatch = nullptr;
  while (disc::ReleaseApiSession(true, true) > 0) {
  }
  Default();
}
void CMainDlg::OnEndSession(BOOL) { Default(); }
BOOL CMainDlg::OnQueryEndSession() { return TRUE; }
BOOL CMainDlg::OnDeviceChange(UINT, DWORD_PTR) { return TRUE; }
UINT CMainDlg::OnPowerBroadcast(UINT, LPARAM) { return TRUE; }
void CMainDlg::OnSessionChange(UINT, UINT) {}
LRESULT CMainDlg::OnFsdNotification(WPARAM, LPARAM) { return 0; }
void CMainDlg::MountCapableDrives() {}
void CMainDlg::RunPowerCheck() {}
void CMainDlg::UpdateIMAPIMonitor(int) {}
int CMainDlg::AskToEnable() { return 0; }
