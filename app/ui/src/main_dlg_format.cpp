// The main window's format, erase and make-writable flows. Each runs on the window's thread,
// asks its questions there, takes the drive (job semaphore, cross-session semaphore, exclusive
// access) and hands the long work to a job thread, waiting only until the thread has its record.
#include <disc/app_strings.h>
#include <disc/ccilib.h>
#include <disc/disc_identification.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/format_choice.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/job_helpers.h>

#include <memory>

#include "ui/main_dlg.h"
#include "ui/operation_prompts.h"
#include "ui/private_messages.h"
#include "ui/start_state.h"
#include "ui/tovanel_app.h"

namespace {

// Formats, erases and makes discs writable for the window's menu, for messages from other programs
// and for job threads. A flow checks the drive and disc, takes the semaphores and the exclusive
// access, asks the user where a question is due, and passes a record to a job thread. From then on
// the thread holds the drive, and the window hears of the end through OnFormatDone or OnEraseDone,
// which refresh the label. A flow that stops early has to give back what it took by then, so the
// release calls differ from exit to exit. s_eraseRequested and m_formatDoneEvent carry state
// between the messages.
constexpr DWORD kFormatSemaphoreWaitMs = 5000;
// Compared with the maximum minutes by "greater than": 4 minutes start without a question, 5
// minutes ask first.
constexpr int kAskDurationAboveMinutes = 4;
// Compared by "less than": a maximum of 2 minutes gets the plain wait window, 3 minutes get the
// progress window. Formats of 3 or 4 minutes therefore show progress without the duration
// question.
constexpr int kShortFormatBelowMinutes = 3;
constexpr int kEraseRequestFlag = 9;
constexpr int kErasePowerMinutes = 5;
constexpr int kMakeWritablePowerMinutes = 5;
// A disc with one of these flags loses its full format in BeginFormat when the user is asked,
// which leaves the quick one or nothing.
constexpr ULONG kNoFullFormatMedia =
    CCI_MEDIA_DVD_PLUS_RW | CCI_MEDIA_DVD_DASH_RW | CCI_MEDIA_BD;

// String ids of the flows.
constexpr UINT kNoRecorder = 183, kNoDisc = 176, kBusy = 146, kBlankDisc = 182, kNotRewritable = 147;
constexpr UINT kNotWritable = 57347, kLockFailed = 175, kCannotFormat = 194, kFormatCaption = 139;
constexpr UINT kDurationQuestion = 132, kDurationCaption = 133, kFormatNotStarted = 202;
constexpr UINT kFormatWait = 206, kEraseWait = 216, kEraseCaption = 195;

// What a drop's or a span's thread asks the window's thread for.
struct FormatForJob {
  int Drive;
  // Also true when BeginFormat succeeded without starting a thread; Done is then already
  // signalled.
  bool Started;
  bool Cancelled;
  // Passes to the asker, who has to close it; null when the format did not start.
  HANDLE Done;
};

// Drive 0 gives "A" and drive 3 gives "D". An index out of range gives a single space, so the
// caption text still has one character to fill in.
std::string DriveLetterText(int Drive) {
  return std::string(1, Drive >= 0 && Drive < kDriveCount ? static_cast<char>('A' + Drive) : ' ');
}

// The two format items of a job, freed unless handed to the job thread.
struct FormatItems {
  // Both items exist from the start, because the job record points at them and a missing format is
  // told by its Type, not by a null pointer.
  std::unique_ptr<disc::FormatItem> Quick{new disc::FormatItem()};
  std::unique_ptr<disc::FormatItem> Full{new disc::FormatItem()};
};

}  // namespace

// Makes the drive's windows before looking one up, and does nothing when there is still none. The
// text travels as a string id, not as a string.
void CMainDlg::ShowPrepWindow(int Drive, UINT Text) {
  CreateDriveWindows(Drive);
  HWND prep = disc::PrepWindowOf(&m_jobs, Drive);
  if (!prep) return;
  ::SendMessageA(prep, WM_DISCPREP_SHOW, static_cast<WPARAM>(Drive), Text);
  disc::CenterOnOwnerMonitor(m_hWnd, prep);
  ::ShowWindow(prep, SW_SHOW);
}

