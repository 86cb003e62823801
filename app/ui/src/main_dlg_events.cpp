// The system's events as the main window takes them: drives and media arriving and leaving,
// session switches and the window's end. Power and the end of the session are in
// main_dlg_power.cpp, the core's notifications in main_dlg_notifications.cpp.
#include <disc/api_session.h>
#include <disc/cd_burning.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/drive_masks.h>
#include <disc/jobs/job_helpers.h>

#include <cstdio>

#include <ui/tray_icon.h>

#include "ui/main_dlg.h"
#include "ui/shell_announce.h"
#include "ui/start_state.h"
#include "ui/tovanel_app.h"

namespace {

constexpr DWORD kDevTypHandle = 6;
// With kMaskWaitMs this bounds the wait for a new drive at 21 x 250 = 5250 ms, during which the
// window thread is blocked.
constexpr int kMaskWaitSteps = 21;
constexpr DWORD kMaskWaitMs = 250;
constexpr int kShortcutTries = 3;
constexpr DWORD kRemovalSettleMs = 500;
constexpr DWORD kShellSettleMs = 1000;
constexpr DWORD kVolumeInfoWaitMs = 1000;
constexpr int kSavedIndexReads = 5;

// The handle broadcast's layout: the header, then the handle and the notification.
struct HandleBroadcast {
  // The order and types have to match the system's block, including the natural alignment before
  // Handle; packing the struct would shift the last two fields in a 64-bit build.
  DWORD Size;
  DWORD DeviceType;
  DWORD Reserved;
  HANDLE Handle;
  PVOID Notification;
};

bool ValidDrive(int Drive) { return Drive >= 0 && Drive < kDriveCount; }

// A broadcast can name several drives, of which the first is taken: 0x18 has bits 3 and 4 set and
// gives 3, drive D. An empty mask gives kNoDrive.
int LowestDrive(DWORD UnitMask) {
  for (int i = 0; i < kDriveCount; ++i)
    if (UnitMask & (1u << i)) return i;
  return kNoDrive;
}

void ReadVolumeInformation(int Drive) {
  char root[4];
  std::snprintf(root, sizeof root, "%c:", 'A' + Drive);
  char name[MAX_PATH] = {}, fileSystem[MAX_PATH] = {};
  GetVolumeInformationA(root, name, MAX_PATH, nullptr, nullptr, nullptr, fileSystem, MAX_PATH);
}

// IMAPI's recorder: its drive index while no saved index says that it was taken aside.
bool IsImapiRecorder(int Drive) {
  DWORD index = 0;
  if (disc::ReadImapiDriveIndex(&index) != ERROR_SUCCESS) return false;
  DWORD saved = 0;
  bool savedExists = false;
  // The first failed read ends the loop, and a single success is enough to set savedExists. A
  // saved index thus costs up to 50 ms and makes the result false; without one, the recorder's
  // index alone decides.
  for (int i = 0; i < kSavedIndexReads; ++i) {
    if (disc::ReadSavedImapiDriveIndex(&saved) != ERROR_SUCCESS) break;
    savedExists = true;
    Sleep(10);
  }
  return !savedExists && index == static_cast<DWORD>(Drive);
}

}  // namespace

void CMainDlg::MountCapableDrives() {
  const ULONG mask = disc::GetCapableDriveMask();
  for (int i = 0; i < kDriveCount; ++i) {
    if (!(mask & (1u << i))) continue;
    int rewritable = 0, blank = 0;
    disc::IsDriveMounted(i, &rewritable, &blank);
  }
  // This is the baseline OnDeviceChange compares with to see whether a new drive letter has come
  // up.
  m_lastDriveMask = mask;
}

void CMainDlg::UpdateIMAPIMonitor(int Drive) {
  const int osClass = ui::Start().OsClass;
  if (osClass == ui::OS_WINVISTA) ui::Log(1, "UpdateIMAPIMonitor, XP Specific IMAPI stuff");
  // The order matters: the drive number is checked before IsDriveEnabled uses it, and without a
  // change notifier there is nothing to block or unblock.
  if (osClass != ui::OS_WINXP || !m_changeNotify || !ValidDrive(Drive) || !disc::IsDriveEnabled(Drive)) return;
  if (IsImapiRecorder(Drive))
    disc::UpdateDriveMountBlock(m_changeNotify, Drive);
  else
    disc::UnblockDriveMount(m_changeNotify, Drive);
}

