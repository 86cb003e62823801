// The start of the main window: OnInitDialog in its order.
#include <disc/api_session.h>
#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/jobs/drive_masks.h>

#include "ui/main_dlg.h"
#include "ui/shell_announce.h"
#include "ui/private_messages.h"
#include "ui/start_state.h"
#include "ui/tovanel_app.h"

namespace {

// Brings the main window up in a fixed order: settings object, API session, stored values, drives,
// buttons, current drive, and only then the visible window. PlaceAtStart works out the position
// and size. ChooseCurrentDrive checks the default drive against the m_dwCurDrives mask, which must
// therefore be filled before it runs, and copies its choice into m_jobs. Several steps depend on
// ui::Start().OsClass.
constexpr int kAnimationX = 4, kAnimationY = 24, kAnimationWidth = 75, kAnimationHeight = 78;

}  // namespace

void CMainDlg::PlaceAtStart(int* X, int* Y, int* Width, int* Height) const {
  *Width = m_mini ? kMiniWidth : kFullWidth;
  *Height = m_mini ? kMiniHeight : kFullHeight;
  // An anchored window is set back from the right and bottom by fixed offsets. With a maximized
  // width of 1936, the full window starts at 1936 - 213 = 1723 on XP and at 1936 - 129 = 1807
  // elsewhere.
  if (m_Anchor) {
    const bool xp = ui::Start().OsClass == ui::OS_WINXP;
    *X = GetSystemMetrics(SM_CXMAXIMIZED) - (m_mini ? (xp ? 353 : 269) : (xp ? 213 : 129));
    *Y = GetSystemMetrics(SM_CYMAXIMIZED) - (m_mini ? 73 : 165);
  } else {
    *X = m_UserX;
    *Y = m_UserY;
  }
}

BOOL CMainDlg::OnInitDialog() {
  const int osClass = ui::Start().OsClass;
  m_powerCheckRunning = false;
  GetWebLink();
  LoadSkinBitmaps();
  m_defaultDrive = kNoDrive;
  m_accelerators = LoadAcceleratorsA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_ACCELERATORS));
  m_jobs.Main = m_hWnd;

  delete m_settings;
  m_settings = new disc::RegKey();
  m_settings->SetRoot(HKEY_CURRENT_USER);
  m_settings->SetBasePath(kSettingsBase);
  m_settings->SetNativeDword(true);

  const bool session = disc::InitApiSession(m_hWnd, &m_volumeHandles, true);
  disc::SyncDriveMaskSettings();
  if (!session) {
    MessageBoxA(nullptr, disc::AppString(IDS_NO_API_SESSION).c_str(), disc::AppString(IDS_CAPTION).c_str(), MB_OK);
    // The application log is detached before its object is deleted and the shared pointer is
    // cleared after, so neither is left pointing at freed memory.
    disc::SetAppLog(nullptr);
    delete ui::Start().Log;
    ui::Start().Log = nullptr;
    EndMainWindow(0);
  }

  GetRegValues();
  m_hidden = !m_ShowAtStart;
  m_jobs.Hidden = m_hidden;
  ::ShowWindow(m_hWnd, SW_HIDE);
  int x = 0, y = 0, width = 0, height = 0;
  PlaceAtStart(&x, &y, &width, &height);

  ui::ApplicationDataFolder();
  CDialog::OnInitDialog();
  ::MoveWindow(m_hWnd, x, y, width, height, FALSE);

  ui::Log(1, "OnInitDialog, Creating regions");
  BuildRegions();
  if (osClass >= ui::OS_WIN2000) {
    ui::Log(1, "OnInitDialog, registering for notifications");
    MountCapableDrives();
  }
  // One bit for each drive: 0x18 stands for D and E.
  m_dwCurDrives = disc::GetCapableDriveMask();
  InitDriveSems();
  InitCommandLog(-1);

  if (m_animation.m_hWnd) {
    m_animation.MoveWindow(kAnimationX, kAnimationY, kAnimationWidth, kAnimationHeight, FALSE);
    m_animation.ShowWindow(SW_HIDE);
  }
  m_animationShown = m_animationRunning = false;
  if (m_SysTray) AddTrayIcon();

  ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_mainIcon));
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_mainIcon));
  SetWindowText(disc::kMainWindowTitle);
  ui::Log(1, "OnInitDialog, Name the dialog - %s", disc::kMainWindowTitle);
  ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(GetExStyle() | WS_EX_ACCEPTFILES));

  CreateTooltip();
  ui::Log(1, "OnInitDialog, Creating buttons");
  CreateButtons();
  if (m_mini) {
    // Cleared first so that OnMini starts from the full state and switches to the small one.
    m_mini = 0;
    OnMini();
  }

  ui::Log(1, "OnInitDialog, m_DefaultDrive = %c", m_defaultDrive >= 0 ? 'A' + m_defaultDrive : '-');
  ui::Log(1, "OnInitDialog, m_dwCurDrives  = 0x%x", static_cast<unsigned>(m_dwCurDrives));
  ChooseCurrentDrive();

  if (osClass == ui::OS_WINVISTA) {
    ui::Log(1, "OnInitDialog, OS = OS_WINVISTA");
  } else if (osClass == ui::OS_WINXP) {
    ui::Log(1, "OnInitDialog, OS = OS_WINXP");
    ReadStagingFolder();
    disc::CheckImapiLeftovers();
  } else {
    ui::Log(1, "OnInitDialog, OS is not OS_WINXP");
  }
  if (osClass == ui::OS_WINVISTA && m_Anchor) MoveOutOfSidebar();

  ::MoveWindow(m_hWnd, x, y, width, height, FALSE);
  DrawBackground();
  DrawDriveText();
  ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, static_cast<LONG>((GetExStyle() & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW));
  // The tool window style set above keeps the window off the taskbar; it has to be in place before
  // the window is shown.
  if (!m_hidden) {
    ::ShowWindow(m_hWnd, SW_SHOW);
    ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    DrawBackground();
    DrawDriveText();
  }

  UpdateSendToShortcuts(false);
  const ui::CommandLineSwitches& switches = ui::Start().Switches;
  // Posted, not sent: the drive change waits for a message loop to pick it up instead of running
  // here.
  if (switches.SelectDrive) PostMessage(disc::WM_USER_SELECT_DRIVE, switches.SelectDriveIndex, 0);

  if (CWnd* options = GetDlgItem(IDC_OPTIONS)) options->SetFocus();
  if (m_OnTop)
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  KeepOnMonitor();
  if (osClass >= ui::OS_WINXP) disc::RegisterSessionNotification(m_hWnd);

  if (!m_ApplicationEnabled && m_ShowEnableDlg == 1) {
    const int answer = AskToEnable();
    // Bit value 2 turns on the start at logon and bit value 1 ends the asking: 3 does both, 1
    // leaves it off and asks no more, 0 leaves it off and the question on.
    if (answer & 2) {
      disc::SetRunAtLogon(true);
      m_ApplicationEnabled = 1;
    } else {
      disc::SetRunAtLogon(false);
    }
    if (answer & 1) m_ShowEnableDlg = 0;
    UpdateReg();
  }
  KeepOnMonitor();
  // FALSE because the focus was set above; TRUE would let the dialog manager move it.
  return FALSE;
}