// Request is a copy of the caller's, and its address goes to the window. It stays valid because
// SendMessageA returns after the window has handled the message and this function then waits for
// the event. Returns null when the drive has no progress window, so the caller creates the windows
// first.
HWND CMainDlg::StartProgressWindow(int Drive, ProgressStartRequest Request) {
  HWND progress = disc::ProgressWindowOf(&m_jobs, Drive);
  if (!progress) return nullptr;
  Request.StartedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ::SendMessageA(progress, WM_PROGRESS_START, 0, reinterpret_cast<LPARAM>(&Request));
  if (Request.StartedEvent) {
    // There is no timeout: the receiver of WM_PROGRESS_START must signal the event on each path,
    // or the main window's thread hangs here. When the event could not be created, the wait is
    // skipped and the window is shown at once.
    WaitForSingleObject(Request.StartedEvent, INFINITE);
    CloseHandle(Request.StartedEvent);
  }
  disc::CenterOnOwnerMonitor(m_hWnd, progress);
  ::ShowWindow(progress, SW_SHOW);
  return progress;
}

void CMainDlg::HidePrepWindow(int Drive) { disc::HideWindow(disc::PrepWindowOf(&m_jobs, Drive)); }

// Sends the window a mouse move at point (1, 1), unless m_jobs says the pointer is hovering, so
// that its mouse handling runs after a job without the user touching the mouse.
void CMainDlg::PointerMove() {
  if (!m_jobs.Hovering) ::SendMessageA(m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
}

// Holds the job semaphore across BeginFormat. On 0 it is still this method's to give back; on 1 it
// has passed to the job or was already released, and a release here would be one too many.
void CMainDlg::OnFormat() {
  ui::Log(3, "OnFormat called (from menu)");
  if (m_curDrive == kNoDrive) {
    ui::ShowMessage(m_hWnd, kNoRecorder);
    return;
  }
  const int drive = m_curDrive;
  if (!disc::TakeJobSemaphore(&m_jobs, drive, kFormatSemaphoreWaitMs)) {
    ui::Log(3, "OnFormat could not get semaphore for drive.");
    ui::ShowMessage(m_hWnd, kBusy);
    return;
  }
  if (!BeginFormat(drive, 1, nullptr, nullptr)) disc::ReleaseJobSemaphore(&m_jobs, drive);
}

// Answers 1 when a job thread was started, and 0 for a refusal, a cancel or a busy drive. The job
// semaphore follows the same rule as in OnFormat.
LRESULT CMainDlg::OnFormatMessage(WPARAM wParam, LPARAM lParam) {
  const int drive = static_cast<int>(lParam);
  ShowWindow(SW_SHOWNORMAL);
  ui::Log(3, "OnFormat, Format Message from Shell, Drive %d", drive);
  // The range is tested before the shift, since shifting by a negative or too large count is
  // undefined.
  if (drive < 0 || drive >= kDriveCount || !(m_dwCurDrives & (1u << drive))) {
    ui::Log(3, "OnFormat, No Recorder");
    ui::ShowMessage(m_hWnd, kNoRecorder);
    return 0;
  }
  // A format asked for by another program erases the disc: the user always confirms it here,
  // whatever the request says.
  if (wParam == 0) ui::Log(3, "OnFormat, request without confirmation, asking anyway");
  // Comes before BeginFormat, which reads m_curDrive and m_volumeName for its settings: the label
  // offered must be that of the drive being formatted.
  SelectDrive(drive);
  char name[MAX_PATH] = "";
  GetDiscVolName(drive, name, sizeof name);
  m_volumeName = name;
  m_jobs.SetVolumeName(m_volumeName);
  DrawDriveText();
  // The user asked in the shell: a drive held for a moment, as while a disc that just arrived
  // settles, is waited for as the menu's own Format waits.
  if (!disc::TakeJobSemaphore(&m_jobs, drive, kFormatSemaphoreWaitMs)) {
    ui::ShowMessage(m_hWnd, kBusy);
    ui::Log(3, "OnFormat, Drive Busy, Drive %d", drive);
    return 0;
  }
  int started = 0;
  const int result = BeginFormat(drive, 1, &started, nullptr);
  if (!result) disc::ReleaseJobSemaphore(&m_jobs, drive);
  return result && started == 1 ? 1 : 0;
}

// The caller must hold the drive's job semaphore. A return of 0 leaves it with the caller; 1 means
// it is no longer the caller's. Started becomes 1 when the thread runs, -1 when the disc was ready
// as it was, and stays 0 on failure. Cancelled is set when a question was declined, so a caller
// can tell that from an error. Both pointers may be null.
int CMainDlg::BeginFormat(int Drive, int Ask, int* Started, int* Cancelled) {
  if (Cancelled) *Cancelled = 0;
  if (Started) *Started = 0;
  // A first "no disc" is checked once more before the user is told; two negative answers in a row
  // are needed.
  if (!disc::IsMediaPresent(Drive) && !disc::IsMediaPresent(Drive)) {
    ui::Log(3, "BeginFormat, No Disc");
    HidePrepWindow(Drive);
    ui::ShowMessage(m_hWnd, kNoDisc);
    return 0;
  }
  ui::Log(3, "BeginFormat called");
  // Nothing else has been taken yet, so this exit has nothing to undo; the job semaphore is the
  // caller's.
  if (!disc::TryAcquireDrive(&m_jobs, Drive, true)) return 0;

  disc::FormatJobRecord job = {};
  job.Drive = Drive;
  if (m_app) m_app->BlockMediaINsertionPopups();
  // Pairs with the block above. Exits that do not start the thread must call it once, or the
  // popups stay blocked.
  auto unblockPopups = [this] {
    if (m_app) m_app->UnblockMediaINsertionPopups();
  };
  FormatItems items;
  job.Quick = items.Quick.get();
  job.Full = items.Full.get();
  job.CompressionAllowed = 1;
  int blank = 0;
  // blank counts just when the drive is mounted. The value is read here, ahead of the exclusive
  // access, and used near the end for the disc that is ready as it is.
  const bool blankMounted = disc::IsDriveMounted(Drive, nullptr, &blank) == 1 && blank;
  disc::WindowFormatSettings settings;
  settings.AllowCompression = m_AllowCompression != 0;
  settings.Compress = static_cast<DWORD>(m_Compress);
  settings.UseMrw = static_cast<DWORD>(m_UseMRW);
  settings.CurrentDiscBlank = m_currentDiscBlank != 0;
  settings.IsCurrentDrive = Drive == m_curDrive;
  settings.DiscLabel = m_volumeName;
  // The callback captures this and fetches a name when it is called, so no new name is drawn
  // unless the settings code wants one.
  settings.NextVolumeName = [this] {
    char name[64] = "";
    GetNextVolName(name, sizeof name);
    return std::string(name);
  };
  uint32_t error = 0;
  // Fills the Type and the minutes of the two items. giveBack does not exist yet at this point, so
  // the failure path releases by hand, and shows the error last, when the drive is free again.
  if (!disc::SetFormatJobForWindow(Drive, &job, &error, settings)) {
    ui::Log(1, "BeginFormat, SetFormatJob failed, CCI Error = %x", error);
    CaptureCommandLog(Drive);
    disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    HidePrepWindow(Drive);
    disc::ReleaseDriveSemaphore(&m_jobs, Drive);
    unblockPopups();
    disc::ShowJobError(disc::kFormatErrorKind, Drive, error);
    return 0;
  }
  // Every way out from here gives back the exclusive access, the popups and the drive.
  auto giveBack = [&](UINT Text, UINT Caption = IDS_CAPTION) {
    // The exclusive access goes before the message box, so the disc is not held while the user
    // reads. The drive semaphore and the popup block last until the box is closed. The 0 returned
    // lets callers write "return giveBack(...)"; a Text of 0 shows no box.
    disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    HidePrepWindow(Drive);
    if (Text) ui::ShowMessage(m_hWnd, Text, MB_OK, Caption);
    disc::ReleaseDriveSemaphore(&m_jobs, Drive);
    unblockPopups();
    return 0;
  };

  uint32_t kind = 0, code = 0;
  // giveBack is not used on this failure, since there is no exclusive access to return.
  if (!disc::AcquireDriveExclusiveRetrying(Drive, nullptr, &kind, &code)) {
    ui::Log(1, "BeginFormat PrepForFormat failed");
    HidePrepWindow(Drive);
    ui::ShowMessage(m_hWnd, kBusy);
    disc::ReleaseDriveSemaphore(&m_jobs, Drive);
    unblockPopups();
    return 0;
  }

  // Quick wins when both formats are usable. Full is also the fallback when neither is, which the
  // next test catches.
  disc::FormatItem* chosen = job.Quick->Type != disc::kFormatNone ? job.Quick : job.Full;
  if (job.Quick->Type == disc::kFormatNone && job.Full->Type == disc::kFormatNone) {
    ui::Log(3, "BeginFormat, No Usable format job");
    return giveBack(kCannotFormat, kFormatCaption);
  }
  ui::Log(3, chosen == job.Quick ? "BeginFormat, Selected format job is Quick" : "BeginFormat, Selected format job is Full");

  CciMediaInfo media = {};
  const uint32_t mediaError = CCI_GetMediaInfo(Drive, &media);
  if (mediaError != kCciSuccess) {
    CaptureCommandLog(Drive);
    ui::Log(1, "BeginFormat CCI_GetMediaInfo failed, %d", static_cast<int>(mediaError));
    // Called without a text and before the error is shown, so that the drive is already free while
    // the error window is open.
    giveBack(0);
    disc::ShowJobError(disc::kFormatErrorKind, Drive, mediaError);
    return 0;
  }
  if (media.Flags & CCI_MEDIA_READ_ONLY) {
    ui::Log(3, "BeginFormat, Write Incompatible");
    return giveBack(kNotWritable);
  }
  // A dual-layer DVD-R that is not rewritable is refused once OpenSession is set; with OpenSession
  // at zero it goes on.
  if ((media.Flags & CCI_MEDIA_DVD_DUAL_LAYER) && (media.Flags & CCI_MEDIA_DVD_DASH_R) &&
      !(media.Flags & CCI_MEDIA_REWRITABLE) && media.OpenSession) {
    ui::Log(3, "BeginFormat, Disc not empty or rewritable");
    return giveBack(kCannotFormat);
  }

  if (Ask) {
    // Replaces the 1 set earlier with the user's setting, so compression is limited by that
    // setting just when the dialog is shown.
    job.CompressionAllowed = m_AllowCompression;
    if (media.Flags & kNoFullFormatMedia) {
      ui::Log(3, "BeginFormat, DVD PRW, DRW OR BDRW, No full format");
      job.Full->Type = disc::kFormatNone;
      // chosen is the full item when no quick format was found. On a DVD+RW with a full format
      // alone, that item has just been switched off and nothing is left to offer.
      if (chosen == job.Full) return giveBack(kCannotFormat, kFormatCaption);
    }
    job.Chosen = chosen;
    CFormatDlg question;
    question.SetChoice(&job);
    // Any result but 1 counts as a cancel, also a dialog that could not be shown. The dialog works
    // on the job record itself, so its choice comes back in job.Chosen.
    if (question.DoModal() != 1) {
      if (Cancelled) *Cancelled = 1;
      return giveBack(0);
    }
    chosen = job.Chosen;  // quick or full, as the user chose
  }

  int asked = 0;
  // When this check sets asked, the duration question below is left out, so the user is not
  // questioned twice about one format.
  if (!disc::CheckPowerForTask(chosen->MaximumMinutes, chosen->MinimumMinutes, false, false, &asked)) {
    ui::Log(3, "BeginFormat, Insufficient battery life for format");
    return giveBack(0);
  }

  StartBusyAnimation();
  if (chosen->MaximumMinutes > kAskDurationAboveMinutes && !s_eraseRequested && !asked) {
    const std::string text = disc::FillText(kDurationQuestion, {chosen->MinimumMinutes, chosen->MaximumMinutes});
    const std::string caption = disc::AppStringWith(kDurationCaption, DriveLetterText(Drive));
    if (MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND) !=
        IDYES) {
      ui::Log(3, "BeginFormat, User Cancel");
      StopBusyAnimation();
      if (Cancelled) *Cancelled = 1;
      return giveBack(0);
    }
  }

  // job.ProgressWindow and job.ProgressBar must describe the same window: the wait window goes
  // with 0, the progress window with 1.
  if (chosen->MaximumMinutes < kShortFormatBelowMinutes) {
    ui::Log(3, "BeginFormat, Short format, show prep message");
    ShowPrepWindow(Drive, kFormatWait);
    job.ProgressWindow = disc::PrepWindowOf(&m_jobs, Drive);
    job.ProgressBar = 0;
  } else {
    ui::Log(3, "BeginFormat, Long format, show progress");
    CreateDriveWindows(Drive);
    ui::Log(3, "BeginFormat, initializing Progress dialog.");
    StartProgressWindow(Drive, {static_cast<uint32_t>(chosen->MinimumMinutes),
                                static_cast<uint32_t>(chosen->MaximumMinutes), 1, static_cast<uint32_t>(Drive), nullptr,
                                0, kFormatWait, 0});
    HidePrepWindow(Drive);
    job.ProgressWindow = disc::ProgressWindowOf(&m_jobs, Drive);
    job.ProgressBar = 1;
  }

  ui::Log(3, "BeginFormat Formatting!");
  job.Chosen = chosen;
  // The record is on this function's stack, so the function must not return before the thread has
  // taken its copy; this event is how the thread tells it has.
  job.StartedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  job.MainWindow = m_hWnd;
  const bool mounted = disc::IsDriveMounted(Drive, nullptr, nullptr) == 1;
  // The tray's lock takes the drive's exclusive access anew: the one held is given back first.
  if (!mounted) disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
  // A mounted disc skips the lock and keeps the exclusive access taken above. On failure the event
  // is closed here, because giveBack knows nothing of it.
  if (!mounted && !disc::AcquireDriveAndLockTray(Drive)) {
    ui::Log(1, "BeginFormat, Lock failed!");
    if (job.StartedEvent) CloseHandle(job.StartedEvent);
    StopBusyAnimation();
    return giveBack(kLockFailed);
  }
  if (!Ask && !chosen->Compress && blankMounted && mounted) {
    // A mounted blank disc that needs no compression is ready as it is.
    if (Started) *Started = -1;
    disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    disc::ReleaseJobSemaphore(&m_jobs, Drive);
    disc::ReleaseDriveSemaphore(&m_jobs, Drive);
    unblockPopups();
    StopBusyAnimation();
    if (job.StartedEvent) CloseHandle(job.StartedEvent);
    return 1;
  }
  disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
  ui::Log(3, "BeginFormat, FNK_Release returned, calling format job thread!");
  // The job thread frees the items and gives back the drive and the popups at its end.
  job.Quick = items.Quick.release();
  job.Full = items.Full.release();
  if (!job.StartedEvent || !disc::StartJobThread(disc::FormatJob, &job, job.StartedEvent)) {
    // Ownership was let go before the start, because a running thread may free the items at any
    // time. With no thread, they go back to the unique_ptrs and are freed once, on return.
    items.Quick.reset(job.Quick);
    items.Full.reset(job.Full);
    disc::ReleaseDriveAfterWrite(Drive);
    disc::ReleaseDriveSemaphore(&m_jobs, Drive);
    unblockPopups();
    StopBusyAnimation();
    HidePrepWindow(Drive);
    ui::ShowMessageText(m_hWnd, disc::FillText(kFormatNotStarted, {1}));
    if (job.StartedEvent) CloseHandle(job.StartedEvent);
    // The job semaphore is deliberately not released on this path: the 0 tells the caller to do
    // it.
    return 0;
  }
  ui::Log(3, "BeginFormat, Returned from starting thread, waiting for event");
  ui::Log(3, "BeginFormat, Event fired...");
  CloseHandle(job.StartedEvent);
  if (Started) *Started = 1;
  return 1;
}

