// Suspend, resume and the end of the session: the system may not sleep or end the session
// while a disc job holds a drive. A flow whose dialog is open holds its drive too, but its
// dialog ends itself on these events: the window gives that flow's semaphore back on loan for
// the query and takes it back for the flow when the query is refused or the session goes on.
// Every semaphore the window releases is one it took or lent.
#include <disc/api_session.h>
#include <disc/drive_status.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/job_helpers.h>
#include <disc/jobs/job_messages.h>
#include <disc/storage_sequences.h>

#include "ui/dialog_drives.h"
#include "ui/main_dlg.h"
#include "ui/start_state.h"
#include "ui/operation_prompts.h"

namespace {

constexpr UINT kPbtQueryStandby = 1;
constexpr UINT kPbtQueryStandbyFailed = 3;
constexpr UINT kPbtStandby = 5;
constexpr UINT kPbtResumeCritical = 6;
constexpr UINT kPbtResumeStandby = 8;
constexpr UINT kPbtBatteryLow = 9;
constexpr UINT kPbtOemEvent = 11;
constexpr UINT kRefusedSleepText = 198;
constexpr UINT kBatteryStopText = 217;
constexpr DWORD kShutdownWaitMs = 250;
constexpr DWORD kBatteryWaitMs = 250;
constexpr UINT kReleaseTimerMs = 1500;
constexpr BYTE kAcLineUnknown = 255;

bool IsResume(UINT Event) {
  return Event == kPbtResumeCritical || Event == PBT_APMRESUMESUSPEND || Event == kPbtResumeStandby ||
         Event == PBT_APMRESUMEAUTOMATIC;
}

bool OnBattery() {
  SYSTEM_POWER_STATUS status = {};
  return GetSystemPowerStatus(&status) && status.ACLineStatus == AC_LINE_OFFLINE;
}

// What PowerEventThread shows.
struct PowerEventRequest {
  UINT MessageId;
  UINT Mode;
  UINT Drive;
  UINT Unused;
  HANDLE StartedEvent;
};

// Explains a refused suspend.
DWORD WINAPI PowerEventThread(LPVOID Record) {
  const PowerEventRequest request = *static_cast<const PowerEventRequest*>(Record);
  CMessageDlg dialog;
  dialog.SetMessage(request.MessageId, static_cast<int>(request.Drive), request.Mode);
  SetEvent(request.StartedEvent);
  dialog.DoModal();
  return 0;
}

// The drives of the open dialogs: eject, format and, where asked, message.
struct DialogDrive {
  const char* Kind;
  int Drive;
};

}  // namespace

void CMainDlg::LendDialogSemaphores(const char* Who, bool Message) {
  const DialogDrive open[] = {{"Message", Message ? MessageDialogDrive.load() : kNoDrive},
                              {"Eject", EjectDialogDrive.load()},
                              {"Format", FormatDialogDrive.load()}};
  for (const DialogDrive& d : open) {
    if (d.Drive < 0 || d.Drive >= kDriveCount) continue;
    ui::Log(1, "%s, %s dialog for %d is open!\nRelease the semaphore", Who, d.Kind, d.Drive);
    disc::LendJobSemaphore(&m_jobs, d.Drive);
  }
}

void CMainDlg::ReclaimDialogSemaphores(const char* Who) {
  for (int i = 0; i < kDriveCount; ++i) {
    if (m_jobs.Lent[i] <= 0) continue;
    // A dialog that has ended has its flow settle the loan itself.
    if (i != EjectDialogDrive && i != FormatDialogDrive && i != MessageDialogDrive) continue;
    ui::Log(1, "%s, Reacquire the semaphore", Who);
    if (!disc::ReclaimJobSemaphore(&m_jobs, i)) ui::Log(1, "%s, semaphore of drive %d taken meanwhile", Who, i);
  }
}

bool CMainDlg::CanShutdownStopBGF() {
  SavePosition();
  bool free = true;
  int taken[kDriveCount];
  int count = 0;
  for (int i = 0; i < kDriveCount && free; ++i) {
    if (!(m_dwCurDrives & (1u << i)) || !m_jobs.JobSemaphore[i]) continue;
    ui::Log(1, "CanShutdownStopBGF, found drive %c", 'A' + i);
    if (disc::TakeJobSemaphore(&m_jobs, i, kShutdownWaitMs)) {
      taken[count++] = i;
      continue;
    }
    ui::Log(1, "CanShutdownStopBGF, Could not acquire drive semaphore");
    for (HWND window : {disc::ProgressWindowOf(&m_jobs, i), disc::PrepWindowOf(&m_jobs, i)})
      if (window && ::IsWindowVisible(window)) ::ShowWindow(window, SW_SHOWNORMAL);
    free = false;
  }
  for (int i = 0; i < count; ++i) disc::ReleaseJobSemaphore(&m_jobs, taken[i]);
  ui::Log(1, "CanShutdownStopBGF returning %d", free ? 1 : 0);
  return free;
}