void CMainDlg::ChooseCurrentDrive() {
  bool useDefault = m_defaultDrive > 0 && m_defaultDrive < kDriveCount && (m_dwCurDrives & (1u << m_defaultDrive));
  if (useDefault) {
    m_curDrive = m_defaultDrive;
    int rewritable = 0, blank = 0;
    bool stateRead = false;
    if (!disc::IsDriveMounted(m_curDrive, &rewritable, &blank) || !disc::GetDriveState(m_curDrive, &stateRead)) {
      // The default gives way only to a recorder that has a medium; if none is found it stays
      // selected.
      const int withMedia = FindRecorderWithMedia();
      if (withMedia >= 0) m_curDrive = withMedia;
    }
  } else {
    m_curDrive = FindFirstRecorder();
    if (m_curDrive >= 0) {
      if (ui::Start().OsClass == ui::OS_WIN9X) {
        // Nothing to watch on these systems: the window is announced at once.
        ui::AnnounceAppWindow(m_hWnd, 1);
      } else if (!StartIdleWatcher()) {
        return;
      }
    }
  }
  m_jobs.CurrentDrive = m_curDrive;
  // With no recorder the calls below have no drive to ask, so the blank flag and the name stay as
  // they are.
  if (m_curDrive < 0) return;
  int rewritable = 0, blank = 0;
  disc::IsDriveMounted(m_curDrive, &rewritable, &blank);
  // Taken over even for a drive that is not mounted: the call's result is ignored and both outputs
  // start at 0.
  m_currentDiscBlank = blank;
  m_jobs.CurrentDiscBlank = blank;
  bool stateRead = false;
  const bool blankText = disc::GetDriveState(m_curDrive, &stateRead) || m_currentDiscBlank;
  // The blank text goes to the window and the jobs alike; the IMAPI monitor and UpdateVolumeName
  // are used only when the default drive was usable.
  if (blankText) {
    m_volumeName = disc::AppString(IDS_BLANK_DISC);
    m_jobs.SetVolumeName(m_volumeName);
    if (useDefault) UpdateIMAPIMonitor(m_curDrive);
  } else if (useDefault) {
    UpdateVolumeName(m_curDrive);
  }
}