// The form for other threads. It sends the request to the window's thread and blocks until the
// questions are answered and the job has started or been refused, so the stack record outlives its
// use. On true, *Done is an event the caller waits for and closes; with a null Done it is closed
// here.
bool CMainDlg::BeginFormat(int Drive, HANDLE* Done, bool* Cancelled) {
  if (Done) *Done = nullptr;
  if (Cancelled) *Cancelled = false;
  if (Drive < 0 || Drive >= kDriveCount || !m_hWnd) return false;
  FormatForJob request = {Drive, false, false, nullptr};
  ::SendMessageA(m_hWnd, WM_USER_BEGIN_FORMAT_FOR_JOB, 0, reinterpret_cast<LPARAM>(&request));
  // Copied before the test of Started, so that a false return still tells a cancel from a failure.
  if (Cancelled) *Cancelled = request.Cancelled;
  if (!request.Started) return false;
  if (Done)
    *Done = request.Done;
  else if (request.Done)
    CloseHandle(request.Done);
  return true;
}

// Runs on the window's thread and fills the asker's record in place. It does not touch the job
// semaphore itself: when BeginFormat returns 0, the semaphore stays with whoever took it.
LRESULT CMainDlg::OnBeginFormatForJob(WPARAM, LPARAM lParam) {
  auto* request = reinterpret_cast<FormatForJob*>(lParam);
  if (!request || request->Drive < 0 || request->Drive >= kDriveCount) return 0;
  const int drive = request->Drive;
  // Signalled when the job's end reaches the window (OnFormatDone); the asker closes it.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The event is manual-reset, so it stays signalled for an asker who starts waiting after the
  // format has ended.
  if (!done) return 0;
  int started = 0, cancelled = 0;
  // An earlier asker for the same drive would lose its signal when the slot is overwritten, and is
  // woken first. Its handle is not closed, since it belongs to that asker.
  if (m_formatDoneEvent[drive]) SetEvent(m_formatDoneEvent[drive]);
  // Stored before BeginFormat, so that the message reporting the job's end finds the event in its
  // slot.
  m_formatDoneEvent[drive] = done;
  const int result = BeginFormat(drive, 1, &started, &cancelled);
  request->Cancelled = cancelled != 0;
  if (!result || started != 1) {
    m_formatDoneEvent[drive] = nullptr;
    if (result) SetEvent(done);  // nothing was to be done: ready now
    else {
      // No format and no hand-over: the handle never reaches the asker, so it is closed here and
      // the record gets null.
      CloseHandle(done);
      done = nullptr;
    }
  }
  request->Started = result != 0;
  request->Done = done;
  return result;
}

