// The main window's frame messages: drive selection, the hand-over from a second instance, the
// releases after jobs, the timers, Enter and Escape.
#include <disc/disc_identification.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>

#include "ui/main_dlg.h"
#include "ui/private_messages.h"
#include "ui/progress_dlg.h"
#include "ui/start_state.h"
#include "ui/tovanel_app.h"

namespace ui {

// Carries out the window's drive selection, its job and release messages, its timers and its keys,
// and tells which private messages bring an address in a parameter. Menu and message selection
// meet in SelectDrive, which keeps the window's fields and m_jobs in step. Handlers that get a
// drive number check it before using it as an index. s_eraseRequested, set by the erase flow,
// changes how OnFnkRelease lets go of a drive. A new message that passes a pointer must be added
// to the switch here, or it is reported as carrying none.
bool CarriesAddress(UINT Message) {
  switch (Message) {
    case WM_USER_RENAME_FILE:
    case WM_USER_POWER_WARNING:
    case WM_USER_MAKE_PROGRESS:
    case WM_USER_FILE_OVERWRITE:
    case WM_USER_DO_MESSAGE:
    case WM_USER_SHELL_DROP:
    case WM_USER_FIX_LONGNAME:
    case WM_USER_BEGIN_FORMAT_FOR_JOB:
      return true;
    default:
      return false;
  }
}

}  // namespace ui

namespace {
bool ValidDrive(long Index) { return Index >= 0 && Index < kDriveCount; }
}  // namespace

// Returns TRUE at once for the drive already selected, without rereading its disc. A drive out of
// range or not in m_dwCurDrives gives FALSE and leaves the selection as it was.
BOOL CMainDlg::SelectDrive(int Index) {
  if (Index == m_curDrive && Index != kNoDrive) return TRUE;
  if (!ValidDrive(Index) || !(m_dwCurDrives & (1u << Index))) return FALSE;
  m_curDrive = Index;
  m_jobs.CurrentDrive = Index;
  // Start at 0, so the disc counts as not blank unless the query says otherwise.
  int rewritable = 0, blank = 0;
  disc::IsDriveMounted(Index, &rewritable, &blank);
  m_currentDiscBlank = blank;
  m_jobs.CurrentDiscBlank = blank;
  WriteSetting("SelectedDrive", static_cast<DWORD>(Index));
  UpdateVolumeName(Index);
  DrawDriveText();
  return TRUE;
}

void CMainDlg::OnSelectDriveCommand(UINT nID) {
  // Turns the command id into a position counted from 1 among the drives present. With drives 3
  // and 5 present, the second menu item gives 2, and the loop stops at drive 5.
  const UINT wanted = nID - (ID_SELECT_DRIVE_FIRST - 1);
  UINT seen = 0;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!(m_dwCurDrives & (1u << i))) continue;
    if (++seen == wanted) {
      SelectDrive(i);
      return;
    }
  }
}

LRESULT CMainDlg::OnSelectDriveMessage(WPARAM wParam, LPARAM) {
  // WPARAM is unsigned, so this one comparison also keeps out negative numbers.
  if (wParam < static_cast<WPARAM>(kDriveCount)) SelectDrive(static_cast<int>(wParam));
  return 0;
}

LRESULT CMainDlg::OnUnhide(WPARAM, LPARAM) {
  m_hidden = false;
  m_jobs.Hidden = 0;
  ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
  ::SetForegroundWindow(m_hWnd);
  if (!m_OnTop) {
    // Above the other windows once, without staying there.
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  }
  return 0;
}

LRESULT CMainDlg::OnFnkRelease(WPARAM, LPARAM lParam) {
  if (!ValidDrive(lParam)) return 0;
  const int drive = static_cast<int>(lParam);
  // While a requested erase runs, the drive is released in another mode, and the label and the
  // wait below are left out.
  if (s_eraseRequested) {
    disc::ReleaseExclusiveDrive(drive, 2, nullptr);
    return 0;
  }
  disc::ReleaseExclusiveDrive(drive, 0, nullptr);
  // Waits for the disc to leave, at most kReleaseSteps times kReleaseStepMs. The drive is tested
  // before each sleep, so an empty one costs no delay; the window's thread is blocked meanwhile.
  for (int step = 0; step < kReleaseSteps && disc::IsMediaPresent(drive); ++step) Sleep(kReleaseStepMs);
  m_volumeName.clear();
  m_jobs.SetVolumeName(m_volumeName);
  DrawDriveText();
  return 0;
}

LRESULT CMainDlg::OnCompleteProgress(WPARAM, LPARAM lParam) {
  if (!ValidDrive(lParam)) return 0;
  const int drive = static_cast<int>(lParam);
  if (CProgressDlg* progress = m_progress[drive]) {
    progress->Close();
    progress->ShowWindow(SW_HIDE);
  }
  // Cleared even when the drive has no progress window.
  m_progressShown[drive] = 0;
  return 0;
}

LRESULT CMainDlg::OnQuit(WPARAM, LPARAM) {
  EndMainWindow(IDCANCEL);
  return 1;
}

LRESULT CMainDlg::OnDisablePopups(WPARAM, LPARAM) {
  if (m_app) m_app->BlockMediaINsertionPopups();
  return 0;
}

LRESULT CMainDlg::OnEnablePopups(WPARAM, LPARAM) {
  if (m_app) m_app->UnblockMediaINsertionPopups();
  return 0;
}

LRESULT CMainDlg::OnUnlockUnmounted(WPARAM, LPARAM lParam) {
  if (ValidDrive(lParam)) disc::ReleaseUnmountedDrive(static_cast<int>(lParam), 1);
  return 0;
}

LRESULT CMainDlg::OnRescanDrives(WPARAM, LPARAM) {
  disc::RefreshEnabledDriveFlags();
  return 1;
}

LRESULT CMainDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_mainIcon); }

void CMainDlg::OnTimer(UINT_PTR nIDEvent) {
  switch (nIDEvent) {
    case kReleaseTimer:
      OnReleaseTimer();
      break;
    case kPowerTimer:
      // A tick that comes while a check is still running is dropped, so two checks do not overlap.
      if (!m_powerCheckRunning) RunPowerCheck();
      break;
    case kSlideTimer:
      OnSlideTimer();
      break;
    default:
      Default();
  }
}

void CMainDlg::OnOK() {
  HWND focus = ::GetFocus();
  // Enter acts as a press of the focused button. With no focus the id is 0, which matches no case,
  // and Enter does nothing; it does not close the window.
  switch (focus ? ::GetDlgCtrlID(focus) : 0) {
    case IDC_EJECT: OnEject(); break;
    case IDC_HELP_BUTTON: OnHelp(); break;
    case IDC_OPTIONS: OnOption(); break;
    case IDC_MINI: OnMini(); break;
    case IDC_HIDE: OnHide(); break;
    case IDC_OPEN_DISC: OnOpenDisc(); break;
    default: break;
  }
}

void CMainDlg::OnCancel() {
  // Escape never ends the window; discs whose background format runs are ejected.
  for (int i = 0; i < kDriveCount; ++i) {
    if (!(m_dwCurDrives & (1u << i))) continue;
    int rewritable = 0, blank = 0, status = 0;
    // Drives that are not mounted are passed over before their format status is asked.
    if (!disc::IsDriveMounted(i, &rewritable, &blank)) continue;
    if (disc::GetBackgroundFormatStatus(i, &status) && (status == 1 || status == 2)) EjectDisc(i, true);
  }
}