int CMainDlg::DriveOfHandleBroadcast(const void* Header) const {
  if (ui::Start().OsClass < ui::OS_WIN2000) return kNoDrive;
  const auto* broadcast = static_cast<const HandleBroadcast*>(Header);
  // The size is checked before the last field is read, as a shorter block would not contain it. A
  // null notification is refused because it would match the first drive that has none registered.
  if (broadcast->Size < sizeof(HandleBroadcast) || !broadcast->Notification) return kNoDrive;
  for (int i = 0; i < kDriveCount; ++i)
    if (m_volumeHandles.Drives[i].DeviceNotification == broadcast->Notification) return i;
  return kNoDrive;
}

// TRUE lets the system carry on, also for events that do not concern this window. Only a query to
// remove can be refused, with the value that OnQueryRemove returns.
BOOL CMainDlg::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
  // The range keeps out events whose data need not be a device header, so the pointer is not read
  // before this test.
  if (nEventType < DBT_DEVICEARRIVAL || nEventType > DBT_DEVICEREMOVECOMPLETE || !header) return TRUE;
  ui::Log(1, "OnDeviceChange, event type = %d", static_cast<int>(nEventType));
  if (header->dbch_devicetype == kDevTypHandle) {
    if (nEventType != DBT_DEVICEQUERYREMOVE && nEventType != DBT_DEVICEQUERYREMOVEFAILED) return TRUE;
    const int drive = DriveOfHandleBroadcast(header);
    if (drive == kNoDrive) return TRUE;
    if (nEventType == DBT_DEVICEQUERYREMOVE) return OnQueryRemove(drive);
    ui::Log(1, "OnDeviceChange, DBT_DEVICEQUERYREMOVEFAILED");
    return TRUE;
  }
  // Type and size are both checked before the block is read as a volume broadcast.
  if (header->dbch_devicetype != DBT_DEVTYP_VOLUME || header->dbch_size < sizeof(DEV_BROADCAST_VOLUME)) {
    ui::Log(1, "OnDeviceChange, not DBT_DEVTYP_VOLUME");
    return TRUE;
  }
  const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(dwData);
  const int drive = LowestDrive(volume->dbcv_unitmask);
  if (drive == kNoDrive) return TRUE;
  const bool media = volume->dbcv_flags & DBTF_MEDIA;
  // The masks are compared as numbers: with a baseline of 0x08, a mask of 0x18 ends the wait.
  // Should the mask not grow, the event is still handled after the full wait.
  if (nEventType == DBT_DEVICEARRIVAL && !media) {
    // A new drive letter: the core needs a moment before the drive counts as capable.
    for (int i = 0; i < kMaskWaitSteps && disc::GetCapableDriveMask() <= m_lastDriveMask; ++i) Sleep(kMaskWaitMs);
    m_lastDriveMask = disc::GetCapableDriveMask();
  }
  // A drive that is gone can no longer be asked whether it is enabled, so a completed removal goes
  // by the job semaphore instead: without one, the drive was not set up here or has been cleaned
  // up already.
  if (nEventType == DBT_DEVICEREMOVECOMPLETE ? !m_jobs.JobSemaphore[drive] : !disc::IsDriveEnabled(drive))
    return TRUE;
  ui::Log(1, "OnDeviceChange, received request for drive %c:.\n", 'A' + drive);
  if (media) {
    OnMediaEvent(nEventType, drive);
    return TRUE;
  }
  if (nEventType == DBT_DEVICEQUERYREMOVE) return OnQueryRemove(drive);
  OnVolumeDriveEvent(nEventType, drive, true);
  return TRUE;
}