UINT CMainDlg::OnPowerBroadcast(UINT nPowerEvent, LPARAM nEventData) {
  ui::Log(1, "OnPowerBroadcast!");
  switch (nPowerEvent) {
    case PBT_APMQUERYSUSPENDFAILED:
    case kPbtQueryStandbyFailed:
    case kPbtBatteryLow:
    case PBT_APMPOWERSTATUSCHANGE:
    case kPbtOemEvent:
      ui::Log(1, "OnPowerBroadcast, event %u, return TRUE", nPowerEvent);
      return TRUE;
    case PBT_APMSUSPEND:
    case kPbtStandby:
      ui::Log(1, "OnPowerBroadcast, PBT_AMPSUSPEND or PBT_AMPSTANDBY");
      m_suspending = true;
      break;
    case PBT_APMQUERYSUSPEND:
    case kPbtQueryStandby: {
      const bool onBattery = OnBattery();
      ui::Log(1, "OnPowerBroadcast, PBT_AMPQUERYSUSPEND or PBT_AMPQUERYSTANDBY");
      LendDialogSemaphores("OnPowerBroadcast", true);
      if (!CanShutdownStopBGF() && !onBattery && (nEventData & 1)) {
        ui::Log(1, "OnPowerBroadcast, Can't shut down");
        ReclaimDialogSemaphores("OnPowerBroadcast");
        ui::Log(1, "OnPowerBroadcast, Returning BROADCAST_QUERY_DENY");
        if (MessageDialogDrive < 0) {
          PowerEventRequest request = {kRefusedSleepText, 0, static_cast<UINT>(m_curDrive < 0 ? 0 : m_curDrive), 0,
                                       CreateEventA(nullptr, FALSE, FALSE, nullptr)};
          if (request.StartedEvent) {
            HANDLE thread = nullptr;
            disc::StartJobThread(PowerEventThread, &request, request.StartedEvent, &thread);
            if (thread) CloseHandle(thread);
            CloseHandle(request.StartedEvent);
          }
        }
        return BROADCAST_QUERY_DENY;
      }
      ui::Log(1, "OnPowerBroadcast, OK to Shutdown");
      break;
    }
    default:
      if (!IsResume(nPowerEvent)) {
        ui::Log(1, "OnPowerBroadcast, fall-through to return TRUE");
        return TRUE;
      }
      ui::Log(1, "OnPowerBroadcast, Resume received");
      // The running formats take this as an interruption.
      disc::ClearFormatRunningFlags();
      // What was lent before the sleep goes back to the flows whose dialogs are still open.
      ReclaimDialogSemaphores("OnPowerBroadcast");
      break;
  }
  if (nPowerEvent != PBT_APMSUSPEND && nPowerEvent != kPbtStandby) {
    ui::Log(1, "OnPowerBroadcast, Non-standby broadcast, %d", static_cast<int>(nPowerEvent));
    m_suspending = false;
  }
  if (IsResume(nPowerEvent)) {
    for (int i = 0; i < kDriveCount; ++i) {
      if (!(m_dwCurDrives & (1u << i))) continue;
      int rewritable = 0, blank = 0;
      if (!disc::IsDriveMounted(i, &rewritable, &blank)) continue;
      if (disc::IsMediaPresent(i) && !blank) disc::LockTray(i);
      break;
    }
  }
  return TRUE;
}

BOOL CMainDlg::OnQueryEndSession() {
  ui::Log(1, "OnQueryEndSession hit. lParam = %8.8X", 0u);
  m_endSessionRefused = false;
  const bool vista = ui::Start().OsClass == ui::OS_WINVISTA;
  SavePosition();
  const bool jobRunning = m_jobs.EraseCount > 0 || m_jobs.FormatCount > 0;
  if (!jobRunning || vista) {
    LendDialogSemaphores("OnQueryEndSession", true);
    if (CanShutdownStopBGF()) {
      SetTimer(kReleaseTimer, kReleaseTimerMs, nullptr);
      return TRUE;
    }
  }
  if (vista) {
    SetTimer(kReleaseTimer, kReleaseTimerMs, nullptr);
    return TRUE;
  }
  if (!jobRunning) ui::Log(1, "OnQueryEndSession, Can't shut down");
  ReclaimDialogSemaphores("OnQueryEndSession");
  m_endSessionRefused = true;
  return FALSE;
}

void CMainDlg::OnReleaseTimer() {
  KillTimer(kReleaseTimer);
  // The session did not end: the open dialogs' flows get their drives back.
  ReclaimDialogSemaphores("OnTimer");
}

void CMainDlg::OnEndSession(BOOL bEnding) {
  if (bEnding) {
    UpdateSendToShortcuts(true);
    KillTimer(kReleaseTimer);
    while (disc::ReleaseApiSession(true, true) > 0) {
    }
    OnCancel();
  } else if (!m_endSessionRefused) {
    ReclaimDialogSemaphores("OnEndSession");
  }
  m_endSessionRefused = false;
  Default();
}

void CMainDlg::RunPowerCheck() {
  m_powerCheckRunning = true;
  SYSTEM_POWER_STATUS status = {};
  if (GetSystemPowerStatus(&status) &&
      (status.ACLineStatus == AC_LINE_OFFLINE || status.ACLineStatus == kAcLineUnknown)) {
    bool first = true;
    for (int i = 0; i < kDriveCount; ++i) {
      if (!disc::IsDriveEnabled(i) || !disc::TakeJobSemaphore(&m_jobs, i, kBatteryWaitMs)) continue;
      if (!disc::IsBackgroundFormatActive(i)) {
        disc::ReleaseJobSemaphore(&m_jobs, i);
        continue;
      }
      // The thread stops the format and gives the semaphore back.
      HANDLE thread = CreateThread(nullptr, 0, disc::ReleaseDriveThread, reinterpret_cast<LPVOID>(static_cast<intptr_t>(i)),
                                   0, nullptr);
      if (!thread) {
        disc::ReleaseJobSemaphore(&m_jobs, i);
        continue;
      }
      KeepEventThread(thread);
      if (first) {
        first = false;
        ShowPrepWindow(i, kBatteryStopText);
        if (HWND prep = disc::PrepWindowOf(&m_jobs, i)) ::SetActiveWindow(prep);
      }
    }
  }
  m_powerCheckRunning = false;
}