void CMainDlg::EndFormatHandOvers() {
  // The window that would signal them is going: every asker stops waiting now.
  for (HANDLE& done : m_formatDoneEvent) {
    if (done) SetEvent(done);
    // Cleared after the signal, because the asker may close the handle as soon as it wakes; a
    // later SetEvent could hit a closed or reused handle.
    done = nullptr;
  }
}

// lParam is the drive, and wParam is handed on to the release of the drive.
LRESULT CMainDlg::OnFormatDone(WPARAM wParam, LPARAM lParam) {
  const int drive = static_cast<int>(lParam);
  ui::Log(3, "OnFormatDone, FNK_Unlock and hide the prep dialog...");
  if (drive < 0 || drive >= kDriveCount) return 0;
  disc::ReleaseUnmountedDrive(drive, static_cast<int>(wParam));
  HidePrepWindow(drive);
  PointerMove();
  char name[26] = "";
  // Reads the label of the selected drive, not of the one that finished: if drive 3 ends while
  // drive 4 is selected, the window goes on showing drive 4.
  GetDiscVolName(m_curDrive, name, sizeof name);
  m_volumeName = name;
  m_jobs.SetVolumeName(m_volumeName);
  DrawDriveText();
  // Signalled last, when the drive has been released, so that a waiting thread does not run ahead
  // of that release.
  if (m_formatDoneEvent[drive]) {
    SetEvent(m_formatDoneEvent[drive]);
    m_formatDoneEvent[drive] = nullptr;
  }
  return 0;
}

