// Files dropped on the window, handed over by the shell extension's drop handler, or pasted:
// each becomes a drop thread for the current drive.
#include <disc/app_strings.h>
#include <disc/drive_status.h>
#include <disc/drop/handle_drop.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/job_helpers.h>

#include "ui/main_dlg.h"
#include "ui/operation_prompts.h"
#include "ui/private_messages.h"
#include "ui/start_state.h"

namespace {

constexpr UINT kAccessOff = 57460;
constexpr UINT kDropPrepText = 207;

// The range test comes first, so kNoDrive or another index outside 0 to kDriveCount - 1 gives
// false without a query. A query that fails also counts as access being off.
bool AccessOn(int Drive) {
  int enabled = 0;
  return Drive >= 0 && Drive < kDriveCount && disc::GetDriveEnabled(Drive, &enabled) && enabled;
}

}  // namespace

// Job is a local of the calling handler and its Started event is closed here right after the
// start, so a routine must be done with both by the time StartJobThread returns.
void CMainDlg::StartDropThread(LPTHREAD_START_ROUTINE Routine, disc::DropJob& Job) {
  ForgetEndedDrops();
  Job.Started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = nullptr;
  if (!Job.Started || !disc::StartJobThread(Routine, &Job, Job.Started, &thread)) {
    // Without a thread nobody else will free the drop's memory, so it is released here.
    if (Job.Drop) GlobalFree(Job.Drop);
    HidePrepWindow(Job.Drive);
    ui::ShowMessage(nullptr, IDS_DROP_NOT_STARTED);
  } else {
    // The handle stays open after the start, so the thread can still be waited for.
    m_dropThreads.push_back(thread);
  }
  if (Job.Started) CloseHandle(Job.Started);
  Job.Started = nullptr;
}

LRESULT CMainDlg::OnDropFiles(WPARAM wParam, LPARAM) {
  HDROP drop = reinterpret_cast<HDROP>(wParam);
  const int drive = m_curDrive;
  if (!AccessOn(drive)) {
    // A refused drop still owns its memory: DragFinish has to run before the handler returns.
    if (drop) DragFinish(drop);
    ui::ShowMessage(m_hWnd, kAccessOff);
    return 0;
  }
  disc::DropJob job;
  job.Drive = drive;
  job.Host = this;
  job.Drop = drop;
  std::snprintf(job.Destination, sizeof job.Destination, "%s", m_pendingDropDestination.c_str());
  ui::Log(6, "OnDropFiles, starting DropThread");
  ShowPrepWindow(drive, kDropPrepText);
  StartDropThread(disc::DropThread, job);
  PointerMove();
  return 0;
}

LRESULT CMainDlg::OnShellDrop(WPARAM wParam, LPARAM) {
  HDROP drop = reinterpret_cast<HDROP>(wParam);
  const int drive = m_curDrive;
  if (drive == kNoDrive) {
    if (drop) DragFinish(drop);
    return 1;
  }
  disc::DropJob job;
  job.Drive = drive;
  job.Host = this;
  job.Drop = drop;
  if (!m_pendingDropDestination.empty()) {
    std::snprintf(job.Destination, sizeof job.Destination, "%s", m_pendingDropDestination.c_str());
    m_pendingDropDestination.clear();
  }
  ui::Log(6, "OnDropFiles, starting DropThread");
  // The windows are created before PrepWindowOf looks one up; if there is still none, the drop
  // starts without the preparation text.
  CreateDriveWindows(drive);
  if (HWND prep = disc::PrepWindowOf(&m_jobs, drive)) {
    disc::CenterOnOwnerMonitor(m_hWnd, prep);
    ::SendMessageA(prep, WM_DISCPREP_SHOW, 0, kDropPrepText);
  }
  StartDropThread(disc::DropThread, job);
  return 1;
}

void CMainDlg::OnPasteCommand() {
  const int drive = m_curDrive;
  if (!AccessOn(drive)) {
    ui::ShowMessage(m_hWnd, kAccessOff);
    return;
  }
  disc::DropJob job;
  job.Drive = drive;
  job.Host = this;
  StartDropThread(disc::OnPaste, job);
}
