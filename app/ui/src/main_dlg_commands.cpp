// The main window's drive commands, drops and the relays of the worker threads' questions.
#include "ui/main_dlg.h"

#include <disc/drive_status.h>
#include <disc/jobs/job_messages.h>

void CMainDlg::OnScan() {}
void CMainDlg::OnExit() { EndMainWindow(IDOK); }
void CMainDlg::OnPasteCommand() {}
void CMainDlg::OnRename() {}
void CMainDlg::OnProperties() {}
void CMainDlg::OnOpenDisc() {}
void CMainDlg::OnEnableDriveAccess() {}
void CMainDlg::OnDisableDriveAccess() {}
void CMainDlg::OnToggleDriveAccess() {}
LRESULT CMainDlg::OnLButtonDblClk(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnDropFiles(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnRefresh(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnRenameFile(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnStartRotation(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnStopRotation(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnVerifyErrors(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnPowerWarning(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnMakeProgress(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnFileOverwrite(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnDoMessage(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnShellDrop(WPARAM, LPARAM) { return 0; }
LRESULT CMainDlg::OnFixLongName(WPARAM, LPARAM) { return kLongNameSkip; }
bool CMainDlg::AskAuthoring(const disc::ScanInfo&) { return false; }
std::string CMainDlg::WebSite() { return m_webLink; }
int CMainDlg::AskOverwrite(const std::string&, const WIN32_FIND_DATAA&, const WIN32_FIND_DATAA&) {
  return disc::kKeepExisting;
}
void CMainDlg::ShowFailure(const std::string&) {}

int CMainDlg::FindRecorderWithMedia() {
  for (int i = 0; i < kDriveCount; ++i)
    if ((m_dwCurDrives & (1u << i)) && disc::IsMediaPresent(i)) return i;
  return kNoDrive;
}

int CMainDlg::FindFirstRecorder() {
  for (int i = 0; i < kDriveCount; ++i)
    if (m_dwCurDrives & (1u << i)) {
      UpdateVolumeName(i);
      return i;
    }
  return kNoDrive;
}

void CMainDlg::InitCommandLog(int) {}
void CMainDlg::CreateDriveWindows(int) {}
