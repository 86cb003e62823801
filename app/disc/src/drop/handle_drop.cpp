#include "disc/drop/handle_drop.h"

#include <disc/app_launch.h>
#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/ccilib.h>
#include <disc/copy/copy_thread.h>
#include <disc/disc_identification.h>
#include <disc/drive_status.h>
#include <disc/driver_options.h>
#include <disc/drop/disc_space.h>
#include <disc/drop/own_session.h>
#include <disc/exclusive_access.h>
#include <disc/file_rules.h>
#include <disc/hand_off.h>
#include <disc/jobs/job_helpers.h>
#include <image/volume_context.h>

#include <atomic>
#include <memory>

#include "handoff/hand_off_settings.h"

namespace disc {

namespace {

constexpr DWORD kJobSemaphoreWaitMs = 2000;
constexpr int kExclusiveRetries = 4;
constexpr int kInsertPrompts = 100;  // the insert-disc prompt is not asked for ever
constexpr int kSpanMinutes = 15;  // the power check: how long a span may take
// The drive window stays up a moment after the scan, a little longer when the scan was quick.
constexpr DWORD kAfterScanMs = 1000, kAfterQuickScanMs = 300;

std::atomic<bool> gSpanRunning{false};

int Box(UINT Text, UINT Flags, const std::string& Argument = {}, UINT Caption = 164) {
  const std::string text = Argument.empty() ? AppString(Text) : AppStringWith(Text, Argument);
  return MessageBoxA(nullptr, text.c_str(), AppString(Caption).c_str(), Flags | MB_TOPMOST | MB_SETFOREGROUND);
}

std::string Letter(int Drive) { return std::string(1, char('A' + Drive)); }

// Exclusive access under the application's name, tried again a few times a second apart.
bool AcquireWithRetries(int Drive) {
  uint32_t kind = 0, code = 0;
  for (int attempt = 0;; ++attempt) {
    if (AcquireDriveExclusiveNamed(Drive, nullptr, &kind, &code)) return true;
    if (attempt == kExclusiveRetries) return false;
    AppLogLine(3, "AcquireExclusive failed, will retry 4 times");
    Sleep(1000);
  }
}

// The media record of a drive that is not mounted, read under exclusive access.
bool ReadUnmountedMedia(int Drive, CciMediaInfo* Media) {
  if (!AcquireWithRetries(Drive)) {
    AppLogLine(2, "OnDropFiles, Acquire exclusive failed");
    return false;
  }
  const bool read = CCI_GetMediaInfo(Drive, Media) == 0;
  if (!read) AppLogLine(2, "OnDropFiles, CCI_GetMediaInfo failed");
  ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
  return read;
}

uint32_t Less(uint32_t A, uint32_t B) { return A > B ? A - B : 0; }

// What the hand-off decisions read of the scan.
HandOffScan HandOffScanOf(const ScanInfo& Info, const DiscSpace& Space) {
  HandOffScan scan;
  scan.ContentType = Info.ContentType;
  scan.TotalKb = Info.TotalKB;
  scan.SpaceKb = Space.SpaceKB;
  scan.OverheadKb = Info.OverheadKB;
  scan.FileCount = Info.FileCount;
  scan.TooLarge = Info.TooLarge != 0;
  return scan;
}

// A file larger than the disc: the authoring application takes the drop when the user wants, or
// its web page is offered when it is not installed.
void OfferAuthoring(const ScanInfo& Info, HDROP Drop, DropHost& Host) {
  if (!FindApplicationPath(kFabrin).empty()) {
    if (Host.AskAuthoring(Info)) StartWithFileList(kFabrin, Drop);
    return;
  }
  if (Box(57384, MB_YESNO | MB_ICONWARNING) == IDYES) StartApplication(Host.WebSite(), {});
}

// The core's first driver switch: blank discs are not mounted.
bool BlankMountOff() {
  DriverSwitches switches = {};
  return GetDriverSwitches(&switches) && switches.NoBlankMount;
}

// The drive's cross-session semaphore is free now (its holder is shown when it is not).
bool DriveIsFree(JobWindow& Jobs, int Drive) {
  if (!TryAcquireDrive(&Jobs, Drive, true)) return false;
  ReleaseDriveSemaphore(&Jobs, Drive);
  return true;
}

}  // namespace

bool SpanRunning() { return gSpanRunning.load(); }

DWORD WINAPI DropThread(LPVOID Parameter) {
  const DropJob job = *static_cast<const DropJob*>(Parameter);
  SetEvent(job.Started);  // the record lives on the starter's stack: nothing is read after this
  HandleDrop(job.Drop, false, job.Drive, job.Destination, *job.Host, job.Move != 0);
  return 0;
}

int HandleDrop(HDROP Drop, bool FromPaste, int Drive, const std::string& Destination, DropHost& Host, bool Move,
               DropOutcome* Outcome) {
  DropOutcome outcome = DropOutcome::Stopped;
  int answer = 0;
  const auto finish = [&]() {
    if (!FromPaste && Drop) DragFinish(Drop);
    if (Outcome) *Outcome = outcome;
    return answer;
  };
  HandOffUi* const ui = TheHandOffUi();
  // A drop that stops puts the drive's window away.
  const auto stop = [&]() {
    if (ui) ui->HideDriveWindow(Drive);
    return finish();
  };
  AppLogLine(3, "HandleDrop");
  if (Drive < 0 || Drive > 25) return finish();
  const UINT count = DragQueryFileA(Drop, 0xFFFFFFFF, nullptr, 0);
  if (count == 0) {
    AppLogLine(3, "OnDropFiles, No files to drop.");
    return stop();
  }
  JobWindow& jobs = Host.Jobs();
  const std::string destination = Destination.empty() ? Letter(Drive) + ":\\" : Destination;
  char first[MAX_PATH + 1] = {};
  DragQueryFileA(Drop, 0, first, sizeof first);
  const bool sameFolder = IsSameFolder(first, Destination, Drive);
  if (sameFolder && Move) {
    Box(227, MB_OK);
    if (FromPaste) answer = 1;
    return stop();
  }
  // The settings as they are now.
  const bool makeWritable = MakeWritableOffered();
  const bool onTop = MainWindowKeptOnTop();
  const auto restoreZOrder = [&] {
    if (ui && !onTop) ui->RestoreZOrder();
  };

  // A disc in the drive.
  if (!IsMediaPresent(Drive)) {
    uint32_t kind = 0, code = 0;
    if (AcquireDriveExclusiveNamed(Drive, nullptr, &kind, &code)) {
      ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
      SendMessageA(jobs.Main, WM_USER_DISABLEAUTOPLAYPOPUPS, 0, 0);
      bool ok = true;
      for (int asked = 0; ok && !IsMediaPresent(Drive) && asked < kInsertPrompts; ++asked) {
        if (ui) ui->HideDriveWindow(Drive);
        ok = Box(121, MB_OKCANCEL, Letter(Drive), 185) == IDOK;
      }
      SendMessageA(jobs.Main, WM_USER_ENABLEAUTOPLAYPOPUPS, 0, 0);
      if (!ok || !IsMediaPresent(Drive)) return stop();
    }
  }

  // What the disc can take.
  bool read = false;
  const bool blank = GetDriveState(Drive, &read) == 1;
  int rewritable = 0, blankToo = 0;
  bool mounted = IsDriveMounted(Drive, &rewritable, &blankToo) == 1;
  if (!blank && OwnSessionToClose(Drive)) {
    // A session this system left open is closed before more is added.
    if (!CloseOwnSession(Drive, jobs)) {
      Box(177, MB_OK);
      return stop();
    }
    mounted = IsDriveMounted(Drive, &rewritable, &blankToo) == 1;
  }
  std::unique_ptr<image::VolumeContext> content;
  const bool contentPasses = makeWritable && !blank && GetDiscContentInfo(Drive, true, &content);
  if (!blank && !mounted && !contentPasses) {
    // Neither mounted nor a disc this system can make writable.
    Box(177, MB_OK);
    return stop();
  }
  if (!TakeJobSemaphore(&jobs, Drive, kJobSemaphoreWaitMs)) {
    AppLogLine(2, "HandleDrop, Drive Busy");
    Box(146, MB_OK);
    return stop();
  }
  DiscSpace space;
  CciMediaInfo media{};
  bool mediaRead = true;
  if (!blank) Sleep(500);
  if (!mounted) mediaRead = ReadUnmountedMedia(Drive, &media);
  else if (blank) mediaRead = CCI_GetMediaInfo(Drive, &media) == 0;
  if (!mediaRead) {
    ReleaseJobSemaphore(&jobs, Drive);
    Box(146, MB_OK);
    return stop();
  }
  if (blank) {
    AppLogLine(3, "OnDropFiles, this is a blank disc");
    space = BlankDiscSpace(media.Flags, media.CapacityBlocks);
  } else {
    WrittenDiscSpace(destination, &space);
    if (!mounted && media.OpenSession && space.FreeKB == 0) {
      // A closed disc to be made writable again: its whole capacity.
      const uint32_t former = space.SpaceKB;
      space.SpaceKB = 2 * media.CapacityBlocks;
      space.FreeKB = Less(space.SpaceKB, former);
    }
    AppLogLine(3, "OnDropFiles, not a blank disc");
  }
  ReleaseJobSemaphore(&jobs, Drive);

  // The scan.
  AppLogLine(3, "OnDropFiles running the scan engine");
  AppLogLine(3, "Free Space = %u KB, Overhead = %u", space.SpaceKB, space.ReserveKB);
  const DWORD scanStart = GetTickCount();
  const std::shared_ptr<const FileRules> loaded = CurrentFileRules();
  const ScanRuleLists lists = loaded ? ScanRuleListsOf(*loaded) : ScanRuleLists{};
  ScanRules rules;
  rules.FileRules = &lists.Files;
  rules.FolderRules = &lists.Folders;
  rules.SpaceKB = space.SpaceKB;
  rules.DvdFlag = space.Dvd;
  rules.ReserveKB = space.ReserveKB;
  ScanInfo info;
  DropFileList scan;
  scan.Scan(Drop, rules, info);
  info.DualLayer = space.DualLayer;
  if (info.LongFolderName) return stop();  // the scan has told the user
  if (rules.SpaceKB != space.SpaceKB) {
    // DVD-Video content gave the file system's reserve back.
    space.SpaceKB = space.FreeKB = Less(space.FreeKB + space.ReserveKB, 4096);
  }
  const bool quickScan = GetTickCount() - scanStart < 1000;
  Sleep(kAfterScanMs + (quickScan ? kAfterQuickScanMs : 0));
  if (!blank && ui) ui->HideDriveWindow(Drive);
  restoreZOrder();

  if (blank) {
    const int decided = HandleScanInfo(Drive, HandOffScanOf(info, space), Drop, space.Dvd);
    restoreZOrder();
    if (decided == kHandOffDone) return stop();
  }
  if (info.TooLarge) {
    OfferAuthoring(info, Drop, Host);
    return stop();
  }
  if (!DriveIsFree(jobs, Drive)) return stop();

  CopyJob job;
  job.Drive = Drive;
  job.Drop = Drop;
  job.FromPaste = FromPaste;
  job.Move = Move;
  job.SameFolder = sameFolder;
  job.ContentInfo = contentPasses ? 1 : 0;
  job.VolumeContext = content.get();
  job.Host = &Host;
  job.Scan = &info;
  job.Destination = Destination;
  AppLogLine(3, "OnDropFiles calling CopyFiles or Span");
  // Unsigned sizes in KB: the overhead is taken off without going below zero.
  const bool fits = info.TotalKB <= Less(space.SpaceKB, info.OverheadKB);
  bool span = false;
  if (!fits || info.LongFileName) {
    if (blank || info.LongFileName)
      span = true;
    else if (info.TotalKB > Less(space.FreeKB, info.OverheadKB) &&
             Box(BlankMountOff() ? 57462 : 57439, MB_OKCANCEL | MB_ICONINFORMATION, Letter(Drive)) != IDOK)
      return stop();
  }
  if (!span) {
    const CopyFilesResult copied = CopyThread(job);
    outcome = copied == CopyFilesResult::Copied    ? DropOutcome::Copied
              : copied == CopyFilesResult::Aborted ? DropOutcome::Aborted
                                                   : DropOutcome::CopyFailed;
    return finish();
  }

  // Spanning: one at a time in the process.
  bool idle = false;
  if (!gSpanRunning.compare_exchange_strong(idle, true)) {
    Box(57389, MB_OK);
    return stop();
  }
  if (CheckPowerForTask(kSpanMinutes, 0, false, false, nullptr) && (fits || Box(57388, MB_OKCANCEL | MB_ICONINFORMATION) == IDOK)) {
    SpanJob spanJob;
    spanJob.Drive = Drive;
    spanJob.Drop = Drop;
    spanJob.Move = Move;
    spanJob.Destination = Destination;
    spanJob.TotalKB = info.TotalKB;
    spanJob.Main = jobs.Main;
    spanJob.AllowDecrypted = jobs.OsClass >= OS_WINXP;
    spanJob.Formats = &Host;
    outcome = Span(spanJob, Host.Spanning()) == SpanResult::Done ? DropOutcome::Spanned : DropOutcome::Aborted;
  }
  gSpanRunning = false;
  return finish();
}

}  // namespace disc
