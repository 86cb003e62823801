#include "disc/copy/copy_thread.h"

#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/ccilib.h>
#include <disc/drive_status.h>

namespace disc {

namespace {

// The job semaphore is waited for in steps of 2 s, for at most five minutes.
constexpr DWORD kSemaphoreStepMs = 2000;
constexpr int kSemaphoreSteps = 150;
constexpr UINT kInsertDisc = 121, kAfterUnusableDisc = 203, kAfterRefusedFormat = 204;

void Show(UINT Text) {
  MessageBoxA(nullptr, AppString(Text).c_str(), AppString(164).c_str(), MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
}

// Sends Start on construction and the matching Stop on every way out.
class Rotation {
 public:
  explicit Rotation(HWND Main) : Main_(Main) { SendMessageA(Main_, WM_USER_START_ROTATION, 0, 0); }
  ~Rotation() { SendMessageA(Main_, WM_USER_STOP_ROTATION, 0, 0); }
  Rotation(const Rotation&) = delete;
  Rotation& operator=(const Rotation&) = delete;

 private:
  HWND Main_;
};

// The job semaphore, released on every way out that still holds it.
class JobSemaphore {
 public:
  JobSemaphore(DropHost& Host, int Drive) : Host_(Host), Drive_(Drive) {}
  ~JobSemaphore() { Release(); }
  JobSemaphore(const JobSemaphore&) = delete;
  JobSemaphore& operator=(const JobSemaphore&) = delete;
  bool Acquire() {
    for (int step = 0; step < kSemaphoreSteps && !Held_; ++step) {
      Held_ = Host_.AcquireJobSemaphore(Drive_, kSemaphoreStepMs);
      if (!Held_) AppLogLine(3, "CopyThread copy waiting for semaphore");
    }
    return Held_;
  }
  void Release() {
    if (Held_) Host_.ReleaseJobSemaphore(Drive_);
    Held_ = false;
  }

 private:
  DropHost& Host_;
  int Drive_;
  bool Held_ = false;
};

}  // namespace

CopyFilesResult CopyThread(const CopyJob& Job) {
  DropHost& host = *Job.Host;
  const HWND main = host.MainWindow();
  AppLogLine(3, "CopyThread Start");
  Rotation rotation(main);
  JobSemaphore semaphore(host, Job.Drive);
  if (!semaphore.Acquire()) {
    Show(146);
    return CopyFilesResult::Failed;
  }
  bool popupsBlocked = false, prompted = false, writeOnce = false;
  UINT prompt = kInsertDisc;
  const auto unblockPopups = [&] {
    if (popupsBlocked) SendMessageA(main, WM_USER_ENABLEAUTOPLAYPOPUPS, 0, 0);
    popupsBlocked = false;
  };
  CopyFilesResult result = CopyFilesResult::Failed;
  for (;;) {
    if (!IsMediaPresent(Job.Drive)) {
      if (!popupsBlocked) SendMessageA(main, WM_USER_DISABLEAUTOPLAYPOPUPS, 0, 0);
      popupsBlocked = true;
      if (!host.PromptForMedia(Job.Drive, prompt)) break;
      prompted = true;
    }
    int rewritable = 0, blank = 0;
    const bool mounted = IsDriveMounted(Job.Drive, &rewritable, &blank) == 1;
    bool read = false;
    blank = GetDriveState(Job.Drive, &read);
    AppLogLine(3, blank ? "CopyThread, Blank Disc" : "CopyThread, Non-Blank Disc");
    CciMediaInfo media{};
    if (CCI_GetMediaInfo(Job.Drive, &media) == 0) writeOnce = (media.Flags & CCI_MEDIA_WRITE_ONCE) != 0;
    if (mounted && !blank) {
      semaphore.Release();
      unblockPopups();
      if (!host.CheckPowerForTask(1)) break;
      CopyFilesRequest request;
      request.Drive = Job.Drive;
      request.Destination = Job.Destination;
      request.Drop = Job.Drop;
      request.Move = Job.Move;
      request.WriteOnce = writeOnce;
      request.RenameOnCollision = Job.SameFolder;
      result = CopyFiles(request);
      AppLogLine(3, "CopyThread Copy Files returned %d", static_cast<int>(result));
      break;
    }
    if (!host.DriveIsFree(Job.Drive)) break;
    if (blank) {
      AppLogLine(3, "CopyThread, We don't think its formatted, Begin format");
      HANDLE done = nullptr;
      if (host.BeginFormat(Job.Drive, &done)) {
        unblockPopups();
        AppLogLine(3, "Waiting for format");
        const DWORD waited = done ? WaitForSingleObject(done, kFormatWaitLimitMs) : WAIT_FAILED;
        if (done) CloseHandle(done);
        if (waited != WAIT_OBJECT_0) break;
        prompt = kInsertDisc;
        continue;  // the formatted disc is looked at again, mounted
      }
      if (!prompted) break;
      prompt = kAfterRefusedFormat;
    } else {
      // Written but not mounted: this drive cannot use it.
      AppLogLine(3, "CopyThread non-mounted non-blank");
      if (!prompted) {
        Show((media.Flags & CCI_MEDIA_READ_ONLY) ? 57347 : 177);
        break;
      }
      prompt = kAfterUnusableDisc;
    }
    // Another disc is asked for once this one is out.
    EjectMediaAndWait(Job.Drive);
  }
  unblockPopups();
  AppLogLine(3, "CopyThread EXIT");
  return result;
}

}  // namespace disc
