// The core's notifications as the API session hands them to the main window: mounts, formats
// ended, the eject button of a blocked drive, read and write faults.
#include <disc/api_session.h>
#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/error_obj.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/drive_masks.h>
#include <disc/jobs/job_helpers.h>
#include <disc/log_file.h>
#include <disc/storage_sequences.h>

#include "ui/dialog_drives.h"
#include "ui/main_dlg.h"
#include "ui/start_state.h"
#include "ui/tovanel_app.h"
#include "ui/operation_prompts.h"

namespace {

// Splits a packed notification into a drive and an event kind, and hands each kind to its own
// handling. A mount carries a sub-code as well: a finished blank format, a log capture and a scan
// offer are settled on the spot, while plain and read-only mounts run on to a shared tail that may
// change the selected drive and brings the volume name up to date. Faults capture the command log
// first and then show an error dialog, one at a time. The answer is 1 on every path, for unknown
// kinds too.
enum : int { kNotifyMount = 0, kNotifyEjectButton = 1, kNotifyReadFault = 2, kNotifyWriteFault = 5, kNotifyHidePrep = 10 };
enum : LPARAM {
  kMountReadOnly = 2,
  kMountBlankFormatDone = 5,
  kMountCaptureLog = 6,
  kMountOfferScan = 7,
};
constexpr UINT kDriveBusyText = 146;
constexpr UINT kScanOfferText = 57362;
constexpr int kFaultErrorKind = 5;
constexpr DWORD kReadFaultWord = 0x64000001;
constexpr DWORD kWriteFaultWord = 0x64000002;
constexpr DWORD kImapiSettleMs = 3000;
constexpr DWORD kRenameWaitMs = 2000;

// Logs the medium's state of a read-only mount, in the application's log even when logging
// is off.
void LogReadOnlyMount(int Drive) {
  // With logging off the file is opened for this one entry and closed again, so logging stays off
  // afterwards; with logging on it is left open. No folder or a failed open drops the entry.
  disc::LogFile* log = ui::Start().Log;
  const bool opened = log && !ui::Start().Switches.LoggingOn;
  if (opened) {
    const std::string folder = ui::ApplicationDataFolder();
    if (folder.empty() || log->Open(folder + "\\Tovanel.log", disc::kLogPathIsFile, 15, ui::kMaxLogLevel) != disc::kLogOk)
      return;
  }
  disc::MediaSummary summary = {};
  disc::GetMediaRecord(Drive, &summary);
  disc::LogFile::Log(log, 1, "FileSystemDriverNotification, FNM_MOUNT_SUCCESS_READ_ONLY...VolumeStatus: 0x%8.8X",
                     static_cast<unsigned>(summary.Flags));
  if (opened) log->Close();
}

}  // namespace

LRESULT CMainDlg::OnFsdNotification(WPARAM wParam, LPARAM lParam) {
  // The low byte is the drive and the next one the kind: 0x0503 gives drive 3, letter D, and kind
  // 5, a write fault.
  const int drive = static_cast<int>(wParam & 0xFF);
  const int type = static_cast<int>((wParam >> 8) & 0xFF);
  // The drive comes from the core; any number that is no drive has nothing to act on.
  if (drive >= kDriveCount) return 1;
  switch (type) {
    case kNotifyMount:
      return OnMountNotification(drive, lParam);
    case kNotifyEjectButton: {
      ui::Log(1, "FileSystemDriverNotification, FSD_NOTIFY_EJECT_BUTTON");
      CTovanelApp* app = TheApp();
      if (app && !app->m_sessionActive) return 1;
      // A drive with a medium goes through EjectDisc; an empty one is ejected through storage, and
      // the busy text appears only when that fails.
      if (disc::IsMediaPresent(drive))
        EjectDisc(drive, false);
      else if (!disc::EjectViaStorage(drive))
        ui::ShowMessage(nullptr, kDriveBusyText);
      return 1;
    }
    case kNotifyReadFault:
    case kNotifyWriteFault:
      OnFaultNotification(drive, type == kNotifyWriteFault);
      return 1;
    case kNotifyHidePrep:
      HidePrepWindow(drive);
      return 1;
    default:
      return 1;
  }
}

void CMainDlg::OnFaultNotification(int Drive, bool Write) {
  int rewritable = 0, blank = 0;
  if (!disc::IsDriveMounted(Drive, &rewritable, &blank)) return;
  ui::Log(1, Write ? "FileSystemDriverNotification, FSD_NOTIFY_WRITE_FAULT" : "FileSystemDriverNotification, FSD_NOTIFY_READ_FAULT");
  CaptureCommandLog(Drive);
  // The command log is captured before this test, so a fault that arrives while an error dialog is
  // up still has its log captured but opens no second dialog.
  if (ui::ErrorDialogShowing) return;
  ui::ErrorDialogShowing = 1;
  disc::ErrorObj error(kFaultErrorKind, Drive, ui::Start().Log);
  error.SetErrorWord(Write ? kWriteFaultWord : kReadFaultWord);
  error.ShowError(true, true, false);
  ui::ErrorDialogShowing = 0;
}

