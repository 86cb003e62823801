// The main window's eject flows: the eject button, the eject message and the driver's eject
// button end here. A write-once or rewritable disc may have its session closed first, as the
// eject options and the medium say; the closing and ejecting run on the eject threads, which
// take the drive's semaphores over from the flow.
#include <disc/api_session.h>
#include <disc/ccilib.h>
#include <disc/copy/job_error_message.h>
#include <disc/disc_identification.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/drive_masks.h>
#include <disc/jobs/eject_jobs.h>
#include <disc/jobs/job_helpers.h>
#include <disc/jobs/job_messages.h>
#include <disc/storage_sequences.h>
#include <disc/volume_control.h>

#include "ui/eject_choice.h"
#include "ui/main_dlg.h"
#include "ui/private_messages.h"
#include "ui/start_state.h"
#include "ui/operation_prompts.h"

namespace {

constexpr UINT kDriveBusyText = 146;
constexpr UINT kNoDriveText = 183;
constexpr UINT kNotClosedText = 57363;
constexpr UINT kDvdCloseQuestion = 57448;
constexpr UINT kSingleSessionDvdQuestion = 57348;
constexpr DWORD kEjectWaitMs = 5000;
constexpr DWORD kNotClosedPauseMs = 4000;

// Each eject flow passes its own DVD mask to MediaClass: this one belongs to Eject_R, the
// rewritable one to Eject_RW.
constexpr DWORD kMediaDvdR = CCI_MEDIA_DVD_PLUS_R | CCI_MEDIA_DVD_DASH_R;
constexpr DWORD kMediaDvdRewritable = CCI_MEDIA_DVD_PLUS_RW | CCI_MEDIA_DVD_RAM | CCI_MEDIA_DVD_DASH_RW;

// The medium class of a write-once or rewritable eject: 1 CD, 2 DVD, 3 Blu-ray.
int MediaClass(uint32_t Flags, DWORD DvdFlags) {
  // Blu-ray is tested first, so a medium that reports a DVD flag as well still gets class 3. With
  // neither kind of flag it counts as a CD.
  if (Flags & CCI_MEDIA_BD) return 3;
  return (Flags & DvdFlags) ? 2 : 1;
}

// The close group of the word for the class: the option bits of the close.
uint32_t CloseOptions(DWORD Word, int Class) {
  // The shift brings the group down to bit 0. For a CD, a word of 0x50000 gives option bits 5; the
  // classes 2 and 3 read their own groups, so a change to the CD group has no effect on them.
  switch (Class) {
    case 2: return (Word & ui::kEjectDvdGroup) >> 20;
    case 3: return (Word & ui::kEjectBdGroup) >> 8;
    default: return (Word & ui::kEjectCdGroup) >> 16;
  }
}

// How long a close to ISO takes, in minutes, for the progress window.
uint32_t CloseEstimate(DWORD Word, uint32_t Flags) {
  const bool dualLayer = Flags & CCI_MEDIA_DVD_DUAL_LAYER;
  // A finalising close takes 30 minutes for two layers, 15 for a single-layer write-once DVD and 4
  // for other media. Without finalising the figures are 8 for two layers and 4 otherwise.
  if (Word & ui::kEjectFinaliseBits) {
    if (dualLayer) return 30;
    return (Flags & kMediaDvdR) ? 15 : 4;
  }
  return dualLayer ? 8 : 4;
}

// The user's choice of asking before an eject, kept from the flow's word: its low byte and CD
// group into the flow's own word, the ask bits into the other one.
void KeepShowChoice(DWORD Word, DWORD* Own, DWORD* Other) {
  // Bits outside this mask keep the value they had in Own, so options for the other media survive
  // the save.
  constexpr DWORD kKept = 0xFF | ui::kEjectCdGroup;
  *Own = (*Own & ~kKept) | (Word & kKept);
  *Other = (*Other & ~ui::kEjectShowBits) | (Word & ui::kEjectShowBits);
}

// The request is reset before it is filled, so callers may pass an uninitialised one and the
// fields not set here start from their defaults.
void FillCloseRequest(disc::CloseSessionRequest* Request, int Drive, DWORD Word, int Class) {
  *Request = {};
  Request->Job.Drive = Drive;
  Request->Job.Options = CloseOptions(Word, Class);
  Request->Job.Finalise = (Word & ui::kEjectFinaliseBits) != 0;
  Request->RenamePrompt = disc::RenamePromptRelay;
  Request->StorageError = disc::ShowJobErrorMessage;
}

// The wait cursor for a flow's length.
class WaitCursor {
 public:
  // The constructor remembers the cursor that SetCursor replaced and the destructor puts it back,
  // so the early returns of a flow need no code for it.
  WaitCursor() : Previous_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(Previous_); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR Previous_;
};

}  // namespace

