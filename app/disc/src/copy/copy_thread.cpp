#include "disc/copy/copy_thread.h"

#include <disc/api_session.h>
#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/jobs/job_helpers.h>

namespace disc {

namespace {

// The job semaphore is waited for in steps of 2 s, for at most five minutes.
constexpr DWORD kSemaphoreStepMs = 2000;
constexpr int kSemaphoreSteps = 150;
constexpr UINT kInsertDisc = 121, kAfterUnusableDisc = 203, kAfterRefusedFormat = 204;
// The power checks: minutes the copy of a formatted disc and a plain copy may take.
constexpr int kCopyAfterFormatMinutes = 4, kCopyMinutes = 1;
// Exclusive access to a disc the user has just put in is tried again, 50 times 100 ms apart.
constexpr int kAcquireRetries = 50;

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

// The drive's job semaphore and, while the disc is examined, its cross-session semaphore; each
// released on every way out that still holds it.
class DriveHold {
 public:
  DriveHold(JobWindow& Jobs, int Drive) : Jobs_(Jobs), Drive_(Drive) {}
  ~DriveHold() {
    ReleaseCrossSession();
    ReleaseJob();
  }
  DriveHold(const DriveHold&) = delete;
  DriveHold& operator=(const DriveHold&) = delete;
  bool AcquireJob() {
    for (int step = 0; step < kSemaphoreSteps && !Job_; ++step) {
      Job_ = TakeJobSemaphore(&Jobs_, Drive_, kSemaphoreStepMs);
      if (!Job_) AppLogLine(3, "CopyThread copy waiting for semaphore");
    }
    return Job_;
  }
  // The holder is shown when another session has the drive.
  bool AcquireCrossSession() { return CrossSession_ = TryAcquireDrive(&Jobs_, Drive_, true); }
  void ReleaseCrossSession() {
    if (CrossSession_) ReleaseDriveSemaphore(&Jobs_, Drive_);
    CrossSession_ = false;
  }
  void ReleaseJob() {
    if (Job_) ReleaseJobSemaphore(&Jobs_, Drive_);
    Job_ = false;
  }

