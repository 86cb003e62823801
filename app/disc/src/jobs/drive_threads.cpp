// The smaller drive threads: stopping a background format, waiting for a format to end,
// renaming a volume and settling a newly inserted disc.
#include <memory>

#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/ccilib.h"
#include "disc/cd_burning.h"
#include "disc/drive_status.h"
#include "disc/exclusive_access.h"
#include "disc/jobs/disc_jobs.h"
#include "disc/jobs/drive_masks.h"
#include "disc/jobs/job_helpers.h"
#include "disc/jobs/job_messages.h"
#include "disc/jobs/job_window.h"

namespace disc {

namespace {

// With the 500 ms sleep in each round, 20 rounds wait about ten seconds at most, besides the time
// the drive queries take.
constexpr int kArrivalRounds = 20;
constexpr DWORD kFormatEndPollMs = 500;

bool InRange(int Drive) { return Drive >= 0 && Drive < kDriveCount; }

// Both parts are needed: a state of 1 counts only if the status was really read, so an unreadable
// drive is taken as holding no blank disc.
bool BlankDiscPresent(int Drive) {
  bool read = false;
  return GetDriveState(Drive, &read) == 1 && read;
}

void Withdraw(int Drive) {
  AppLogLine(5, "OnDeviceChange, Disabing IMAPI");
  RefreshTheXPShellTraced(Drive, false);
}

void KeepForCdBurning(JobWindow* Window, int Drive) {
  UpdateDriveMountBlock(Window->StagingWatch, Drive);
  DismountDriveVolume(Drive);
  AppLogLine(5, "OnDeviceChange, did not disable IMAPI");
}

// On systems with their own CD burning: waits for the disc to settle, then leaves the drive to
// the system's CD burning while files wait to be burnt on a blank CD, or takes it for the
// application. Answers whether the mounted disc is blank.
int SettleForCdBurning(JobWindow* Window, int Drive) {
  AppLogLine(5, "OnDeviceChange, Device Arrival");
  AppLogLine(5, "OnDeviceChange, IMAPI is enabled");
  int arrivalBlank = 0;
  bool mounted = false;
  for (int round = 0; round < kArrivalRounds; ++round) {
    if (BlankDiscPresent(Drive)) break;
    if (IsDriveMounted(Drive, nullptr, &arrivalBlank) == 1) {
      mounted = true;
      break;
    }
    Sleep(500);
  }
  // Asked again because the wait can end for three reasons: a blank disc, a mounted one or no more
  // rounds. Only IsDriveMounted fills arrivalBlank, so it is still 0 when a blank disc ended the
  // first round; the caller therefore tests BlankDiscPresent too.
  if (BlankDiscPresent(Drive) || arrivalBlank) {
    if (Window->CurrentDrive == Drive) Window->CurrentDiscBlank = arrivalBlank;
    if (FolderHasFiles() && IsCDMedia(Drive)) {
      AppLogLine(5, "OnDeviceChange, files in IMAPI staging area");
      KeepForCdBurning(Window, Drive);
    } else {
      AppLogLine(5, "OnDeviceChange, no files in IMAPI staging area.");
      Withdraw(Drive);
    }
  } else if (mounted) {
    AppLogLine(5, "OnDeviceChange, Media mounted, can disable IMAPI");
    Withdraw(Drive);
  } else {
    KeepForCdBurning(Window, Drive);
  }
  return arrivalBlank;
}

}  // namespace

// The parameter is the drive number itself, not a pointer. The job semaphore must already be held
// for this drive: the thread never takes it but gives it back on each path after the range check.
// What the thread takes itself is released first, in reverse order.
DWORD WINAPI ReleaseDriveThread(LPVOID Drive) {
  const int drive = static_cast<int>(reinterpret_cast<intptr_t>(Drive));
  if (!InRange(drive)) return 1;
  JobWindow* window = TheJobWindow();
  if (!TryAcquireDrive(window, drive, true)) {
    HideWindow(PrepWindowOf(window, drive));
    ReleaseJobSemaphore(window, drive);
    return 0;
  }
  uint32_t kind = 0, code = 0;
  if (!AcquireDriveExclusiveNamed(drive, nullptr, &kind, &code)) {
    HideWindow(PrepWindowOf(window, drive));
    ReleaseDriveSemaphore(window, drive);
    ReleaseJobSemaphore(window, drive);
    return 0;
  }
  BlankDisc(drive, 0);
  // Taking exclusive access for the blank request holds the drive twice.
  ReleaseExclusiveDrive(drive, kReleasePlain, nullptr);
  ReleaseExclusiveDrive(drive, kReleasePlain, nullptr);
  HideWindow(PrepWindowOf(window, drive));
  ReleaseDriveSemaphore(window, drive);
  ReleaseJobSemaphore(window, drive);
  return 0;
}

// The record owns the event, so it stays valid until the last share is gone, even if the starter
// drops its own while the thread still waits.
WaitForMountRecord::~WaitForMountRecord() {
  if (StopEvent) CloseHandle(StopEvent);
}

bool StartWaitForMount(const std::shared_ptr<WaitForMountRecord>& Record) {
  JobWindow* window = TheJobWindow();
  if (!Record || !InRange(Record->Drive)) return false;
  // A thread takes a single pointer, so a share of the record goes on the heap. The thread deletes
  // it; it is deleted here only when no thread was made.
  auto* share = new std::shared_ptr<WaitForMountRecord>(Record);
  // Counted before the thread exists, so the thread's own decrement cannot come first; undone
  // below if creation fails.
  if (window) ++window->FormatCount;
  HANDLE thread = CreateThread(nullptr, 0, WaitForMountThread, share, 0, nullptr);
  if (!thread) {
    if (window) --window->FormatCount;
    delete share;
    return false;
  }
  CloseHandle(thread);
  return true;
}

DWORD WINAPI WaitForMountThread(LPVOID Record) {
  // Takes over the heap share, which keeps the record and its event alive until the thread
  // returns.
  const std::unique_ptr<std::shared_ptr<WaitForMountRecord>> share(static_cast<std::shared_ptr<WaitForMountRecord>*>(Record));
  const WaitForMountRecord& job = **share;
  const int drive = job.Drive;
  while (WaitForSingleObject(job.StopEvent, 0) != WAIT_OBJECT_0 && BlankDiscPresent(drive)) Sleep(1000);
  // A status that cannot be read counts as not formatting.
  for (;;) {
    // The stop event is not looked at here: it only cuts short the wait for the blank state above,
    // and the end of the format is still awaited.
    bool read = false;
    GetDriveState(drive, &read);
    if (!read || IsDriveNotFormatting(drive)) break;
    Sleep(kFormatEndPollMs);
  }
  JobWindow* window = TheJobWindow();
  HWND progress = ProgressWindowOf(window, drive);
  HideWindow(progress ? progress : PrepWindowOf(window, drive));
  if (window) --window->FormatCount;
  return 0;
}

DWORD WINAPI RenameVolumeThread(LPVOID Record) {
  const RenameVolumeRequest* request = static_cast<const RenameVolumeRequest*>(Record);
  std::string root = request->Root;
  // Both texts are copied before the event is set, because the starter may drop the request once
  // it is signalled; the request is not touched after that.
  const std::string label = request->Label;
  SetEvent(request->StartedEvent);
  // The starters name the drive ("X:"); the label is set on its root directory.
  if (root.empty() || root.back() != '\\') root += '\\';
  if (!SetVolumeLabelA(root.c_str(), label.c_str()))
    JobMessageBox(AppString(kRenameFailedText), kJobCaption, MB_OK);
  JobWindow* window = TheJobWindow();
  if (window && window->Main) SendMessageA(window->Main, WM_USER_REFRESH, 0, window->CurrentDrive.load());
  Sleep(1000);
  AppLogLine(5, "RefreshTheXPShell");
  RefreshMyComputer();
  return 0;
}

DWORD WINAPI DeviceArrivalThread(LPVOID Record) {
  const ArrivalJobRecord job = *static_cast<const ArrivalJobRecord*>(Record);
  // Signalled after the record has been copied and before any check can return, so the starter is
  // released even when the drive number is refused.
  SetEvent(job.StartedEvent);
  const int drive = job.Drive;
  JobWindow* window = TheJobWindow();
  if (!InRange(drive) || !window) return 1;
  AppLogLine(5, "DeviceArrivalThread, Wait for DriveSems[ %d ]", drive);

  // If the semaphore is not obtained, settling and the change of drive are skipped, but the window
  // is still shown and refreshed below.
  if (TakeJobSemaphore(window, drive, 0)) {
    const int arrivalBlank = window->OsClass == OS_WINXP ? SettleForCdBurning(window, drive) : 0;
    Sleep(500);
    const int current = window->CurrentDrive;
    // The current drive gives way only if its number is out of range, it has no medium, or its
    // medium is neither mounted nor blank. A blank disc put in E: thus does not take the window
    // away from a mounted disc in D:.
    const bool currentIdle = !InRange(current) || !IsMediaPresent(current) ||
                             (IsDriveMounted(current, nullptr, nullptr) != 1 && !BlankDiscPresent(current));
    if ((BlankDiscPresent(drive) || arrivalBlank) && currentIdle) {
      AppLogLine(5, "OnDeviceChange, Media Arrival, changing current drive to %c", 'A' + drive);
      window->SetVolumeName("");
      window->CurrentDrive = drive;
      window->CurrentDiscBlank = arrivalBlank;
    }
    ReleaseJobSemaphore(window, drive);
  }

  if (window->Hidden && window->ShowOnArrival) {
    window->Hidden = 0;
    ShowWindow(job.MainWindow, SW_SHOWNORMAL);
  }
  // The exchange reads and clears the flag in one step, so of several arrival threads only one
  // sends the move.
  if (window->Hovering.exchange(0)) {
    // The platform keeps no cursor position: a move at (1, 1) refreshes the hover text.
    SendMessageA(job.MainWindow, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  }
  SendMessageA(job.MainWindow, WM_USER_REFRESH, 0, drive);
  return 0;
}

}  // namespace disc
