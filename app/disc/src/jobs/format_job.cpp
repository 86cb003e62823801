// The format job: formats the disc with the chosen item, shows its progress, and gives the drive
// back to the main window when the format has ended.
#include <cstring>

#include "disc/api_binding.h"
#include "disc/app_messages.h"
#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/cd_burning.h"
#include "disc/drive_status.h"
#include "disc/jobs/disc_jobs.h"
#include "disc/jobs/job_helpers.h"
#include "disc/jobs/job_messages.h"
#include "disc/jobs/job_window.h"
#include "disc/recorder_helper.h"
#include "disc/storage_sequences.h"
#include "disc/volume_control.h"

namespace disc {

namespace {

// Formats a disc on a worker thread and follows the operation by polling its status. FormatJob
// first mounts and then dismounts the volume, locks the tray and starts the operation; PollFormat
// then waits for its end. Afterwards the drive and job semaphores are released, a good format is
// given time to mount, and the main window is told. FormatRunning for the drive is shared with
// other threads: clearing it during the poll makes the job treat the format as interrupted.
constexpr int kMountPollRounds = 30;
constexpr USHORT kGeneralFailure = 1;

// What the status poll ended with.
struct FormatEnd {
  // Also RESULT_SUCCESS when a status query failed but the disc was found mounted.
  USHORT Result;
  bool Interrupted;  // a resume from standby cleared the drive's format-running flag
};

// Polls the started operation until it has finished (or is taken as ended); posts the progress
// to Progress (or nowhere).
FormatEnd PollFormat(int Drive, ULONGLONG Id, HWND Progress) {
  // Counts the failed queries of the whole format; a good query in between does not set it back.
  int failures = 0;
  ULONG percent = 0;
  for (;;) {
    OperationStatus status;
    std::memset(&status, 0, sizeof status);
    bool queried = api::ZEVOperationStatus(Id, &status) != 0;
    // A cleared flag overrides even a good answer, so an interruption is noticed at the next
    // round.
    if (!FormatRunning[Drive]) queried = false;
    if (!queried) {
      if (FormatRunning[Drive]) {
        ++failures;
      } else {
        failures = kFormatQueryFailureLimit + 1;
        AppLogLine(1, "FormatJob Format interrupted by a resume");
        const std::string text = AppStringWith(kFormatInterruptedText, std::string(1, static_cast<char>('A' + Drive))) +
                                 AppString(kFormatInterruptedDetail);
        JobMessageBox(text, kFormatInterruptedCaption, MB_OK | MB_ICONWARNING);
        return {kGeneralFailure, true};
      }
      AppLogLine(3, "FormatJob Format ZEVOperationStatus call failed, %d times", failures);
      // A mounted disc is taken as proof that the format has ended, so a failed query on it counts
      // as success.
      if (IsDriveMounted(Drive, nullptr, nullptr) == 1) {
        AppLogLine(3, "FormatJob, Disc mounted after format started");
        return {RESULT_SUCCESS, false};
      }
      if (failures > kFormatQueryFailureLimit) {
        AppLogLine(1, "FormatJob Format General failure");
        return {kGeneralFailure, false};
      }
      Sleep(500);
      continue;
    }
    if (status.State == OPSTATE_FINISHED) return {status.Result, false};
    if (Progress) {
      const ULONG elapsed = status.Progress.Words[0], left = status.Progress.Words[1];
      if (left > 0) {
        // With 30 elapsed and 90 left this gives 25. When nothing is left the previous percentage
        // is posted again, and a percentage of 0 is not posted at all.
        percent = elapsed * 100u / (elapsed + left);
        AppLogLine(8, "FormatJob Format prog = %u", static_cast<unsigned>(percent));
      }
      if (percent > 0) PostMessageA(Progress, WM_USER_DISC_FORMAT, elapsed, percent);
    }
    Sleep(1000);
  }
}

}  // namespace

DWORD WINAPI FormatJob(LPVOID Record) {
  const FormatJobRecord job = *static_cast<const FormatJobRecord*>(Record);
  SetEvent(job.StartedEvent);

  JobWindow* window = TheJobWindow();
  const int drive = job.Drive;
  if (drive < 0 || drive >= kDriveCount) return 1;
  // Without a shared window the system is taken to be Windows XP, so the steps for Windows 2000
  // and Vista are skipped.
  const int osClass = window ? window->OsClass : OS_WINXP;
  HWND progress = job.ProgressBar ? job.ProgressWindow : nullptr;
  FormatItem* item = job.Chosen;
  if (item) item->VerifyPass = VerifyPassCallback;

  bool succeeded = false;
  if (GetDriveState(drive, nullptr) == 1 && IsDriveMounted(drive, nullptr, nullptr) != 1) {
    ClearDriveMountBlock(drive);
    Sleep(500);
    MountDriveVolume(drive);
    RefreshTheXPShellTraced(drive, false);
  }
  // LockTray returns 0 for success; the tray is unlocked later only if it was locked here.
  const bool trayLocked = LockTray(drive) == 0;
  RecorderAddress address = 0;
  const bool addressed = recorder::AddressOfDrive(drive, &address);
  // Paired with the stop call after the mount wait; both depend on the recorder's address having
  // been found.
  if (addressed) recorder::KWR4VSDStartSucceedTURs(address);
  if (IsDriveMounted(drive, nullptr, nullptr) == 1) DismountDriveVolume(drive);

  if (window) ++window->FormatCount;
  // Must be set before the poll begins, since PollFormat reads 0 as an interruption.
  FormatRunning[drive] = 1;
  AppLogLine(5, "FormatJob Format Count = %d", window ? window->FormatCount.load() : 0);
  StayAwake();

  FormatRequest request = item ? FormatRequestOf(*item) : FormatRequest{};
  // Without a chosen item nothing is started, and -1 leads into the same failure report as a
  // refused start.
  const int started = item ? StartFormatOperation(&request) : -1;
  if (started == 0) {
    item->OperationId = static_cast<int>(request.OperationId);
    // The id is kept as an int and widened with its sign, so 0x80000001 reaches the API as
    // 0xFFFFFFFF80000001.
    const ULONGLONG id = static_cast<ULONGLONG>(static_cast<LONGLONG>(item->OperationId));
    const FormatEnd end = PollFormat(drive, id, progress);
    api::ZEVOperationFree(id);
    // The format's own result decides: an operation that ended with an error is a failed format.
    succeeded = end.Result == RESULT_SUCCESS;
    // An interrupted format has already been explained to the user in PollFormat, so no second
    // error is shown.
    if (!succeeded && !end.Interrupted) {
      CaptureRecorderLog(drive);
      AppLogLine(1, "FormatJob Format Failed, %d", end.Result);
      ShowJobError(kFormatErrorKind, drive, end.Result);
    }
  } else {
    CaptureRecorderLog(drive);
    AppLogLine(1, "FormatJob Format Failed, %d", started);
    ShowJobError(kFormatErrorKind, drive, static_cast<DWORD>(started));
  }
  // The count goes down however the format ended.
  if (window) --window->FormatCount;
  MayRest();
  if (trayLocked) UnlockTray(drive);

  if (osClass >= OS_WIN2000) CloseDriveNotification(window, drive);
  if (job.MainWindow) SendMessageA(job.MainWindow, WM_USER_ENABLEAUTOPLAYPOPUPS, 0, 0);
  ReleaseDriveSemaphore(window, drive);
  // The thread owns both items and frees them here; item must not be used after this point.
  delete job.Quick;
  delete job.Full;
  if (started == 0) AppLogLine(5, "FormatJob Format success!");
  ReleaseJobSemaphore(window, drive);

  // Waits up to about thirty seconds for the new volume to mount. The job semaphore is already
  // free by then, but FormatRunning still marks the drive.
  if (!job.Cancelled && succeeded) {
    for (int round = 0; round < kMountPollRounds; ++round) {
      if (IsDriveMounted(drive, nullptr, nullptr) == 1) break;
      Sleep(1000);
    }
  }
  if (addressed) recorder::KWR4VSDStopSucceedTURs(address);
  HideWindow(job.ProgressWindow);

  if (job.MainWindow) {
    SendMessageA(job.MainWindow, WM_USER_STOP_ROTATION, 0, 0);
    if (osClass == OS_WIN2000) SendMessageA(job.MainWindow, WM_USER_REFRESH, 0, 0);
  }
  AppLogLine(5, "RefreshTheXPShell");
  RefreshMyComputer();
  AppLogLine(5, "FormatJob, Format Succeeded!  Send WM_USER_FORMAT_DONE message.");
  // Posted after a failed format as well; the message carries the cancelled flag and the drive,
  // not the result.
  if (job.MainWindow) PostMessageA(job.MainWindow, WM_USER_FORMAT_DONE, job.Cancelled, drive);
  FormatRunning[drive] = 0;

  if (osClass == OS_WINVISTA &&
      (!IsMediaPresent(drive) || IsDriveMounted(drive, nullptr, nullptr) != 1)) {
    AppLogLine(5, "FormatJob, Format Succeeded but disc disappeared or was not mounted, eject. Vista Only!");
    EjectMedia(drive, kEjectForced);
  }
  return 0;
}

}  // namespace disc