// Agrees to a removal only if no job has the drive and its volume can be locked. Both semaphores
// are held during the test and released whichever way it ends.
BOOL CMainDlg::OnQueryRemove(int Drive) {
  ui::Log(1, "OnDeviceChange, DBT_DEVICEQUERYREMOVE");
  static const char kNoSemaphore[] = "OnDeviceChange, failing query remove for device.  Unable to acquire drive semaphore.\n";
  // The timeout is zero because the system waits for the answer: a busy drive refuses at once
  // instead of holding the query up.
  if (!disc::TakeJobSemaphore(&m_jobs, Drive, 0)) {
    ui::Log(1, "%s", kNoSemaphore);
    return BROADCAST_QUERY_DENY;
  }
  if (!disc::TryAcquireDrive(&m_jobs, Drive, true)) {
    disc::ReleaseJobSemaphore(&m_jobs, Drive);
    ui::Log(1, "%s", kNoSemaphore);
    return BROADCAST_QUERY_DENY;
  }
  bool deny = false;
  int rewritable = 0, blank = 0;
  if (disc::IsDriveMounted(Drive, &rewritable, &blank)) {
    uint32_t kind = 0, code = 0;
    // The lock is a trial and is given back at once; it fails while another program still uses the
    // volume.
    if (disc::AcquireDriveExclusiveNamed(Drive, nullptr, &kind, &code)) {
      disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    } else {
      ui::Log(1, "OnDeviceChange, failing query remove for device.  Unable to get file system lock.\n");
      deny = true;
    }
  }
  ReleaseDrive(Drive);
  if (deny) return BROADCAST_QUERY_DENY;
  // Closed only after the removal is agreed to, so a drive that was refused stays watched.
  if (ui::Start().OsClass >= ui::OS_WIN2000) disc::CloseDriveNotification(&m_jobs, Drive);
  return TRUE;
}

// Volume limits a completed removal: if it is false, the mask is lowered and access switched off,
// but the semaphore, windows, shortcut and current drive are left as they are.
void CMainDlg::OnVolumeDriveEvent(UINT Event, int Drive, bool Volume) {
  const int osClass = ui::Start().OsClass;
  switch (Event) {
    case DBT_DEVICEARRIVAL: {
      disc::EnableDriveAccess(Drive);
      m_dwCurDrives = disc::GetCapableDriveMask();
      // The count of 1 admits one job at a time. A drive that left while a job held it may still
      // have its semaphore, and replacing that would separate the job from those who wait for it.
      if (!m_jobs.JobSemaphore[Drive]) m_jobs.JobSemaphore[Drive] = CreateSemaphoreA(nullptr, 1, 1, nullptr);
      CreateDriveWindows(Drive);
      m_scanOffered[Drive] = 0;
      ui::Log(1, "OnDeviceChange, DBT_DEVICEARRIVAL");
      InitCommandLog(Drive);
      // The first drive to arrive becomes the current one; later arrivals leave the user's
      // selection alone.
      if (m_curDrive == kNoDrive) {
        SelectDrive(FindFirstRecorder());
        DrawDriveText();
      }
      if (osClass == ui::OS_WINXP && m_changeNotify && disc::IsDriveEnabled(Drive)) {
        UpdateIMAPIMonitor(Drive);
        if (!disc::IsCDMedia(Drive)) {
          disc::UnblockDriveMount(m_changeNotify, Drive);
          disc::MountDriveVolume(Drive);
        }
      }
      bool made = false;
      for (int i = 0; i < kShortcutTries && !made; ++i) made = CreateSendToShortcut(Drive);
      // If three attempts fail, whatever an attempt may have left behind is removed.
      if (!made) RemoveSendToShortcut(Drive);
      break;
    }
    case DBT_DEVICEQUERYREMOVEFAILED:
    case DBT_DEVICEREMOVEPENDING:
      ui::Log(1, "OnDeviceChange, event %u", Event);
      break;
    case DBT_DEVICEREMOVECOMPLETE: {
      const ULONG mask = disc::GetCapableDriveMask();
      // The baseline is only lowered here. Raising it would hide a new letter from the wait in
      // OnDeviceChange, which would then run its full length.
      if (mask < m_lastDriveMask) m_lastDriveMask = mask;
      disc::DisableDriveAccess(Drive);
      if (!Volume) break;
      ui::Log(1, "OnDeviceChange, DBT_DEVICEREMOVECOMPLETE");
      m_dwCurDrives = mask;
      // A job that still holds the drive keeps its semaphore and windows; they are closed with
      // the window.
      if (Drive != m_curDrive && disc::TakeJobSemaphore(&m_jobs, Drive, 0)) {
        // Taking the semaphore without a wait has shown that no job holds it, so it can be closed.
        // The null below lets a later arrival create a new one and keeps OnDestroy from closing it
        // twice.
        CloseHandle(m_jobs.JobSemaphore[Drive]);
        m_jobs.JobSemaphore[Drive] = nullptr;
        disc::HideWindow(disc::ProgressWindowOf(&m_jobs, Drive));
        HidePrepWindow(Drive);
      }
      if (m_currentDiscBlank) {
        m_currentDiscBlank = 0;
        m_jobs.CurrentDiscBlank = 0;
        m_volumeName.clear();
        m_jobs.SetVolumeName(m_volumeName);
      }
      // With a current drive of 3 and a mask of 0x10, bit 3 is missing and the drive has gone. The
      // window's and the jobs' copies of the current drive are reset together, and a new one is
      // selected only if there is a candidate.
      if (m_curDrive != kNoDrive && !(mask & (1u << m_curDrive))) {
        ui::Log(1, "OnDeviceChange, DBT_DEVICEREMOVECOMPLETE Current drive went away");
        const int best = GetBestDefaultDrive();
        m_curDrive = kNoDrive;
        m_jobs.CurrentDrive = kNoDrive;
        m_volumeName.clear();
        m_jobs.SetVolumeName(m_volumeName);
        if (best != kNoDrive) SelectDrive(best);
      }
      DrawDriveText();
      if (m_changeNotify) disc::BlockDriveMount(m_changeNotify, Drive);
      StopCommandLog(Drive);
      RemoveSendToShortcut(Drive);
      if (osClass >= ui::OS_WIN2000 && m_volumeHandles.Drives[Drive].DeviceNotification)
        disc::CloseDriveNotification(&m_jobs, Drive);
      break;
    }
    default:
      break;
  }
}

