// The job threads' shared window state and the drive semaphores they hold.
#include "disc/jobs/job_window.h"

#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/error_obj.h"

namespace disc {

namespace {
// Keeps the one JobWindow pointer that the job threads share, and guards each drive with a job
// semaphore that has a maximum of 1. A flow takes the semaphore, may lend it to another job, and
// later reclaims it or finds the loan settled; the Lent count tells a release which case it is in.
// Small wrappers for windows, sleep and message boxes accept missing windows, so the threads can
// call them without checks of their own.
std::atomic<JobWindow*> gJobWindow{nullptr};

bool InRange(int Drive) { return Drive >= 0 && Drive < kDriveCount; }
}  // namespace

// Set by FormatJob for its drive and read at each poll round; atomic because other threads may
// clear it.
std::atomic<int> FormatRunning[kDriveCount] = {};

std::string JobWindow::VolumeName() const {
  // Returns a copy made under the lock, so the caller's text stays whole if another thread sets a
  // new name.
  std::lock_guard<std::mutex> hold(NameLock_);
  return VolumeName_;
}

void JobWindow::SetVolumeName(const std::string& Name) {
  std::lock_guard<std::mutex> hold(NameLock_);
  VolumeName_ = Name;
}

// Stores the pointer without taking ownership, so the object must outlive the threads that fetched
// it.
void SetJobWindow(JobWindow* Window) { gJobWindow = Window; }
JobWindow* TheJobWindow() { return gJobWindow.load(); }

void ClearFormatRunningFlags() {
  for (auto& flag : FormatRunning) flag = 0;
}

bool TakeJobSemaphore(JobWindow* Window, int Drive, DWORD TimeoutMs) {
  if (!Window || !InRange(Drive) || !Window->JobSemaphore[Drive]) return false;
  const DWORD waited = WaitForSingleObject(Window->JobSemaphore[Drive], TimeoutMs);
  if (waited == WAIT_OBJECT_0) return true;
  AppLogLine(5, "Job semaphore of drive %c not taken, wait result %u", 'A' + Drive, static_cast<unsigned>(waited));
  return false;
}

// With a loan outstanding, this only lowers Lent, because LendJobSemaphore has already released
// the semaphore. Without one, the semaphore itself is released.
bool ReleaseJobSemaphore(JobWindow* Window, int Drive) {
  if (!Window || !InRange(Drive) || !Window->JobSemaphore[Drive]) return false;
  // A failed exchange reloads lent, so the loop tries again with the fresh count and leaves once
  // another thread has brought it to 0.
  for (int lent = Window->Lent[Drive].load(); lent > 0;)
    if (Window->Lent[Drive].compare_exchange_weak(lent, lent - 1)) return true;
  // The semaphore's maximum is 1: a release of one that is not held fails and changes nothing.
  if (ReleaseSemaphore(Window->JobSemaphore[Drive], 1, nullptr)) return true;
  AppLogLine(1, "Job semaphore of drive %c released but not held", 'A' + Drive);
  return false;
}

bool LendJobSemaphore(JobWindow* Window, int Drive) {
  if (!Window || !InRange(Drive) || !Window->JobSemaphore[Drive]) return false;
  // Released before the loan is counted; a semaphore that is not held makes the call fail, and no
  // loan is recorded.
  if (!ReleaseSemaphore(Window->JobSemaphore[Drive], 1, nullptr)) return false;
  ++Window->Lent[Drive];
  return true;
}

bool ReclaimJobSemaphore(JobWindow* Window, int Drive) {
  if (!Window || !InRange(Drive) || !Window->JobSemaphore[Drive] || Window->Lent[Drive] <= 0) return false;
  // Does not wait: if another job holds the semaphore now, the loan stays counted and the caller
  // gets false.
  if (WaitForSingleObject(Window->JobSemaphore[Drive], 0) != WAIT_OBJECT_0) return false;
  for (int lent = Window->Lent[Drive].load(); lent > 0;)
    if (Window->Lent[Drive].compare_exchange_weak(lent, lent - 1)) return true;
  // The flow settled the loan meanwhile: what was just taken is not ours.
  ReleaseSemaphore(Window->JobSemaphore[Drive], 1, nullptr);
  return false;
}

bool TryAcquireDrive(JobWindow* Window, int Drive, bool ShowHolder) {
  // Without a cross-session guard there is nothing to compete with, so the drive counts as
  // acquired and ReleaseDriveSemaphore does nothing.
  if (!Window || !Window->CrossSession) return true;
  return Window->CrossSession->TryAcquireDrive(Drive, ShowHolder);
}

void ReleaseDriveSemaphore(JobWindow* Window, int Drive) {
  if (Window && Window->CrossSession) Window->CrossSession->ReleaseDriveSemaphore(Drive);
}

HWND ProgressWindowOf(JobWindow* Window, int Drive) {
  return Window && InRange(Drive) ? Window->ProgressWindow[Drive] : nullptr;
}

HWND PrepWindowOf(JobWindow* Window, int Drive) {
  return Window && InRange(Drive) ? Window->PrepWindow[Drive] : nullptr;
}

void HideWindow(HWND Window) {
  if (Window) ShowWindow(Window, SW_HIDE);
}

void CloseDriveNotification(JobWindow* Window, int Drive) {
  if (!Window || !Window->Handles || !InRange(Drive)) return;
  VolumeHandleEntry& entry = Window->Handles->Drives[Drive];
  entry.DeviceNotification = nullptr;
  if (entry.Volume != INVALID_HANDLE_VALUE) CloseHandle(entry.Volume);
  // Marks the entry as closed, so that a second call does not close the same handle again.
  entry.Volume = INVALID_HANDLE_VALUE;
}

// The state belongs to the calling thread, so MayRest must run on the same thread that called
// StayAwake.
void StayAwake() { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }
void MayRest() { SetThreadExecutionState(ES_CONTINUOUS); }

// Has no owner window and holds the calling thread until the user answers; an empty caption text
// falls back to the application's caption.
int JobMessageBox(const std::string& Text, UINT CaptionId, UINT Style) {
  const std::string caption = AppString(CaptionId);
  return MessageBoxA(nullptr, Text.c_str(), caption.empty() ? kAppCaption : caption.c_str(),
                     Style | MB_TOPMOST | MB_SETFOREGROUND);
}

}  // namespace disc
