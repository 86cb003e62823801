// Files the shell extension hands over: the ShellDropData block of WM_COPYDATA, and the drop
// thread started for it.
#include <disc/app_strings.h>
#include <disc/drop/handle_drop.h>
#include <disc/jobs/disc_jobs.h>
#include <disc/jobs/job_helpers.h>
#include <disc/shell_drop_data.h>

#include <cctype>
#include <cstring>

#include "ui/main_dlg.h"
#include "ui/start_state.h"

namespace {

constexpr uint32_t kPlainDrop = 0, kMoveDrop = 1, kCopyDrop = 2;
constexpr UINT kDropPrepText = 207;

// The sender of a block from another program runs as this program's user (windows are reached
// only within one session, so the session is the same).
bool SentByThisUser() {
  DWORD process = 0;
  char sender[257] = "";
  if (!GetCopyDataSender(&process, sender, sizeof sender)) return true;  // this program's own
  char user[257] = "";
  DWORD size = sizeof user;
  return GetUserNameA(user, &size) && *sender && std::strcmp(sender, user) == 0;
}

}  // namespace

int CMainDlg::DriveOfDropTarget(const char* Target) const {
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Target[0])));
  if (letter < 'A' || letter > 'Z' || Target[1] != ':' || Target[2] != '\\') return kNoDrive;
  // "A" stands for the drive the window shows.
  const int drive = letter == 'A' ? m_curDrive : letter - 'A';
  if (drive < 0 || drive >= kDriveCount || !(m_dwCurDrives & (1u << drive))) return kNoDrive;
  return drive;
}

BOOL CMainDlg::OnCopyData(CWnd*, COPYDATASTRUCT* pCopyDataStruct) {
  const COPYDATASTRUCT* block = pCopyDataStruct;
  if (!block || block->dwData != disc::kShellDropMarker) return FALSE;
  // The fields and the list's header and closing zeros must all be there.
  if (!block->lpData || block->cbData < disc::kShellDropFixedSize) {
    ui::Log(1, "ShellDropData refused: %u bytes", static_cast<unsigned>(block ? block->cbData : 0));
    return FALSE;
  }
  if (!SentByThisUser()) {
    ui::Log(1, "ShellDropData refused: sent by another user");
    return FALSE;
  }
  const auto* bytes = static_cast<const uint8_t*>(block->lpData);
  uint32_t operation = 0;
  std::memcpy(&operation, bytes, sizeof operation);
  char target[disc::kShellDropTargetSize];
  std::memcpy(target, bytes + disc::kShellDropTargetAt, sizeof target);
  if (operation > kCopyDrop || strnlen(target, sizeof target) == sizeof target || strnlen(target, 3) < 3 ||
      DriveOfDropTarget(target) == kNoDrive) {
    ui::Log(1, "ShellDropData refused: operation %u, target not a capable drive", operation);
    return FALSE;
  }
  const size_t listSize = block->cbData - disc::kShellDropListAt;
  HGLOBAL drop = GlobalAlloc(GHND, listSize);
  if (!drop) return FALSE;
  void* list = GlobalLock(drop);
  std::memcpy(list, bytes + disc::kShellDropListAt, listSize);
  GlobalUnlock(drop);
  if (DragQueryFileA(static_cast<HDROP>(drop), 0xFFFFFFFF, nullptr, 0) == 0) {
    GlobalFree(drop);
    return TRUE;
  }
  // A move deletes the dropped files once they are on the disc: the user says so first.
  if (operation == kMoveDrop &&
      MessageBoxA(m_hWnd, disc::AppString(IDS_CONFIRM_MOVE).c_str(), disc::AppString(IDS_CAPTION).c_str(),
                  MB_YESNO | MB_ICONQUESTION) != IDYES) {
    GlobalFree(drop);
    return TRUE;
  }
  DropFromShell(static_cast<HDROP>(drop), target, static_cast<int>(operation));
  return TRUE;
}

int CMainDlg::DropFromShell(HDROP Drop, const std::string& Path, int Operation) {
  ForgetEndedDrops();
  disc::DropJob job;
  job.Move = Operation == static_cast<int>(kMoveDrop);
  std::snprintf(job.Destination, sizeof job.Destination, "%s", Path.c_str());
  const int drive = Path.empty() ? kNoDrive : DriveOfDropTarget(Path.c_str());
  if (drive == kNoDrive) {
    GlobalFree(Drop);
    return 1;
  }
  // The destination names the drive itself, not the shown one.
  job.Destination[0] = static_cast<char>('A' + drive);
  if (HWND prep = m_jobs.PrepWindow[drive]) ::ShowWindow(prep, SW_HIDE);
  job.Drive = drive;
  job.Drop = Drop;
  job.Host = this;
  job.Started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ui::Log(6, "DropFromShell, starting DropThread");
  CreateDriveWindows(drive);
  if (HWND prep = m_jobs.PrepWindow[drive]) {
    disc::CenterOnOwnerMonitor(m_hWnd, prep);
    ::SendMessageA(prep, WM_DISCPREP_SHOW, 0, kDropPrepText);
    ::ShowWindow(prep, SW_SHOW);
  }
  HANDLE thread = nullptr;
  if (!job.Started || !disc::StartJobThread(disc::DropThread, &job, job.Started, &thread)) {
    GlobalFree(Drop);
    MessageBoxA(nullptr, disc::AppString(IDS_DROP_NOT_STARTED).c_str(), disc::AppString(IDS_CAPTION).c_str(),
                MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
  } else {
    m_dropThreads.push_back(thread);
  }
  if (job.Started) CloseHandle(job.Started);
  return 1;
}

bool CMainDlg::WaitForDrops(DWORD LimitMs) {
  bool ended = true;
  for (HANDLE thread : m_dropThreads) {
    ended = WaitForSingleObject(thread, LimitMs) == WAIT_OBJECT_0 && ended;
    CloseHandle(thread);
  }
  m_dropThreads.clear();
  return ended;
}

size_t CMainDlg::RunningDrops() {
  ForgetEndedDrops();
  return m_dropThreads.size();
}

void CMainDlg::ForgetEndedDrops() {
  for (auto it = m_dropThreads.begin(); it != m_dropThreads.end();) {
    if (WaitForSingleObject(*it, 0) != WAIT_OBJECT_0) {
      ++it;
      continue;
    }
    CloseHandle(*it);
    it = m_dropThreads.erase(it);
  }
}