// On success the thread's handle belongs to m_eventThreads, which closes it later. On failure the
// list is left alone and the caller still owns whatever the thread would have taken over.
bool CMainDlg::StartEventThread(LPTHREAD_START_ROUTINE Routine, void* Record, HANDLE StartedEvent) {
  HANDLE thread = nullptr;
  if (!disc::StartJobThread(Routine, Record, StartedEvent, &thread)) return false;
  KeepEventThread(thread);
  return true;
}

// Before the new handle is added, a wait of zero milliseconds finds the threads that have ended,
// and their handles are closed. This keeps the list from growing with each eject or media arrival.
void CMainDlg::KeepEventThread(HANDLE Thread) {
  if (!Thread) return;
  for (auto it = m_eventThreads.begin(); it != m_eventThreads.end();) {
    if (WaitForSingleObject(*it, 0) == WAIT_OBJECT_0) {
      CloseHandle(*it);
      it = m_eventThreads.erase(it);
    } else {
      ++it;
    }
  }
  m_eventThreads.push_back(Thread);
}

// The limit holds for each thread separately, so several slow threads add up. It is counted in
// steps of 20 ms without the time spent on messages: with a limit of 100, five timed-out waits
// bring waited to 100 and the thread is reported as not ended.
bool CMainDlg::WaitForEventThreads(DWORD LimitMs) {
  constexpr DWORD kStepMs = 20;
  bool ended = true;
  for (HANDLE thread : m_eventThreads) {
    // The threads send to this window: it answers while it waits.
    DWORD waited = 0;
    while (WaitForSingleObject(thread, kStepMs) != WAIT_OBJECT_0 && waited < LimitMs) {
      if (m_hWnd) PumpMessages();
      waited += kStepMs;
    }
    ended = ended && waited < LimitMs;
    // Closing the handle does not stop a thread that is still running; it merely gives up the
    // means to wait for it.
    CloseHandle(thread);
  }
  m_eventThreads.clear();
  return ended;
}

// The null window takes messages for all windows of this thread until the queue is empty. Handlers
// therefore run in the middle of the calling flow, and a caller must expect members such as
// m_curDrive to have changed afterwards.
void CMainDlg::PumpMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) AfxTranslateAndDispatch(&message);
}

// The two are given back in the reverse order of EjectDisc and OnQueryRemove, which take the job
// semaphore first. Call it only while both are held, since a second release would let two jobs on
// the drive.
void CMainDlg::ReleaseDrive(int Drive) {
  disc::ReleaseDriveSemaphore(&m_jobs, Drive);
  disc::ReleaseJobSemaphore(&m_jobs, Drive);
}

void CMainDlg::OnEject() {
  ui::Log(1, "OnEject, Eject button clicked");
  EjectFromButton(m_curDrive);
}

