// Closing a session and ejecting the disc on a worker thread.
#include <cstdio>

#include "disc/api_session.h"
#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/ccilib.h"
#include "disc/drive_status.h"
#include "disc/jobs/disc_jobs.h"
#include "disc/jobs/drive_masks.h"
#include "disc/jobs/eject_jobs.h"
#include "disc/jobs/job_helpers.h"
#include "disc/jobs/job_messages.h"
#include "disc/jobs/job_window.h"

namespace disc {

namespace {

// Closes the session of a disc or ejects it on a worker thread, so that the starter need not wait
// for the drive. Both thread procedures copy the starter's record into an EjectJob and signal the
// start event, since the record may be gone after that signal. They then close or eject, hide the
// job's windows, clear the ejecting flag and release the drive and job semaphores. FinishEject
// comes last and posts the end of the job to the main window. The callbacks handed to the storage
// library reach the user through message boxes or the main window.
constexpr uint32_t kPlainResultLimit = 256;
constexpr uint32_t kStorageCodeBase = 97000;
constexpr int kEjectRetries = 20;

// What a thread keeps of its record.
struct EjectJob {
  HWND Progress;
  HWND Prep;
  HWND Main;
  int Drive;
  bool Close;
  CloseSessionRequest Request;
};

// A close needs both the caller's wish and a request in the record; without either, Request stays
// zeroed apart from the callback and its context. The request is copied by value, because the
// threads change it after the record may have gone.
EjectJob CopyJob(const EjectJobRecord& Record, bool Close) {
  EjectJob job = {Record.ProgressWindow, Record.PrepWindow, Record.MainWindow, Record.Drive, Close && Record.Close, {}};
  if (job.Close) job.Request = *Record.Close;
  job.Request.Notice = CloseNoticeCallback;
  job.Request.CallbackContext = Record.ProgressWindow;
  return job;
}

// SendMessageA returns only when the window's own thread has handled the message, so a job thread
// stands still here while that thread is busy.
void Send(HWND Main, UINT Message, LPARAM L = 0) {
  if (Main) SendMessageA(Main, Message, 0, L);
}

// Returns the storage library's result, 0 for success. Job.Drive indexes CloseRunning unchecked,
// so callers must have checked its range. Autoplay popups and sleep are held off only for the
// length of the close, and both are restored before a failure is shown.
uint32_t RunClose(JobWindow* Window, EjectJob& Job) {
  Job.Request.Job.EjectAfter = 1;
  Job.Request.Job.Window = Job.Main;
  StayAwake();
  Send(Job.Main, WM_USER_DISABLEAUTOPLAYPOPUPS);
  if (Window) Window->CloseRunning[Job.Drive] = 1;
  const uint32_t result = CloseSessionViaStorage(&Job.Request.Job);
  if (Window) Window->CloseRunning[Job.Drive] = 0;
  Send(Job.Main, WM_USER_ENABLEAUTOPLAYPOPUPS);
  MayRest();
  if (result != 0) {
    const uint32_t code = CloseStorageCode(result);
    // Results up to 256 are plain codes and are logged as they stand; larger ones pack a stage and
    // a storage code, which are logged apart.
    if (result <= kPlainResultLimit)
      AppLogLine(1, "FNK_CloseSession Failed, %u", result);
    else
      AppLogLine(1, "FNK_CloseSession Failed in function %s, error code =%d", CloseStageName(result),
                 static_cast<int>(code));
    // The starter's error callback tells what the storage library reported; the error then
    // says that the close failed.
    if (Job.Request.StorageError) Job.Request.StorageError(&code);
    ShowJobError(kCloseErrorKind, Job.Drive, kCloseFailedWord);
  }
  return result;
}

// The end both threads share: the system sees the current drive afresh and the main window
// learns that the job has ended.
void FinishEject(JobWindow* Window, const EjectJob& Job) {
  const int current = Window ? Window->CurrentDrive.load() : -1;
  // Only Windows 2000 gets this step, and it looks at the main window's current drive, which may
  // differ from the job's drive. Without a window, current is -1 and the step is skipped.
  if (Window && Window->OsClass == OS_WIN2000 && current >= 0 && current < kDriveCount) {
    char root[8];
    std::snprintf(root, sizeof root, "%c:\\", 'A' + current);
    char name[MAX_PATH] = {}, fileSystem[MAX_PATH] = {};
    // The label and file system are dropped; the call is made only so that the system looks at the
    // volume.
    GetVolumeInformationA(root, name, MAX_PATH, nullptr, nullptr, nullptr, fileSystem, MAX_PATH);
  }
  AppLogLine(5, "RefreshTheXPShell");
  RefreshMyComputer();
  // Posted rather than sent, so the thread can end without waiting for the main window. The erase
  // job reports its end with the same message.
  if (Job.Main) PostMessageA(Job.Main, WM_USER_ERASE_DONE, 0, Job.Drive);
}

void ShowEjectProgress(const EjectJob& Job) {
  HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ProgressStartRequest request = {1, 4, 1, static_cast<uint32_t>(Job.Drive), started, kEjectProgressTitle,
                                  kEjectProgressWait, 1};
  // The request lives on this stack and its event is closed right after the call, so the window
  // must be done with both before it returns from the message.
  SendMessageA(Job.Progress, WM_PROGRESS_START, 0, reinterpret_cast<LPARAM>(&request));
  if (started) CloseHandle(started);
  CenterOnOwnerMonitor(Job.Main, Job.Progress);
  ShowWindow(Job.Progress, SW_SHOW);
}

void ShowEjectPrep(const EjectJob& Job) {
  SendMessageA(Job.Prep, WM_DISCPREP_SHOW, Job.Drive, kEjectPrepText);
  CenterOnOwnerMonitor(Job.Main, Job.Prep);
  ShowWindow(Job.Prep, SW_SHOW);
  // Empties this thread's message queue once and goes on; PeekMessageA does not wait for further
  // messages.
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

}  // namespace

// The stage sits above the low 20 bits: 0x04017AED shifted right by 20 gives 0x40, the open-device
// stage. A plain result of 256 or less shifts to 0 and has no stage name, which is why RunClose
// asks only above that limit.
const char* CloseStageName(uint32_t Result) {
  switch (Result >> 20) {
    case 0x40: return "KQ_OpenDevice";
    case 0x80: return "KQ_Device_OpenVolume";
    case 0x100: return "KQ_Device_ExclusiveAccess";
    case 0x200: return "KQ_Device_TrayControl";
    case 0x400: return "KQ_Volume_Mount";
    case 0x800: return "KQ_Volume_SetProperty";
    default: return "Unknown Function";
  }
}

// Takes the low 20 bits less the base: 0x04017AED holds 0x17AED, which is 97005, and gives 5. Low
// bits under 97000 give a negative number wrapped into the unsigned result, so RunClose casts it
// back to int for the log.
uint32_t CloseStorageCode(uint32_t Result) {
  if (Result <= kPlainResultLimit) return Result;
  return static_cast<uint32_t>(static_cast<int>(Result & 0xFFFFF) - static_cast<int>(kStorageCodeBase));
}

uintptr_t RenamePromptRelay(uintptr_t Drive, uintptr_t Folder, uintptr_t Detail, uintptr_t Name, uintptr_t Result,
                            uintptr_t MaxLength, uintptr_t DirRecords, uintptr_t DirRecordsLength, uintptr_t Wide,
                            uintptr_t Reason) {
  // The fields are filled by position, so the order of the arguments must match the order in
  // RenameFileRequest. The struct can live on the stack because SendMessageA returns only after
  // the main window has answered.
  RenameFileRequest request = {Drive, Folder, Detail, Name, Result, MaxLength, DirRecords, DirRecordsLength, Wide, Reason};
  JobWindow* window = TheJobWindow();
  if (!window || !window->Main) return 0;
  return static_cast<uintptr_t>(SendMessageA(window->Main, WM_USER_RENAME_FILE, 0, reinterpret_cast<LPARAM>(&request)));
}

// Takes ownership of Notice and deletes it whether or not a message was shown, so the sender must
// allocate it with new and not touch it afterwards. A null Notice is accepted.
void CloseNoticeCallback(uintptr_t Flag, void* Notice) {
  CloseNotice* notice = static_cast<CloseNotice*>(Notice);
  if (Flag && notice && notice->Code == kCloseNoticeNoRoom)
    JobMessageBox(AppStringWith(kCloseNoRoomText, std::string(1, static_cast<char>('A' + notice->Drive))), kJobCaption,
                  MB_OK | MB_ICONERROR);
  delete notice;
}

// Makes no eject call of its own: RunClose sets EjectAfter in the close request. The semaphores
// are given back whether the close succeeded or not.
DWORD WINAPI EjectThread_R(LPVOID Record) {
  const EjectJobRecord& record = *static_cast<const EjectJobRecord*>(Record);
  EjectJob job = CopyJob(record, true);
  // From here on only the copy in job may be read, as the starter is free to drop its record.
  SetEvent(record.StartedEvent);
  if (job.Drive < 0 || job.Drive >= kDriveCount) return 1;
  JobWindow* window = TheJobWindow();

  if (job.Close) RunClose(window, job);
  SetVTSBit(job.Drive, false);
  HideWindow(job.Progress);
  HideWindow(job.Prep);
  if (window) {
    window->Ejecting = 0;
    // The stored volume name belongs to the current drive, so it is emptied only when that is the
    // drive of this job.
    if (window->CurrentDrive == job.Drive) window->SetVolumeName("");
  }
  ReleaseDriveSemaphore(window, job.Drive);
  ReleaseJobSemaphore(window, job.Drive);
  Send(job.Main, WM_USER_STOP_ROTATION);
  Send(job.Main, WM_USER_REFRESH, window ? window->CurrentDrive.load() : 0);
  FinishEject(window, job);
  return 0;
}

// Closes the session when one is requested and the volume allows it, and otherwise ejects with
// retries. Anything that rules out the close turns the job into a plain eject instead of ending
// it.
DWORD WINAPI EjectThread_RW(LPVOID Record) {
  const EjectJobRecord& record = *static_cast<const EjectJobRecord*>(Record);
  const int drive = record.Drive;
  bool close = record.Close != nullptr;
  if (drive < 0 || drive >= kDriveCount) {
    // The event is set on this early way out too, so that the starter's wait ends.
    SetEvent(record.StartedEvent);
    return 1;
  }
  VolumeFileSystemKind kind = {};
  if (!GetVolumeFileSystemKind(drive, &kind)) {
    close = false;
  } else if (close && kind.SparingInUse == 1) {
    // A volume whose sparing entries are in use is not closed; the user is told why.
    JobMessageBox(AppString(kSparingInUseText) + "\n" + AppString(kSparingInUseDetail), kJobCaption, MB_OK);
    close = false;
  }
  EjectJob job = CopyJob(record, close);

  bool showProgress = false;
  CciMediaInfo media = {};
  if (CCI_GetMediaInfo(drive, &media) == kCciSuccess && (media.Flags & (CCI_MEDIA_DVD_DASH_RW | CCI_MEDIA_DVD_PLUS_RW))) {
    AppLogLine(5, "EjectThread_RW, DVD RW!");
    showProgress = IsBackgroundFormatActive(drive);
    if (showProgress) AppLogLine(5, "EjectThread_RW, BGF Active...");
  }
  if (job.Close) showProgress = true;
  // Signalled only after the sparing message and the media query, so the starter waits through
  // both. CopyJob has taken what the rest of the thread needs from the record.
  SetEvent(record.StartedEvent);

  JobWindow* window = TheJobWindow();
  // The progress window is shown only for a close; a plain eject, or a close without a progress
  // window, shows the prep window if there is one.
  if (showProgress && job.Close && job.Progress)
    ShowEjectProgress(job);
  else if (job.Prep)
    ShowEjectPrep(job);

  AppLogLine(5, "EjectThread_RW, FNK_AcquireExclusivePerm.");
  // Read while the disc is still in the drive, because the Mount Rainier message near the end
  // depends on these flags.
  media = CciMediaInfo{};
  CCI_GetMediaInfo(drive, &media);
  MediaSummary summary = {};
  GetMediaRecord(drive, &summary);

  int ejected = 0;
  if (job.Close) {
    ejected = RunClose(window, job) == 0;
  } else {
    ejected = EjectMediaAndWait(drive);
    // With the first try this makes up to 21 attempts, with half a second before each retry, so
    // about ten seconds of sleeping at most.
    for (int retry = 0; retry < kEjectRetries && !ejected; ++retry) {
      Sleep(500);
      ejected = EjectMediaAndWait(drive);
    }
    AppLogLine(5, "EjectThread_RW, FNK_Release returned %d", ejected);
  }

  AppLogLine(5, "EjectThread_RW, sending WM_USER_REFRESH to app");
  Send(job.Main, WM_USER_REFRESH, window ? window->CurrentDrive.load() : 0);
  HideWindow(job.Prep);
  HideWindow(job.Progress);
  AppLogLine(5, "Eject_RW, returning %d, didn't eject", ejected);
  if (window) window->Ejecting = 0;
  Send(job.Main, WM_USER_STOP_ROTATION);
  ReleaseDriveSemaphore(window, drive);
  if (!ReleaseJobSemaphore(window, drive)) AppLogLine(1, "EjectThread_RW, Failed to release semaphore!!!");

  // Shown after both semaphores are released, so the drive is not held while the user reads. The
  // message to the main window in FinishEject waits until the box is closed.
  if (media.Flags & CCI_MEDIA_MOUNT_RAINER) JobMessageBox(AppString(kMountRainierEjectText), kJobCaption, MB_OK);
  FinishEject(window, job);
  return 0;
}

}  // namespace disc