LRESULT CMainDlg::OnMountNotification(int Drive, LPARAM SubCode) {
  const int osClass = ui::Start().OsClass;
  ui::Log(1, "FileSystemDriverNotification, FSD_NOTIFY_MOUNT");
  switch (SubCode) {
    case kMountReadOnly:
      CaptureCommandLog(Drive);
      LogReadOnlyMount(Drive);
      break;
    case 0:
    case 3:
    case 4:
      ui::Log(1, "FileSystemDriverNotification, FSD_MOUNT_SUCCESS...");
      break;
    case kMountBlankFormatDone: {
      HidePrepWindow(Drive);
      // The blank flag is held twice, for the window and for the jobs; both must change together.
      m_currentDiscBlank = 0;
      m_jobs.CurrentDiscBlank = 0;
      if (m_curDrive != kNoDrive) UpdateVolumeName(m_curDrive);
      char name[64] = "";
      GetNextVolName(name, sizeof name);
      // The request lives in this block and its event is closed near the end of it, so the rename
      // thread must have finished with both by then. Drive 3 becomes "D:".
      disc::RenameVolumeRequest request = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                                           std::string(1, static_cast<char>('A' + Drive)) + ":", name};
      HANDLE thread = nullptr;
      if (request.StartedEvent && disc::StartJobThread(disc::RenameVolumeThread, &request, request.StartedEvent, &thread)) {
        KeepEventThread(thread);
        // The new name is taken over as soon as the thread has started, before the outcome of the
        // rename is known.
        m_volumeName = name;
        m_jobs.SetVolumeName(m_volumeName);
        ui::Log(1, "OnFileSystemDriverNotification, VolName changed to  %s", name);
        if (osClass == ui::OS_WIN2000 && thread) WaitForSingleObject(thread, kRenameWaitMs);
      } else {
        ui::Log(1, "FileSystemDriverNotification, can't rename");
      }
      if (request.StartedEvent) CloseHandle(request.StartedEvent);
      DrawDriveText();
      return 1;
    }
    case kMountCaptureLog:
      CaptureCommandLog(Drive);
      return 1;
    case kMountOfferScan:
      CaptureCommandLog(Drive);
      if (!m_scanOffered[Drive]) {
        // Set before the box opens: the box runs a message loop, so a repeated notification can
        // arrive meanwhile and would otherwise ask again.
        m_scanOffered[Drive] = 1;
        const std::string text = disc::AppStringWith(kScanOfferText, std::string(1, static_cast<char>('A' + Drive)));
        if (MessageBoxA(m_hWnd, text.c_str(), disc::AppString(IDS_CAPTION).c_str(), MB_YESNO | MB_SETFOREGROUND) == IDYES)
          OnScan();
      }
      return 1;
    default:
      return 1;
  }

  if (osClass == ui::OS_WINXP) {
    ui::Log(1, "FileSystemDriverNotification, MOUNT, disable IMAPI");
    if (!disc::FolderHasFiles() && disc::IsCDMedia(Drive)) {
      Sleep(kImapiSettleMs);
      disc::RefreshTheXPShellTraced(Drive, false);
    }
  } else if (osClass == ui::OS_WINVISTA) {
    ui::Log(1, "FileSystemDriverNotification, VISTA, FSD_MOUNT_SUCCESS...");
  }
  if (osClass >= ui::OS_WIN2000) disc::CloseDriveNotification(&m_jobs, Drive);
  if (Drive == m_curDrive) {
    UpdateVolumeName(Drive);
    DrawDriveText();
    ui::Log(1, "FileSystemDriverNotification, Mount, change vol name to %s", m_volumeName.c_str());
  } else {
    int rewritable = 0, blank = 0;
    const bool currentEmpty = m_curDrive == kNoDrive || !disc::IsMediaPresent(m_curDrive);
    // With D selected and a mount on E, E takes over if D is empty or holds a disc that is neither
    // mounted nor blank. A blank disc in D keeps D selected.
    if (currentEmpty || (!disc::IsDriveMounted(m_curDrive, &rewritable, &blank) && !blank)) {
      ui::Log(1, "FileSystemDriverNotification, Change to drive %c", 'A' + Drive);
      SelectDrive(Drive);
      DrawDriveText();
    }
  }
  if (m_curDrive != kNoDrive) {
    // An empty result does not wipe the name shown: the earlier one is put back, in the jobs' copy
    // too.
    const std::string kept = m_volumeName;
    UpdateVolumeName(m_curDrive);
    if (m_volumeName.empty()) {
      m_volumeName = kept;
      m_jobs.SetVolumeName(m_volumeName);
    }
  }
  DrawDriveText();
  return 1;
}
