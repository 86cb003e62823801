#include "disc/copy/copy_thread.h"

#include <disc/api_session.h>
#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/format_choice.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/job_helpers.h>
#include <disc/user_settings.h>
#include <disc/volume_control.h>

#include <memory>

namespace disc {

namespace {

// The job semaphore is waited for in steps of 2 s, for at most five minutes.
constexpr DWORD kSemaphoreStepMs = 2000;
constexpr int kSemaphoreSteps = 150;
constexpr UINT kInsertDisc = 121, kAfterUnusableDisc = 203, kAfterRefusedFormat = 204;
constexpr UINT kUnusableDisc = 177, kMakeWritableOffer = 178;
constexpr UINT kBackgroundFormatCaption = 133, kBackgroundFormatQuestion = 136;
// The power checks: minutes the copy onto a formatted disc, a plain copy and making a closed
// disc writable may take.
constexpr int kCopyAfterFormatMinutes = 4, kCopyMinutes = 1, kMakeWritableMinutes = 5;
// The copy's errors are shown with this ErrorObj kind; a failed make-writable with this word.
constexpr int kCopyErrorKind = 2;
constexpr DWORD kMakeWritableFailedWord = 0x64000006;
// How long the drive's progress window may take to start.
constexpr DWORD kProgressStartLimitMs = 5000;
// The pause after the copy that lets the background format's wait see its stop.
constexpr DWORD kAfterCopyPauseMs = 2000;
// Exclusive access to a disc the user has just put in is tried again, 50 times 100 ms apart.
constexpr int kAcquireRetries = 50;

void Show(UINT Text) {
  MessageBoxA(nullptr, AppString(Text).c_str(), AppString(kJobCaption).c_str(), MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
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
  // The job semaphore was handed on to a job that gives it back itself.
  void ForgetJob() { Job_ = false; }

 private:
  JobWindow& Jobs_;
  int Drive_;
  bool Job_ = false;
  bool CrossSession_ = false;
};

// The media record of a disc; a drive that is not mounted is read under exclusive access, tried
// again for a disc the user has just put in. *Code receives a failed read's error word.
bool ReadMedia(int Drive, bool Mounted, bool Prompted, CciMediaInfo* Media, uint32_t* Code) {
  *Code = 0;
  if (Mounted) return (*Code = CCI_GetMediaInfo(Drive, Media)) == 0;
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
  *Code = CCI_GetMediaInfo(Drive, Media);
  ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
  return *Code == 0;
}

// The API's flags word of the disc; 0 when there is no record.
ULONG ApiMediaFlags(int Drive) {
  const LONG flags = GetMediaInfoA(Drive, nullptr, 0, nullptr, nullptr);
  return flags == kNoMediaRecord ? 0 : static_cast<ULONG>(flags);
}

// The user's Mount Rainier setting is on and the drive writes Mount Rainier discs.
bool MountRainierInUse(int Drive) {
  if (!ReadUserSetting("UseMRW")) return false;
  CciDriveIdentity identity{};
  CciDriveDetails details{};
  return CCI_QueryDrive(Drive, &identity, &details) == 0 && (details.MediaProfiles & CCI_PROFILE_EASYWRITE);
}

// Ejects the disc the copy cannot use and waits (bounded) until it is out.
void EjectUnusable(int Drive) {
  EjectMedia(Drive, kEjectForced);
  for (int second = 0; second < 30 && IsMediaPresent(Drive); ++second) Sleep(1000);
}

void HideDriveWindow(JobWindow& Jobs, int Drive) { HideWindow(PrepWindowOf(&Jobs, Drive)); }

// A blank rewritable CD that the drive formats in the background while the copy writes: the
// user is told how long the format takes and may stop; on Yes the drive's window shows the
// format and Wait (a share of the record of the wait for the format's end) is started. False
// when the user said No.
bool AskBackgroundFormat(JobWindow& Jobs, int Drive, std::shared_ptr<WaitForMountRecord>* Wait) {
  FormatItem quick{}, full{};
  FormatJobRecord format{};
  format.Quick = &quick;
  format.Full = &full;
  uint32_t error = 0;
  SetFormatJob(Drive, &format, &error, ReadUserSetting("UseMRW"));
  RaiseWindowToFront(Jobs.Main);
  const std::string caption = AppStringWith(kBackgroundFormatCaption, std::string(1, static_cast<char>('A' + Drive)));
  const std::string text = FillText(kBackgroundFormatQuestion, {full.MinimumMinutes, full.MaximumMinutes});
  if (MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND) !=
      IDYES)
    return false;
  HWND progress = ProgressWindowOf(&Jobs, Drive);
  if (progress) {
    HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ProgressStartRequest request = {static_cast<uint32_t>(full.MinimumMinutes),
                                    static_cast<uint32_t>(full.MaximumMinutes), 1, static_cast<uint32_t>(Drive),
                                    started, 0, 206, 0};
    SendMessageA(progress, WM_PROGRESS_START, 0, reinterpret_cast<LPARAM>(&request));
    if (started) {
      WaitForSingleObject(started, kProgressStartLimitMs);
      CloseHandle(started);
    }
  }
  HWND shown = progress ? progress : PrepWindowOf(&Jobs, Drive);
  if (shown) ShowWindow(shown, SW_SHOW);
  auto record = std::make_shared<WaitForMountRecord>();
  record->MainWindow = Jobs.Main;
  record->Drive = Drive;
  record->StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (record->StopEvent && StartWaitForMount(record)) *Wait = record;
  return true;
}

}  // namespace

CopyFilesResult CopyThread(const CopyJob& Job) {
  if (Job.StartEvent) SetEvent(Job.StartEvent);
  JobWindow& jobs = Job.Host->Jobs();
  const HWND main = jobs.Main;
  const int drive = Job.Drive;
  AppLogLine(3, "CopyThread Start");
  Rotation rotation(main);
  DriveHold hold(jobs, drive);
  if (!hold.AcquireJob()) {
    Show(146);
    return CopyFilesResult::Failed;
  }
  const bool mrw = MountRainierInUse(drive);
  bool popupsBlocked = false, prompted = false, writeOnce = false, powerCheckPending = true;
  UINT prompt = kInsertDisc;
  const auto unblockPopups = [&] {
    if (popupsBlocked) SendMessageA(main, WM_USER_ENABLEAUTOPLAYPOPUPS, 0, 0);
    popupsBlocked = false;
  };
  // The disc in the drive is taken out, and another asked for with Next.
  const auto askForAnother = [&](UINT Next) {
    hold.ReleaseCrossSession();
    EjectUnusable(drive);
    prompt = Next;
  };
  bool copy = false;
  for (;;) {
    if (IsDriveMounted(drive, nullptr, nullptr) != 1) Sleep(500);
    if (!IsMediaPresent(drive)) {
      if (!popupsBlocked) SendMessageA(main, WM_USER_DISABLEAUTOPLAYPOPUPS, 0, 0);
      popupsBlocked = true;
      if (PromptForMedia(drive, prompt) != 0) break;
      prompted = true;
    }
    bool read = false;
    const bool blank = GetDriveState(drive, &read) == 1;
    AppLogLine(3, blank ? "CopyThread, Blank Disc" : "CopyThread, Non-Blank Disc");
    bool mounted = IsDriveMounted(drive, nullptr, nullptr) == 1;
    if (mounted && !blank) {
      AppLogLine(3, "CopyThread, Mounted Non-Blank");
      if (!(ApiMediaFlags(drive) & kMediaNotWritable)) {
        hold.ReleaseJob();
        CciMediaInfo media{};
        if (CCI_GetMediaInfo(drive, &media) == 0) writeOnce = (media.Flags & CCI_MEDIA_WRITE_ONCE) != 0;
        copy = true;
        break;
      }
      // A closed disc: nothing more can be written to it.
      if (!prompted) {
        hold.ReleaseJob();
        Show(kUnusableDisc);
        break;
      }
      askForAnother(kAfterUnusableDisc);
      continue;
    }
    if (!hold.AcquireCrossSession()) break;
    const ULONG apiFlags = ApiMediaFlags(drive);
    mounted = IsDriveMounted(drive, nullptr, nullptr) == 1;
    AppLogLine(3, mounted ? "CopyThread, Mounted" : "CopyThread, Not Mounted");
    CciMediaInfo media{};
    uint32_t code = 0;
    if (!ReadMedia(drive, mounted, prompted, &media, &code)) {
      hold.ReleaseCrossSession();
      hold.ReleaseJob();
      if (code) {
        ShowJobError(kCopyErrorKind, drive, code);
        AppLogLine(3, "CopyThread GetMediaInfo error!");
      }
      break;
    }
    writeOnce = (media.Flags & CCI_MEDIA_WRITE_ONCE) != 0;
    if (writeOnce) AppLogLine(3, "CopyThread Write Once Media...");
    const bool incompatible = (media.Flags & CCI_MEDIA_READ_ONLY) != 0;
    if (incompatible) AppLogLine(3, "CopyThread Write Incompatible Media");
    bool preUdf = false;
    if ((media.Flags & 0x1C0) && media.OpenSession) {
      preUdf = IsBlankByLabel(drive, media);
      AppLogLine(3, "CopyThread PreUDF = %d", preUdf ? 1 : 0);
    }
    if (blank || !media.OpenSession || preUdf || (apiFlags & kMediaMountRainier)) {
      bool cancelled = false;
      if (incompatible) {
        HideDriveWindow(jobs, drive);
        Show(57347);
        hold.ReleaseCrossSession();
      } else if (mounted) {
        hold.ReleaseCrossSession();
        hold.ReleaseJob();
        unblockPopups();
        if (!CheckPowerForTask(kCopyAfterFormatMinutes, 0, false, false, nullptr)) {
          HideDriveWindow(jobs, drive);
          break;
        }
        powerCheckPending = false;
        copy = true;
        break;
      } else {
        hold.ReleaseCrossSession();
        AppLogLine(3, "CopyThread, We don't think its formatted, Begin format");
        HANDLE done = nullptr;
        bool refused = false;
        const bool started = Job.Host->BeginFormat(drive, &done, &refused);
        AppLogLine(3, "CopyThread empty disc, begin format returned %d", started ? 1 : 0);
        if (started) {
          hold.ForgetJob();  // the format job gives it back
          unblockPopups();
          AppLogLine(3, "Waiting for format");
          const DWORD waited = done ? WaitForSingleObject(done, kFormatWaitLimitMs) : WAIT_FAILED;
          if (done) CloseHandle(done);
          if (waited != WAIT_OBJECT_0) break;
          powerCheckPending = false;  // the format ran its own
          copy = true;
          break;
        }
        cancelled = refused;
      }
      if (!prompted) break;
      askForAnother(cancelled ? kInsertDisc : kAfterRefusedFormat);
      continue;
    }
    // Written, with its session open: made writable again when the user wants, else refused.
    AppLogLine(3, "CopyThread non-mounted non-blank");
    if (ReadUserSetting("MakeWritable") && Job.ContentInfo && !incompatible) {
      const std::string offer = AppString(kMakeWritableOffer);
      if (MessageBoxA(nullptr, offer.c_str(), AppString(kJobCaption).c_str(),
                      MB_YESNO | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND) == IDYES) {
        const bool made = CheckPowerForTask(kMakeWritableMinutes, 0, false, true, nullptr) && MakeWritable(drive, 1);
        hold.ReleaseCrossSession();
        hold.ReleaseJob();
        if (!made) {
          ShowJobError(kCopyErrorKind, drive, kMakeWritableFailedWord);
          break;
        }
        powerCheckPending = false;
        copy = true;
        break;
      }
      askForAnother(kInsertDisc);
      continue;
    }
    if (prompted) {
      if (incompatible) Show(57347);
      askForAnother(kAfterUnusableDisc);
      continue;
    }
    if (mounted) {
      hold.ReleaseCrossSession();
      prompt = kInsertDisc;
      continue;
    }
    hold.ReleaseCrossSession();
    hold.ReleaseJob();
    HideDriveWindow(jobs, drive);
    Show(incompatible ? 57347 : kUnusableDisc);
    break;
  }
  hold.ReleaseCrossSession();
  hold.ReleaseJob();
  unblockPopups();
  CopyFilesResult result = CopyFilesResult::Failed;
  if (copy && (!powerCheckPending || CheckPowerForTask(kCopyMinutes, 0, false, false, nullptr))) {
    std::shared_ptr<WaitForMountRecord> wait;
    CciMediaInfo media{};
    bool read = false;
    if (CCI_GetMediaInfo(drive, &media) == 0 && GetDriveState(drive, &read) == 1 &&
        (media.Flags & CCI_MEDIA_REWRITABLE) && !(media.Flags & 0x4001C0) && !mrw &&
        !AskBackgroundFormat(jobs, drive, &wait)) {
      AppLogLine(3, "CopyThread EXIT");
      return CopyFilesResult::Failed;
    }
    CopyFilesRequest request;
    request.Drive = drive;
    request.Destination = Job.Destination;
    request.Drop = Job.Drop;
    request.Move = Job.Move;
    request.WriteOnce = writeOnce;
    request.RenameOnCollision = Job.SameFolder;
    ++jobs.CopyCount[drive];
    result = CopyFiles(request);
    if (jobs.CopyCount[drive].fetch_sub(1) <= 0) jobs.CopyCount[drive] = 0;
    if (wait) {
      SetEvent(wait->StopEvent);
      Sleep(kAfterCopyPauseMs);
    }
    if (result != CopyFilesResult::Copied) HideDriveWindow(jobs, drive);
    AppLogLine(3, "CopyThread Copy Files returned %d", static_cast<int>(result));
  }
  AppLogLine(3, "CopyThread EXIT");
  return result;
}

}  // namespace disc