LRESULT CMainDlg::OnEjectRequest(WPARAM, LPARAM lParam) {
  ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
  ui::Log(1, "OnEject, Drive %d", static_cast<int>(lParam));
  // Another program may post this message: only a drive of ours is ejected.
  if (lParam < 0 || lParam >= kDriveCount || !(m_dwCurDrives & (1u << lParam))) {
    ui::ShowMessage(m_hWnd, kNoDriveText);
    return 0;
  }
  EjectFromButton(static_cast<int>(lParam));
  return 0;
}

void CMainDlg::EjectFromButton(int Drive) {
  if (Drive < 0 || Drive >= kDriveCount) {
    ui::ShowMessage(m_hWnd, kNoDriveText);
    return;
  }
  // Only asked whether another session's job has the drive: the flow takes it again itself.
  if (!disc::TryAcquireDrive(&m_jobs, Drive, true)) return;
  disc::ReleaseDriveSemaphore(&m_jobs, Drive);
  if (disc::IsMediaPresent(Drive)) {
    EjectDisc(Drive, false);
  } else if (!disc::EjectViaStorage(Drive)) {
    ui::ShowMessage(m_hWnd, kDriveBusyText);
  }
}

// Takes the job semaphore, then the drive, and passes both on to one of three flows, which must
// see to their release. An early return here has to give back exactly what was taken so far. While
// shutting down, a missing drive, an absent disc or a busy drive yields 1 without a message.
int CMainDlg::EjectDisc(int Drive, bool ShuttingDown) {
  // The flows may rewrite the low bytes of both option words in memory. They are noted here and
  // put back by result, so each return has to go through it; the higher bits keep what the flow
  // stored.
  const DWORD keptR = ui::eject_options & 0xFF, keptRW = ui::eject_optionsRW & 0xFF;
  const auto result = [&](int Result) {
    ui::eject_options = (ui::eject_options & ~0xFFu) | keptR;
    ui::eject_optionsRW = (ui::eject_optionsRW & ~0xFFu) | keptRW;
    return Result;
  };
  // No drive (the default drive is -1 when there is none) indexes nothing.
  if (Drive < 0 || Drive >= kDriveCount) {
    if (ShuttingDown) return result(1);
    ui::Log(1, "EjectDisc, No Drive");
    ui::ShowMessage(m_hWnd, kNoDriveText);
    return result(0);
  }
  const bool present = disc::IsMediaPresent(Drive);
  int rewritable = 0, blank = 0;
  const bool mounted = disc::IsDriveMounted(Drive, &rewritable, &blank) != 0;
  if (!present && ShuttingDown) {
    ui::Log(1, "EjectDisc, No Disc");
    return result(1);
  }
  // A running job gets five seconds to finish before the drive is reported as busy.
  const bool taken = disc::TakeJobSemaphore(&m_jobs, Drive, kEjectWaitMs);
  ui::Log(1, "EjectDisc, Wait for Semiphore, returned %d", taken ? 0 : 1);
  if (!taken) {
    if (ShuttingDown) return result(1);
    ui::Log(1, "EjectDisc, Drive Busy");
    ui::ShowMessage(m_hWnd, kDriveBusyText);
    m_jobs.Ejecting = 0;
    DrawDriveText();
    return result(0);
  }
  if (!disc::TryAcquireDrive(&m_jobs, Drive, true)) {
    ui::Log(1, "EjectDisc, can't acquire FUS");
    // Just the job semaphore goes back, because the drive's own was not obtained; ReleaseDrive
    // would be wrong here.
    disc::ReleaseJobSemaphore(&m_jobs, Drive);
    return result(0);
  }
  // The type of medium is known only for a mounted disc, so a disc that did not mount, or an empty
  // drive, takes the plain forced eject instead.
  if (mounted && present) return result(rewritable ? Eject_RW(Drive, ShuttingDown) : Eject_R(Drive, ShuttingDown));
  return result(EjectAll(Drive));
}

