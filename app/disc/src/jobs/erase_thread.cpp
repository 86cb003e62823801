// The erase job: erases the disc through the storage library and gives the drive back.
#include "disc/app_log.h"
#include "disc/drive_status.h"
#include "disc/jobs/disc_jobs.h"
#include "disc/jobs/job_messages.h"
#include "disc/jobs/job_window.h"
#include "disc/storage_sequences.h"

namespace disc {

namespace {
// Erases a disc on a worker thread and then gives the drive back, whether or not the erase
// succeeded. The thread copies its record before it signals the starter, and marks the drive as
// erasing in the shared JobWindow only around the storage call. The main window hears of the end
// once both semaphores are free.
constexpr int kEjectTries = 5;
}  // namespace

DWORD WINAPI EraseThread(LPVOID Record) {
  const EraseJobRecord job = *static_cast<const EraseJobRecord*>(Record);
  SetEvent(job.StartedEvent);
  const int drive = job.Drive;
  if (drive < 0 || drive >= kDriveCount) return 1;
  JobWindow* window = TheJobWindow();
  StayAwake();

  if (window) {
    ++window->EraseCount;
    window->EraseRunning[drive] = 1;
  }
  const int result = EraseViaStorage(drive, job.EraseKind, job.MainWindow);
  if (window) {
    window->EraseRunning[drive] = 0;
    --window->EraseCount;
  }
  MayRest();

  if (result != 0) {
    AppLogLine(1, "Tools, EraseThread, Erase Error = %d", result);
    HideWindow(PrepWindowOf(window, drive));
    CaptureRecorderLog(drive);
    ShowJobError(kEraseErrorKind, drive, static_cast<DWORD>(result));
    HideWindow(job.ProgressWindow);
  }
  if (window && window->OsClass >= OS_WIN2000) CloseDriveNotification(window, drive);

  if (job.MountedAtStart) {
    if (job.MainWindow) PostMessageA(job.MainWindow, WM_USER_FNK_RELEASE, 0, drive);
  } else {
    // Sent, not posted, because the eject tries below must not begin before the main window has
    // handled the unlock.
    if (job.MainWindow) SendMessageA(job.MainWindow, WM_USER_FNK_UNLOCKANDUNBLOCKUNMOUNTED, 0, drive);
    // Stops as soon as the drive is empty, and after five tries, about five seconds of sleeping,
    // in any case.
    for (int attempt = 0; attempt < kEjectTries && IsMediaPresent(drive); ++attempt) {
      EjectViaStorage(drive);
      Sleep(1000);
    }
  }
  ReleaseDriveSemaphore(window, drive);
  ReleaseJobSemaphore(window, drive);
  if (job.MainWindow) PostMessageA(job.MainWindow, WM_USER_ERASE_DONE, 0, drive);
  return 0;
}

}  // namespace disc