 private:
  JobWindow& Jobs_;
  int Drive_;
  bool Job_ = false;
  bool CrossSession_ = false;
};

// The media record of a disc; a drive that is not mounted is read under exclusive access, tried
// again for a disc the user has just put in.
bool ReadMedia(int Drive, bool Mounted, bool Prompted, CciMediaInfo* Media) {
  if (Mounted) return CCI_GetMediaInfo(Drive, Media) == 0;
  uint32_t kind = 0, code = 0;
  bool acquired = AcquireDriveExclusiveNamed(Drive, nullptr, &kind, &code);
  for (int retry = 0; !acquired && Prompted && retry < kAcquireRetries; ++retry) {
    Sleep(100);
    acquired = AcquireDriveExclusiveNamed(Drive, nullptr, &kind, &code);
  }
  if (!acquired) {
    AppLogLine(3, "CopyThread Acquire Temporary failed");
    return false;
  }
  const bool read = CCI_GetMediaInfo(Drive, Media) == 0;
  ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
  return read;
}

// The API's flags word of the disc; 0 when there is no record.
ULONG ApiMediaFlags(int Drive) {
  const LONG flags = GetMediaInfoA(Drive, nullptr, 0, nullptr, nullptr);
  return flags == kNoMediaRecord ? 0 : static_cast<ULONG>(flags);
}

}  // namespace

CopyFilesResult CopyThread(const CopyJob& Job) {
  JobWindow& jobs = Job.Host->Jobs();
  const HWND main = jobs.Main;
  AppLogLine(3, "CopyThread Start");
  Rotation rotation(main);
  DriveHold hold(jobs, Job.Drive);
  if (!hold.AcquireJob()) {
    Show(146);
    return CopyFilesResult::Failed;
  }
  bool popupsBlocked = false, prompted = false, writeOnce = false, powerCheckPending = true;
  UINT prompt = kInsertDisc;
  const auto unblockPopups = [&] {
    if (popupsBlocked) SendMessageA(main, WM_USER_ENABLEAUTOPLAYPOPUPS, 0, 0);
    popupsBlocked = false;
  };
  // The disc in the drive is taken out, and another asked for with Next.
  const auto askForAnother = [&](UINT Next) {
    hold.ReleaseCrossSession();
    EjectMediaAndWait(Job.Drive);
    prompt = Next;
  };
  bool copy = false;
  for (;;) {
    if (!IsMediaPresent(Job.Drive)) {
      if (!popupsBlocked) SendMessageA(main, WM_USER_DISABLEAUTOPLAYPOPUPS, 0, 0);
      popupsBlocked = true;
      if (PromptForMedia(Job.Drive, prompt) != 0) break;
      prompted = true;
    }
    int rewritable = 0, blankToo = 0;
    const bool mounted = IsDriveMounted(Job.Drive, &rewritable, &blankToo) == 1;
    bool read = false;
    const bool blank = GetDriveState(Job.Drive, &read) == 1;
    AppLogLine(3, blank ? "CopyThread, Blank Disc" : "CopyThread, Non-Blank Disc");
    if (mounted && !blank) {
      AppLogLine(3, "CopyThread, Mounted Non-Blank");
      if (!(ApiMediaFlags(Job.Drive) & kMediaNotWritable)) {
        CciMediaInfo media{};
        if (CCI_GetMediaInfo(Job.Drive, &media) == 0) writeOnce = (media.Flags & CCI_MEDIA_WRITE_ONCE) != 0;
        copy = true;
        break;
      }
      // A closed disc: nothing more can be written to it.
      if (!prompted) {
        hold.ReleaseJob();
        Show(177);
        break;
      }
      askForAnother(kAfterUnusableDisc);
      continue;
    }
    if (!hold.AcquireCrossSession()) break;
    CciMediaInfo media{};
    if (!ReadMedia(Job.Drive, mounted, prompted, &media)) {
      AppLogLine(3, "CopyThread GetMediaInfo error!");
      Show(146);
      break;
    }
    writeOnce = (media.Flags & CCI_MEDIA_WRITE_ONCE) != 0;
    const bool incompatible = (media.Flags & CCI_MEDIA_READ_ONLY) != 0;
    const bool preUdf = (media.Flags & 0x1C0) && media.OpenSession && IsBlankByLabel(Job.Drive, media);
    if (blank || !media.OpenSession || preUdf) {
      hold.ReleaseCrossSession();
      if (!incompatible && mounted) {
        hold.ReleaseJob();
        unblockPopups();
        if (!CheckPowerForTask(kCopyAfterFormatMinutes, 0, false, false, nullptr)) break;
        powerCheckPending = false;
        copy = true;
        break;
      }
      bool cancelled = false;
      if (incompatible) {
        Show(57347);
      } else {
        AppLogLine(3, "CopyThread, We don't think its formatted, Begin format");
        HANDLE done = nullptr;
        if (Job.Host->BeginFormat(Job.Drive, &done)) {
          unblockPopups();
          AppLogLine(3, "Waiting for format");
          const DWORD waited = done ? WaitForSingleObject(done, kFormatWaitLimitMs) : WAIT_FAILED;
          if (done) CloseHandle(done);
          if (waited != WAIT_OBJECT_0) break;
          powerCheckPending = false;  // the format ran its own
          prompt = kInsertDisc;
          continue;  // the formatted disc is looked at again, mounted
        }
        cancelled = true;
      }
      if (!prompted) break;
      askForAnother(cancelled ? kInsertDisc : kAfterRefusedFormat);
      continue;
    }
    // Written, with its session open, and not mounted: this drive cannot use it.
    AppLogLine(3, "CopyThread non-mounted non-blank");
    if (prompted) {
      if (incompatible) Show(57347);
      askForAnother(kAfterUnusableDisc);
      continue;
    }
    hold.ReleaseCrossSession();
    hold.ReleaseJob();
    Show(incompatible ? 57347 : 177);
    break;
  }
  hold.ReleaseCrossSession();
  hold.ReleaseJob();
  unblockPopups();
  CopyFilesResult result = CopyFilesResult::Failed;
  if (copy && (!powerCheckPending || CheckPowerForTask(kCopyMinutes, 0, false, false, nullptr))) {
    CopyFilesRequest request;
    request.Drive = Job.Drive;
    request.Destination = Job.Destination;
    request.Drop = Job.Drop;
    request.Move = Job.Move;
    request.WriteOnce = writeOnce;
    request.RenameOnCollision = Job.SameFolder;
    result = CopyFiles(request);
    AppLogLine(3, "CopyThread Copy Files returned %d", static_cast<int>(result));
  }
  AppLogLine(3, "CopyThread EXIT");
  return result;
}

}  // namespace disc