// Tells a caller which format the disc would allow, without asking or starting anything. It takes
// the same three holds as a real format, but does not wait for the job semaphore, and gives them
// back through answer, in reverse order.
LRESULT CMainDlg::OnCanShellFormat(WPARAM wParam, LPARAM) {
  const int drive = static_cast<int>(wParam);
  // These numbers are the message's result, so the sender depends on their values. kBusyDrive also
  // stands for a disc that could not be read and for a failed SetFormatJob.
  constexpr LRESULT kQuick = 1, kMakeWritable = 2, kNotFormattable = 3, kFullOnly = 4, kBusyDrive = 5;
  if (drive < 0 || drive >= kDriveCount || !m_jobs.JobSemaphore[drive]) return kBusyDrive;
  if (!disc::TakeJobSemaphore(&m_jobs, drive, 0)) return kBusyDrive;
  if (!disc::TryAcquireDrive(&m_jobs, drive, true)) {
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return kBusyDrive;
  }
  uint32_t kind = 0, code = 0;
  if (!disc::AcquireDriveExclusive(drive, nullptr, &kind, &code)) {
    // answer would also release the exclusive access, which was not obtained here, so the two
    // semaphores are released singly.
    disc::ReleaseDriveSemaphore(&m_jobs, drive);
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return kBusyDrive;
  }
  auto answer = [&](LRESULT Result) {
    disc::ReleaseExclusiveDrive(drive, disc::kReleasePlain, nullptr);
    disc::ReleaseDriveSemaphore(&m_jobs, drive);
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return Result;
  };
  CciMediaInfo media = {};
  if (CCI_GetMediaInfo(drive, &media) != kCciSuccess) return answer(kBusyDrive);
  GetRegValues();
  const bool blank = disc::GetDriveState(drive, nullptr) == 1;
  // The content check stands last, so the disc is examined only when the setting is on,
  // OpenSession is zero and the disc is not blank.
  if (m_MakeWritable && !media.OpenSession && !blank && disc::GetDiscContentInfo(drive, true, nullptr)) return answer(kMakeWritable);
  if (media.OpenSession && !blank) {
    bool preUdf = false;
    if (media.Flags & 0x1C0) {
      preUdf = disc::IsBlankByLabel(drive, media);
      ui::Log(3, "SetFormatJob PreUDF = %d", preUdf ? 1 : 0);
    }
    // A disc that is not blank and has OpenSession set passes just when IsBlankByLabel accepts it;
    // without one of the tested flags that check is not made.
    if (!preUdf) return answer(kNotFormattable);
  }
  // Scratch items: SetFormatJob fills them, their types are read below, and they are freed on
  // return because no thread gets them.
  FormatItems items;
  disc::FormatJobRecord job = {};
  job.Quick = items.Quick.get();
  job.Full = items.Full.get();
  uint32_t error = 0;
  if (!disc::SetFormatJob(drive, &job, &error, static_cast<DWORD>(m_UseMRW))) {
    CaptureCommandLog(drive);
    return answer(kBusyDrive);
  }
  // Quick and full together answer 1, full alone answers 4, neither answers 3.
  if (job.Quick->Type != disc::kFormatNone) return answer(kQuick);
  return answer(job.Full->Type != disc::kFormatNone ? kFullOnly : kNotFormattable);
}