// Expects both semaphores to be held by EjectDisc. Paths that end in this method release them with
// ReleaseDrive; once EjectThread_R has started they belong to that thread. The choices are made in
// a fixed order: lock, medium, dialog, power, warnings, and then either a close on the thread or a
// direct eject.
int CMainDlg::Eject_R(int Drive, bool ShuttingDown) {
  WaitCursor wait;
  GetRegValues();
  // This is a working copy. What the flow clears or forces in it applies to this eject alone,
  // unless KeepShowChoice writes it back.
  DWORD word = ui::eject_options;
  ui::Log(1, "Eject_R, Drive = %c, ShuttingDown = %d", 'A' + Drive, ShuttingDown ? 1 : 0);
  m_jobs.Ejecting = 1;
  m_ejectDrive = Drive;
  int mediaClass = 1;
  bool stateRead = false;
  const bool blank = disc::GetDriveState(Drive, &stateRead) != 0;
  bool show = (word & ui::kEjectShowBits) != 0;
  // Nobody is there to answer during a shutdown, and a blank disc has nothing to close, so neither
  // gets the dialog.
  if (ShuttingDown || blank) {
    show = false;
    word &= ~0xFFu;
  }
  bool readOnly = disc::IsMediaReadOnly(Drive);

  uint32_t kind = 0, code = 0;
  const bool exclusive = disc::AcquireDriveExclusiveNamed(Drive, nullptr, &kind, &code);
  // Two failures are told apart. If the volume could not be opened, the flow goes on without a
  // lock and ejects through storage at the end; another failure means that the disc is in use.
  const bool noVolume = !exclusive && code == disc::kVolumeNotOpened;
  HidePrepWindow(Drive);
  int result = exclusive ? 1 : 0;
  if (!exclusive && !noVolume) {
    if (!ShuttingDown) {
      ui::Log(1, "Eject_R, returning %d, AcquireExclusive failed.", 0);
      ui::ShowMessage(m_hWnd, kDriveBusyText);
    }
    // The thread has not been started yet, so the busy state and both semaphores are undone here.
    m_jobs.Ejecting = 0;
    DrawDriveText();
    ReleaseDrive(Drive);
    PointerMove();
    return 0;
  }

  StartBusyAnimation();
  PumpMessages();
  disc::MediaSummary summary = {};
  const bool summaryRead = disc::GetMediaRecord(Drive, &summary);
  result = summaryRead ? 1 : 0;
  bool softComp = false;
  // A medium that cannot be read or written gets no dialog. Setting readOnly also keeps the
  // cleared options from being saved as if the user had chosen them.
  if (!summaryRead || (summary.Flags & (disc::kMediaNotWritable | disc::kMediaDamaged))) {
    show = false;
    word &= ~0xFFu;
    readOnly = true;
  } else if (summary.Flags & disc::kMediaSoftCompression) {
    softComp = true;
    // Closing such a disc forces the CD group to 1 whatever was set before: a group of 5, 0x50000,
    // becomes 0x10000, which CloseOptions turns into 1.
    if (word & ui::kEjectCloseBits) word = (word & ~ui::kEjectCdGroup) | (1u << 16);
  }

  int ejecting = 1;
  // If the query fails, info stays zero and mediaClass stays 1, so the flag tests further down are
  // false and the DVD warnings are skipped.
  CciMediaInfo info = {};
  if (CCI_GetMediaInfo(Drive, &info) == kCciSuccess) {
    mediaClass = MediaClass(info.Flags, kMediaDvdR);
    if (show) {
      if (info.OpenSession == 1) {
        ui::Log(1, "Eject_R, Initializing and showing the eject dialog...");
        ejecting = ui::RunEjectChoice(m_hWnd, &word, {softComp, mediaClass, Drive, m_WriteProtect != 0, false});
        PointerMove();
      } else {
        // Without an open session there is nothing to close, so the close is dropped and the eject
        // goes on without a dialog.
        word &= ~ui::kEjectCloseBits;
        StopBusyAnimation();
      }
    } else if (mediaClass == 2 && (word & ui::kEjectCloseBits)) {
      // With the dialog switched off, a DVD is about to be closed on stored settings. A CD group
      // of 1 or 5 leads to a question first, and answering No opens the dialog after all; other
      // values pass without a question.
      const DWORD cd = (word & ui::kEjectCdGroup) >> 16;
      if ((cd == 1 || cd == 5) &&
          ui::ShowMessage(nullptr, kDvdCloseQuestion, MB_YESNO | MB_ICONEXCLAMATION) == IDNO)
        ejecting = ui::RunEjectChoice(m_hWnd, &word, {softComp, 2, Drive, false, true});
    }
  } else {
    ui::Log(1, "Eject_R, Drive = %c, unable to get CCI_GetMediaInfo ejecting without dialog", 'A' + Drive);
  }

  // The user backed out: the lock is released without ejecting, and the result is that of the
  // release.
  if (ejecting != 1) {
    ui::Log(1, "Eject_R, Ejectit FALSE, FNK_Release...");
    result = disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    StopBusyAnimation();
    m_jobs.Ejecting = 0;
    DrawDriveText();
    ReleaseDrive(Drive);
    PointerMove();
    return result;
  }

  DrawDriveText();
  PumpMessages();
  // The ask bits are saved only when they differ from the stored ones through the dialog. A
  // shutdown, a read-only medium or a blank disc is left out because there the flow itself changed
  // the word.
  if ((word & ui::kEjectShowBits) != (ui::eject_options & ui::kEjectShowBits) && !ShuttingDown && !readOnly && !blank) {
    ui::Log(1, "Eject_R, User has changed the show dialog settings");
    KeepShowChoice(word, &ui::eject_options, &ui::eject_optionsRW);
    UpdateReg();
  }

  DWORD pause = 0;
  if (word & ui::kEjectCloseBits) {
    ui::Log(1, "Eject_R, We are closing");
    int asked = 0;
    // Too little power cancels the close but not the eject: the disc still comes out, with its
    // session left open.
    if (!disc::CheckPowerForTask(5, 0, true, false, &asked)) word &= ~ui::kEjectCloseBits;
  }
  if (word & ui::kEjectCloseBits) {
    // Both flags are needed, so a dual-layer DVD+R does not get this warning; it falls to the
    // single-session question below if it has one session.
    const bool dualLayerDashR = (info.Flags & CCI_MEDIA_DVD_DUAL_LAYER) && (info.Flags & CCI_MEDIA_DVD_DASH_R);
    if (dualLayerDashR && m_ShowDLWarning) {
      int answer = ui::RunDualLayerWarning(m_hWnd, Drive);
      // The dialog adds 8 to its answer when the warning is not to be shown again. For example 15
      // is 8 + 7: the 8 switches the warning off and the remaining 7 is IDNO.
      if (answer >= 8) {
        answer -= 8;
        m_ShowDLWarning = 0;
        UpdateReg();
      }
      if (answer == IDNO) {
        word &= ~0xFFu;
        ShowPrepWindow(Drive, kNotClosedText);
        // The eject waits this long near the end of the flow, so that the text can be read before
        // HidePrepWindow removes it.
        pause = kNotClosedPauseMs;
      }
    } else if ((info.Flags & kMediaDvdR) && !dualLayerDashR && info.SessionCount == 1) {
      ui::Log(1, "Eject_R, Drive = %c, Warning for DVDR - VideoTS = %d", 'A' + Drive, 0);
      if (ui::ShowMessage(nullptr, kSingleSessionDvdQuestion, MB_YESNO) == IDNO) {
        word &= ~0xFFu;
        ShowPrepWindow(Drive, kNotClosedText);
        pause = kNotClosedPauseMs;
      }
    }
  }

  // Tested again because the power check and the two warnings may have cleared the close since the
  // last test.
  if (word & ui::kEjectCloseBits) {
    ui::Log(1, "Eject_R, Closing to XXX");
    disc::CloseSessionRequest close;
    FillCloseRequest(&close, Drive, word, mediaClass);
    if (word & ui::kEjectCloseToIso) {
      ui::Log(1, "Eject_R, Closing to ISO");
      CreateDriveWindows(Drive);
      // The window needs its length up front: finalising a single-layer DVD-R shows 15 minutes, a
      // plain close of a CD 4.
      StartProgressWindow(Drive, {1, CloseEstimate(word, info.Flags), 1, static_cast<uint32_t>(Drive), nullptr,
                                  disc::kEjectProgressTitle, disc::kEjectProgressWait, 1});
    } else {
      ShowPrepWindow(Drive, disc::kEjectPrepText);
    }
    // The record, the close request and the event all end with this block, while the thread runs
    // on. The thread must have copied what it needs before StartEventThread returns.
    disc::EjectJobRecord record = {disc::ProgressWindowOf(&m_jobs, Drive), disc::PrepWindowOf(&m_jobs, Drive), m_hWnd,
                                   CreateEventA(nullptr, FALSE, FALSE, nullptr), Drive, &close};
    ui::Log(1, "Eject_R, calling beginthread for EjectThread_R");
    const bool started = record.StartedEvent && StartEventThread(disc::EjectThread_R, &record, record.StartedEvent);
    disc::SetVTSBit(Drive, false);
    if (record.StartedEvent) CloseHandle(record.StartedEvent);
    if (started) {
      ui::Log(1, "Eject_R, Create EjectThread_R started");
      ui::Log(1, "Eject_R, FSD_UnlockFileSystem");
      // From here on the thread owns the semaphores and the lock's later release. Calling
      // ReleaseDrive or clearing Ejecting on this path would open the drive to another job during
      // the close.
      disc::UnlockVolume(Drive, disc::kUnlockOnly);
    } else {
      ui::Log(1, "Eject_R, Create EjectThread_R Failed!");
      ui::Log(1, "Eject_R, FNK_Release, MEDIA_NOTMODIFIED");
      // No thread took over, so the lock, the busy state and both semaphores are undone here and
      // the caller gets 0.
      disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
      m_jobs.Ejecting = 0;
      StopBusyAnimation();
      ReleaseDrive(Drive);
      result = 0;
    }
    PointerMove();
    return result;
  }

  if (noVolume) {
    ui::Log(1, "Eject_R, just eject because the lock failed earlier or it was read only");
    int rewritable = 0, blankNow = 0;
    // There is no lock on this path, so a volume that is mounted is dismounted before the storage
    // eject.
    if (disc::IsDriveMounted(Drive, &rewritable, &blankNow)) disc::DismountDriveVolume(Drive);
    disc::EjectViaStorage(Drive);
  } else {
    ui::Log(1, "Eject_R, Calling FNK_Release with eject because we had a lock");
    // The lock is given up and the disc ejected in one call, which leaves no gap for another
    // program to open the volume between them.
    result = disc::ReleaseExclusiveDrive(Drive, disc::kReleaseAndEject, nullptr);
  }
  StopBusyAnimation();
  if (pause) Sleep(pause);
  HidePrepWindow(Drive);
  PumpMessages();
  m_jobs.Ejecting = 0;
  // The name on display belongs to the current drive, which need not be the one ejected; clearing
  // it otherwise would blank a disc that is still there.
  if (Drive == m_curDrive) {
    m_volumeName.clear();
    m_jobs.SetVolumeName(m_volumeName);
  }
  DrawDriveText();
  ui::Log(1, "Eject_R, Release FUS and release semaphore");
  ReleaseDrive(Drive);
  PointerMove();
  return result;
}