// An arrival is passed to a thread, so the window stays responsive while the disc is looked at. A
// completed removal is handled here, and other media events are ignored.
void CMainDlg::OnMediaEvent(UINT Event, int Drive) {
  const int osClass = ui::Start().OsClass;
  if (Event == DBT_DEVICEARRIVAL) {
    m_scanOffered[Drive] = 0;
    ui::Log(1, "OnDeviceChange, DBT_DEVICEARRIVAL (media)");
    UpdateIMAPIMonitor(Drive);
    CreateDriveWindows(Drive);
    disc::ArrivalJobRecord record = {Drive, m_hWnd, CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    if (record.StartedEvent) {
      // The record and its event end with this block, so DeviceArrivalThread must have taken what
      // it needs from them by the time the start returns.
      StartEventThread(disc::DeviceArrivalThread, &record, record.StartedEvent);
      CloseHandle(record.StartedEvent);
    }
    return;
  }
  if (Event != DBT_DEVICEREMOVECOMPLETE) return;
  if (Drive == m_curDrive) {
    m_currentDiscBlank = 0;
    m_jobs.CurrentDiscBlank = 0;
  }
  if (osClass >= ui::OS_WIN2000 && m_volumeHandles.Drives[Drive].DeviceNotification)
    disc::CloseDriveNotification(&m_jobs, Drive);
  ui::Log(1, "OnDeviceChange, DBT_DEVICEREMOVECOMPLETE (media)");
  // Sleep does not handle messages: the window stands still for half a second here, and for 1.5
  // seconds in all on XP and later.
  Sleep(kRemovalSettleMs);
  if (Drive == m_curDrive) {
    m_volumeName.clear();
    m_jobs.SetVolumeName(m_volumeName);
    DrawDriveText();
  }
  if (osClass >= ui::OS_WINXP) {
    disc::RefreshMyComputer();
    Sleep(kShellSettleMs);
    ui::Log(1, "OnDeviceChange, Media Removal complete, renable IMAPI");
    if (osClass == ui::OS_WINXP) {
      ui::Log(1, "OnDeviceChange, XP Specific IMAPI stuff");
      disc::RefreshTheXPShellTraced(Drive, true);
    } else {
      ui::Log(1, "OnDeviceChange, VISTA");
    }
  } else if (m_curDrive != kNoDrive && disc::TakeJobSemaphore(&m_jobs, Drive, kVolumeInfoWaitMs)) {
    ui::Log(1, "OnDeviceChange, got device sem, doing GetVolumeInfo...");
    ReadVolumeInformation(m_curDrive);
    ui::Log(1, "OnDeviceChange, Releasing sem, done with GetVolumeInfo...");
    disc::ReleaseJobSemaphore(&m_jobs, Drive);
  }
  // Checked for the current drive, which need not be the one in the event, so a name is not left
  // standing for an empty drive.
  if (m_curDrive != kNoDrive && !disc::IsMediaPresent(m_curDrive)) {
    m_volumeName.clear();
    m_jobs.SetVolumeName(m_volumeName);
    ReadVolumeInformation(m_curDrive);
  }
  DrawDriveText();
  PumpMessages();
  if (m_jobs.Hovering) {
    // Reset before the mouse message is sent, so its handler starts from a state of not hovering.
    m_jobs.Hovering = 0;
    ::SendMessageA(m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  }
}

void CMainDlg::OnSessionChange(UINT nSessionState, UINT) {
  CTovanelApp* app = TheApp();
  // Without an application object there is no stored state, and the session counts as active
  // before the event.
  const bool before = app ? app->m_sessionActive : true;
  bool active = before;
  switch (nSessionState) {
    case 1:  // console connect
    case 3:  // remote connect
    case WTS_SESSION_LOGON:
      active = true;
      disc::CheckImapiLeftovers();
      ui::Log(1, "OnWTSSessionChange, Sync'ing up IMAPI");
      break;
    case 2:  // console disconnect
    case 4:  // remote disconnect
    case WTS_SESSION_LOGOFF:
      active = false;
      break;
    default:
      break;
  }
  if (app) app->m_sessionActive = active;
  // Name and display are refreshed only on a real change. A connect followed by a logon therefore
  // refreshes once, though the leftovers are checked both times.
  if (active == before) return;
  if (active && m_curDrive != kNoDrive) {
    UpdateVolumeName(m_curDrive);
  } else {
    m_volumeName.clear();
    m_jobs.SetVolumeName(m_volumeName);
  }
  DrawDriveText();
}

// The order is the point here: the threads are waited for before the settings, windows and
// semaphores they may use are taken away, and the API session is released last.
void CMainDlg::OnDestroy() {
  // A drop waiting for a format on this window would wait for it in vain.
  EndFormatHandOvers();
  const int osClass = ui::Start().OsClass;
  UpdateSendToShortcuts(true);
  if (osClass >= ui::OS_WINXP) disc::UnregisterSessionNotification(m_hWnd);
  ui::Log(1, "OnDestroy, doing cleanup stuff");
  KillTimer(kReleaseTimer);
  // The drop threads use the window as their host until they end, the job threads its state.
  WaitForDrops(kDropEndLimitMs);
  WaitForEventThreads(kDropEndLimitMs);
  ui::RemoveTrayIcon(m_hWnd);
  SavePosition();
  delete m_settings;
  m_settings = nullptr;
  if (osClass == ui::OS_WINXP) {
    for (int i = 0; i < kDriveCount; ++i) {
      if (!(m_dwCurDrives & (1u << i))) continue;
      disc::RefreshTheXPShellTraced(i, true);
      disc::ClearDriveMountBlock(i);
      ui::Log(1, "OnDestroy, re-enabled IMAPI");
    }
  } else if (osClass == ui::OS_WINVISTA) {
    ui::Log(1, "OnDestroy, VISTA");
  }
  if (osClass == ui::OS_WIN9X) ui::AnnounceAppWindow(m_hWnd, 0);
  for (int i = 0; i < kDriveCount; ++i) {
    DestroyDriveWindows(i);
    // Closed only after the waits above, because the eject threads release these semaphores when
    // they end.
    if (m_jobs.JobSemaphore[i]) CloseHandle(m_jobs.JobSemaphore[i]);
    m_jobs.JobSemaphore[i] = nullptr;
    m_jobs.Lent[i] = 0;
  }
  if (m_changeNotify) disc::StopChangeNotifyThread(m_changeNotify);
  m_changeNotify = nullptr;
  m_jobs.StagingWatch = nullptr;
  // One call may not be enough, so it is repeated until the value returned is no longer positive.
  while (disc::ReleaseApiSession(true, true) > 0) {
  }
  Default();
}

int CMainDlg::AskToEnable() { return 0; }