// Shows the window first, so that the questions appear over it. The mark set here makes
// BeginFormat skip its duration question and OnFnkRelease take its short path; it is cleared when
// no erase starts, or else in OnEraseDone.
LRESULT CMainDlg::OnErase(WPARAM wParam, LPARAM lParam) {
  const int drive = static_cast<int>(lParam);
  // The mark of an erase another program asked for lasts while that erase runs: a later format
  // or erase of the user's own is not one.
  s_eraseRequested = wParam == kEraseRequestFlag;
  ShowWindow(SW_SHOWNORMAL);
  if (m_hidden) {
    ShowWindow(SW_SHOW);
    m_hidden = false;
    m_jobs.Hidden = 0;
  }
  if (!m_OnTop) disc::RaiseWindowToFront(m_hWnd);
  ui::Log(3, "OnErase, Drive %d", drive);
  // A first check with a fixed 5 minutes, before the drive is touched. EraseDisc checks again with
  // the time estimated for the disc.
  if (!disc::CheckPowerForTask(kErasePowerMinutes, 0, false, false, nullptr)) {
    s_eraseRequested = false;
    return 0;
  }
  const int started = EraseDisc(drive);
  if (!started) s_eraseRequested = false;
  return started;
}

void CMainDlg::OnEraseCommand() { EraseDisc(m_curDrive); }