// Has the same duties over lock and semaphores as Eject_R, but the eject itself runs in
// EjectThread_RW whether or not a session is closed. Only during a shutdown is that routine called
// directly.
int CMainDlg::Eject_RW(int Drive, bool ShuttingDown) {
  WaitCursor wait;
  GetRegValues();
  DWORD word = ui::eject_optionsRW;
  ui::Log(1, "Eject_RW, Drive = %c, ShuttingDown = %d", 'A' + Drive, ShuttingDown ? 1 : 0);
  m_jobs.Ejecting = 1;
  m_ejectDrive = Drive;
  CciMediaInfo info = {};
  const bool infoRead = CCI_GetMediaInfo(Drive, &info) == kCciSuccess;
  // The class is fixed by this first read. The second read of info below, made after the lock,
  // decides about the special media but does not change it.
  const int mediaClass = infoRead ? MediaClass(info.Flags, kMediaDvdRewritable) : 1;
  bool stateRead = false;
  const bool blank = disc::GetDriveState(Drive, &stateRead) != 0;
  bool show = (ui::eject_options & ui::kEjectShowBits) != 0;
  if (ShuttingDown || blank) {
    show = false;
    word &= ~0xFFu;
  }

  HidePrepWindow(Drive);
  uint32_t kind = 0, code = 0;
  const bool exclusive = disc::AcquireDriveExclusiveNamed(Drive, nullptr, &kind, &code);
  // A volume that could not be opened does not stop the flow; another failure means that the disc
  // is in use, and the semaphores go back at once.
  if (!exclusive && code != disc::kVolumeNotOpened) {
    ui::ShowMessage(m_hWnd, kDriveBusyText);
    m_jobs.Ejecting = 0;
    ReleaseDrive(Drive);
    return 0;
  }

  StartBusyAnimation();
  PumpMessages();
  bool readOnly = false, softComp = false, mountRainier = false;
  disc::MediaSummary summary = {};
  if (!disc::GetMediaRecord(Drive, &summary) || (summary.Flags & (disc::kMediaNotWritable | disc::kMediaDamaged))) {
    word &= ~ui::kEjectCloseBits;
    show = false;
    readOnly = true;
  } else {
    disc::VolumeFileSystemKind fileSystem = {};
    if (disc::GetVolumeFileSystemKind(Drive, &fileSystem) && fileSystem.GenericIdentifier) {
      // A volume with this identifier is ejected as it is, without a question. Unlike an
      // unwritable medium it does not set readOnly.
      word &= ~ui::kEjectCloseBits;
      show = false;
    }
    if (summary.Flags & disc::kMediaSoftCompression) {
      softComp = true;
      if (word & ui::kEjectCloseBits) word = (word & ~ui::kEjectCdGroup) | (1u << 16);
    }
  }

  // Cleared before the second read, so that a failure leaves no flags from the first one behind.
  info = {};
  const bool infoAgain = CCI_GetMediaInfo(Drive, &info) == kCciSuccess;
  if (infoAgain && (info.Flags & CCI_MEDIA_MOUNT_RAINER)) {
    // A Mount Rainier disc is never closed.
    word &= ~(ui::kEjectCloseBits | ui::kEjectCdGroup);
    show = false;
    mountRainier = true;
  } else if (infoAgain && (info.Flags & CCI_MEDIA_DVD_RAM)) {
    show = false;
    word &= ~(ui::kEjectCloseBits | ui::kEjectCdGroup);
    // The bit is set after the clearing above; the other way round, the clearing could take it
    // away again.
    if (disc::IsPredecessorDisc(Drive)) word |= 1u << 4;
  }

  int ejecting = 1;
  if (infoAgain && show) {
    ejecting = ui::RunEjectChoice(m_hWnd, &word, {softComp, mediaClass, Drive, false, false, true, mountRainier});
    PointerMove();
  }
  if (ejecting != 1) {
    StopBusyAnimation();
    m_jobs.Ejecting = 0;
    DrawDriveText();
    ReleaseDrive(Drive);
    disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
    // Backing out of the dialog counts as handled, so the caller gets 1 although the disc stays
    // in.
    return 1;
  }

  DrawDriveText();
  PumpMessages();
  if ((word & ui::kEjectShowBits) != (ui::eject_optionsRW & ui::kEjectShowBits) && !ShuttingDown && !readOnly && !blank) {
    // The roles are swapped against Eject_R: the rewritable word takes the full choice, and the
    // write-once word just the ask bits, so both flows agree on whether to ask.
    KeepShowChoice(word, &ui::eject_optionsRW, &ui::eject_options);
    UpdateReg();
  }

  if (word & ui::kEjectCloseBits) {
    int asked = 0;
    if (!disc::CheckPowerForTask(5, 0, true, false, &asked)) word &= ~ui::kEjectCloseBits;
  }
  disc::CloseSessionRequest close;
  // Fixed after the power check, which may still drop the close. The record below gets the
  // request's address only if this is true, and null otherwise, leaving the thread with nothing
  // but the eject.
  const bool closing = (word & ui::kEjectCloseBits) != 0;
  if (closing) FillCloseRequest(&close, Drive, word, mediaClass);
  // The windows have to exist before the record reads their handles.
  CreateDriveWindows(Drive);
  disc::EjectJobRecord record = {disc::ProgressWindowOf(&m_jobs, Drive), disc::PrepWindowOf(&m_jobs, Drive), m_hWnd,
                                 CreateEventA(nullptr, FALSE, FALSE, nullptr), Drive, closing ? &close : nullptr};
  // Both were set at the start, but handlers that ran during the dialog and PumpMessages can have
  // changed them since.
  m_ejectDrive = Drive;
  m_jobs.Ejecting = 1;
  DrawDriveText();
  ui::Log(1, "Eject_RW, Drive = %c, ShuttingDown = %d", 'A' + Drive, ShuttingDown ? 1 : 0);
  // In normal use the thread takes the semaphores over, and just the volume is unlocked here. If
  // it does not start, this branch undoes the lock, the busy state and the semaphores itself.
  if (!ShuttingDown) {
    const bool started = record.StartedEvent && StartEventThread(disc::EjectThread_RW, &record, record.StartedEvent);
    disc::SetVTSBit(Drive, false);
    if (started) {
      disc::UnlockVolume(Drive, disc::kUnlockOnly);
    } else {
      disc::ReleaseExclusiveDrive(Drive, disc::kReleasePlain, nullptr);
      m_jobs.Ejecting = 0;
      StopBusyAnimation();
      ReleaseDrive(Drive);
    }
  } else {
    // The window is ending: the eject runs here, so that it is over before the window is.
    disc::EjectThread_RW(&record);
  }
  // Reached on both branches, so EjectThread_RW must no longer need the event once the start, or
  // the direct call, has returned.
  if (record.StartedEvent) CloseHandle(record.StartedEvent);
  return 1;
}

// The way out for a drive that is empty or whose disc did not mount: no options are read, nothing
// is closed and no exclusive lock is taken.
int CMainDlg::EjectAll(int Drive) {
  StartBusyAnimation();
  PumpMessages();
  ui::Log(1, "EjectAll, Drive = %c", 'A' + Drive);
  // The drive's semaphore goes back before the forced eject, the job semaphore after it, which
  // keeps other jobs out meanwhile. ReleaseDrive is not used at the end because it would release
  // the first one twice.
  disc::ReleaseDriveSemaphore(&m_jobs, Drive);
  const bool ejected = disc::EjectMedia(Drive, disc::kEjectForced);
  if (!ejected) ui::ShowMessage(m_hWnd, kDriveBusyText);
  ui::Log(1, "EjectAll, returning %d", ejected ? 1 : 0);
  disc::ReleaseJobSemaphore(&m_jobs, Drive);
  StopBusyAnimation();
  m_jobs.Ejecting = 0;
  DrawDriveText();
  PumpMessages();
  disc::SetVTSBit(Drive, false);
  return ejected ? 1 : 0;
}
