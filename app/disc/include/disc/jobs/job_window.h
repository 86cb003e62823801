// The main window's state that the disc job threads share with it, and the drive semaphores a
// job holds: the drive's job semaphore (one job per drive in this process) and the drive's
// cross-session semaphore (one job per drive on the machine), taken in that order and given back
// in reverse.
#pragma once
#include <disc/os_class.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "disc/api_session.h"
#include "disc/cd_burning.h"

namespace disc {

// The application object's cross-session drive semaphores.
class CrossSessionDrives {
 public:
  virtual ~CrossSessionDrives() = default;
  // Takes the drive's semaphore without waiting; ShowHolder lets a refusal name the holder.
  virtual bool TryAcquireDrive(int Drive, bool ShowHolder) = 0;
  virtual void ReleaseDriveSemaphore(int Drive) = 0;
};

struct JobWindow {
  HWND Main = nullptr;
  HANDLE JobSemaphore[kDriveCount] = {};  // unnamed, count 0..1
  HWND ProgressWindow[kDriveCount] = {};
  HWND PrepWindow[kDriveCount] = {};
  std::atomic<int> EraseCount{0};
  std::atomic<int> FormatCount{0};
  std::atomic<int> EraseRunning[kDriveCount] = {};
  std::atomic<int> CloseRunning[kDriveCount] = {};
  std::atomic<int> CopyCount[kDriveCount] = {};  // shell copies running onto the drive
  std::atomic<int> CurrentDrive{-1};
  std::atomic<int> CurrentDiscBlank{0};
  std::atomic<int> Ejecting{0};
  std::atomic<int> Hidden{0};
  std::atomic<int> ShowOnArrival{0};
  std::atomic<int> Hovering{0};
  std::atomic<uint32_t> VtsMask{0};
  // Job semaphores the main window gave back for a flow whose dialog was open (a suspend or
  // the end of the session must not wait for it): the flow's own release then settles the loan
  // instead of releasing a second time.
  std::atomic<int> Lent[kDriveCount] = {};
  VolumeHandleTable* Handles = nullptr;
  ImapiWatch* StagingWatch = nullptr;
  CrossSessionDrives* CrossSession = nullptr;
  int OsClass = OS_WINXP;

  std::string VolumeName() const;
  void SetVolumeName(const std::string& Name);

 private:
  mutable std::mutex NameLock_;
  std::string VolumeName_;
};

// The application's main window, as the threads whose record carries none reach it.
void SetJobWindow(JobWindow* Window);
JobWindow* TheJobWindow();

// Process-wide: 1 from the start of a drive's format to its end; a resume from standby clears
// them all, which a running format takes as an interruption.
extern std::atomic<int> FormatRunning[kDriveCount];
void ClearFormatRunningFlags();

// True only when the drive's job semaphore was taken within TimeoutMs (a time-out or a failed
// wait is no acquire).
bool TakeJobSemaphore(JobWindow* Window, int Drive, DWORD TimeoutMs);
// Gives back a job semaphore this job took; false (and logged) when it was not held. A loan of
// the drive's semaphore is settled instead, as the semaphore is free already.
bool ReleaseJobSemaphore(JobWindow* Window, int Drive);
// Releases the semaphore a flow holds on the flow's behalf and records the loan; false when it
// was not held.
bool LendJobSemaphore(JobWindow* Window, int Drive);
// Takes a lent semaphore back for its flow without waiting; false when there is no loan or the
// semaphore is taken by now (the loan stays then).
bool ReclaimJobSemaphore(JobWindow* Window, int Drive);
// The cross-session semaphore through the application object (always granted without one).
bool TryAcquireDrive(JobWindow* Window, int Drive, bool ShowHolder);
void ReleaseDriveSemaphore(JobWindow* Window, int Drive);

// The window's handle of the drive's progress or preparation window, null when out of range.
HWND ProgressWindowOf(JobWindow* Window, int Drive);
HWND PrepWindowOf(JobWindow* Window, int Drive);
void HideWindow(HWND Window);
// Closes the drive's device notification and volume handle in the main window's table, so that
// the drive's removal does not wait for them.
void CloseDriveNotification(JobWindow* Window, int Drive);

// Asks the system to stay awake for the calling thread's long work, and lets it sleep again.
void StayAwake();
void MayRest();

// A message box of a worker thread: owned by no window, top-most, in the foreground.
int JobMessageBox(const std::string& Text, UINT CaptionId, UINT Style);

}  // namespace disc