// Returns 1 when the erase thread runs and then holds the drive, otherwise 0 with both semaphores
// given back. Unlike BeginFormat, it takes the job semaphore itself, so callers must not hold it.
int CMainDlg::EraseDisc(int Drive) {
  const std::string caption = disc::AppStringWith(kEraseCaption, DriveLetterText(Drive));
  auto message = [&](UINT Text) {
    MessageBoxA(m_hWnd, disc::AppString(Text).c_str(), caption.c_str(), MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
  };
  if (Drive < 0 || Drive >= kDriveCount || !(m_dwCurDrives & (1u << Drive))) {
    ui::Log(3, "EraseDisc, No Recorder");
    message(kNoRecorder);
    return 0;
  }
  if (!disc::IsMediaPresent(Drive)) {
    ui::Log(3, "EraseDisc, No Disc");
    message(kNoDisc);
    return 0;
  }
  if (!disc::TakeJobSemaphore(&m_jobs, Drive, kFormatSemaphoreWaitMs)) {
    ui::Log(3, "EraseDisc, Drive Busy");
    message(kBusy);
    return 0;
  }
  if (!disc::TryAcquireDrive(&m_jobs, Drive, true)) {
    ui::Log(3, "EraseDisc, can't acquire FUS");
    disc::ReleaseJobSemaphore(&m_jobs, Drive);
    return 0;
  }
  auto releaseDrive = [&] {
    disc::ReleaseJobSemaphore(&m_jobs, Drive);
    disc::ReleaseDriveSemaphore(&m_jobs, Drive);
  };
  const bool mountedAtStart = disc::IsDriveMounted(Drive, nullptr, nullptr) == 1;
  // Only a mounted disc needs the exclusive access for the checks that follow; an unmounted one
  // gets it together with the tray lock further down.
  if (mountedAtStart) {
    uint32_t kind = 0, code = 0;
    if (!disc::AcquireDriveExclusiveRetrying(Drive, nullptr, &kind, &code)) {
      releaseDrive();
      message(kBusy);
      return 0;
    }
  }
  CciMediaInfo media = {};
  const bool read = CCI_GetMediaInfo(Drive, &media) == kCciSuccess;
  const bool blank = disc::GetDriveState(Drive, nullptr) == 1;
  UINT refusal = 0;
  // The order decides which message is shown: a blank disc that is not rewritable is reported as
  // not rewritable, not as blank. A disc whose information could not be read gets the same text.
  if (!read || !(media.Flags & CCI_MEDIA_REWRITABLE))
    refusal = kNotRewritable;
  else if (media.Flags & CCI_MEDIA_READ_ONLY)
    refusal = kNotWritable;
  else if (blank)
    refusal = kBlankDisc;
  if (refusal) {
    message(refusal);
    disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    HidePrepWindow(Drive);
    releaseDrive();
    return 0;
  }
  // Asked again after the checks. This later answer decides on the tray lock, on how giveBack
  // releases the drive, and on what the job record says.
  const bool mounted = disc::IsDriveMounted(Drive, nullptr, nullptr) == 1;
  // The tray's lock takes the drive's exclusive access anew: the one held is given back first.
  if (!mounted) disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
  if (!mounted && !disc::AcquireDriveAndLockTray(Drive)) {
    disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    message(kLockFailed);
    releaseDrive();
    return 0;
  }
  auto giveBack = [&] {
    // The release must match the way the drive was taken: plain exclusive access for a mounted
    // disc, the tray lock for an unmounted one.
    if (mounted)
      disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    else
      disc::ReleaseDriveAfterWrite(Drive);
    releaseDrive();
    return 0;
  };
  // Erasing destroys the disc's content: the user confirms it every time, also when another
  // program asked for the erase.
  CEraseMessageDlg question;
  if (question.DoModal() != 1) return giveBack();

  CciDriveIdentity identity = {};
  CCI_QueryDrive(Drive, &identity, nullptr);
  const ULONG seconds = disc::EstimateEraseSeconds(Drive, static_cast<char>(identity.Reserved[92 - 8 - kCciDriveNameSize]), false);
  const int minutes = EraseMinutes(static_cast<int>(seconds));

  disc::EraseJobRecord job = {};
  job.Drive = Drive;
  job.MediaFlags = media.Flags;
  job.StartedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  job.MainWindow = m_hWnd;
  job.EraseKind = 0;
  job.MountedAtStart = mounted;
  // The estimate is known by now, so a long erase can still be refused on a weak battery. The
  // event already exists and must be closed on this exit.
  if (!disc::CheckPowerForTask(minutes, 0, false, false, nullptr)) {
    if (job.StartedEvent) CloseHandle(job.StartedEvent);
    return giveBack();
  }
  CreateDriveWindows(Drive);
  job.ProgressWindow =
      StartProgressWindow(Drive, {1, static_cast<uint32_t>(minutes), 0, static_cast<uint32_t>(Drive), nullptr, 0, kEraseWait, 0});
  disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
  if (!job.StartedEvent || !disc::StartJobThread(disc::EraseThread, &job, job.StartedEvent)) {
    if (job.StartedEvent) CloseHandle(job.StartedEvent);
    // No thread will report an end, so the progress window has to be hidden here.
    disc::HideWindow(job.ProgressWindow);
    return giveBack();
  }
  CloseHandle(job.StartedEvent);
  return 1;
}

// Rounds to whole minutes, with at least 2. Up to 119 seconds give 2; 150 give 2, as a remainder
// of 30 is dropped; 151 give 3.
int EraseMinutes(int Seconds) {
  constexpr int kShortestMinutes = 2;
  if (Seconds <= 119) return kShortestMinutes;
  return Seconds / 60 + (Seconds % 60 > 30 ? 1 : 0);
}

// Ends the mark set by OnErase, so that the next format asks its duration question again, and
// rereads the selected drive's label.
LRESULT CMainDlg::OnEraseDone(WPARAM, LPARAM) {
  ui::Log(3, "OnEraseDone, Refresh the UI");
  s_eraseRequested = false;
  PointerMove();
  char name[26] = "";
  GetDiscVolName(m_curDrive, name, sizeof name);
  m_volumeName = name;
  m_jobs.SetVolumeName(m_volumeName);
  DrawDriveText();
  return 0;
}

LRESULT CMainDlg::OnMakeWritable(WPARAM, LPARAM lParam) {
  const int drive = static_cast<int>(lParam);
  if (drive < 0 || drive >= kDriveCount || !m_jobs.JobSemaphore[drive]) return 0;
  // Stands before anything is taken, so a refusal here has nothing to give back.
  if (!disc::CheckPowerForTask(kMakeWritablePowerMinutes, 0, false, true, nullptr)) return 0;
  if (!disc::TakeJobSemaphore(&m_jobs, drive, 0)) return 0;
  if (!disc::TryAcquireDrive(&m_jobs, drive, true)) {
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return 0;
  }
  uint32_t kind = 0, code = 0;
  if (!disc::AcquireDriveExclusive(drive, nullptr, &kind, &code)) {
    disc::ReleaseDriveSemaphore(&m_jobs, drive);
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return 0;
  }
  // The thread gives back all three when it ends.
  HANDLE thread = CreateThread(nullptr, 0, disc::MakeWritableThread, reinterpret_cast<LPVOID>(static_cast<intptr_t>(drive)),
                               0, nullptr);
  // With no thread to do it, the three holds are returned here, the last taken first. The drive
  // number travels inside the thread's pointer argument, so no record has to outlive this call and
  // no start event is needed.
  if (!thread) {
    disc::ReleaseExclusiveDrive(drive, disc::kReleasePlain, nullptr);
    disc::ReleaseDriveSemaphore(&m_jobs, drive);
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return 0;
  }
  // Closes the handle alone; the thread runs on.
  CloseHandle(thread);
  return 1;
}
