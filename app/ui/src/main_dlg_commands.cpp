// The main window's commands on the current drive: drive-letter access, rename, properties,
// open, the scan tool and exit; the busy animation and the window's drive helpers.
#include <disc/api_session.h>
#include <disc/app_launch.h>
#include <disc/app_strings.h>
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/jobs/drive_masks.h>
#include <disc/jobs/job_helpers.h>
#include <disc/jobs/job_messages.h>
#include <disc/recorder_helper.h>
#include <shell32/shell_execute.h>
#include <shell32/shell_folders.h>

#include <cstring>

#include "ui/main_dlg.h"
#include "ui/disc_info_dialogs.h"
#include "ui/operation_prompts.h"
#include "ui/start_state.h"

namespace {

// The command handlers copy the current drive index, test it step by step and stop at the first
// failed test, mostly with a numbered message. Access changes and opening take the drive's job
// semaphore first; disabling and opening then acquire the drive too, and release in the opposite
// order. The volume name lives in m_volumeName and is copied into m_jobs whenever it changes,
// before the text is redrawn. The busy animation is counted, so overlapping operations share one
// clip. The drive searches walk m_dwCurDrives, where bit 0 is drive A.
constexpr UINT kNoRecorder = 183, kNoDisc = 176, kBusy = 146, kBlankDisc = 182, kNotMounted = 201;
constexpr UINT kAccessOff = 57460, kExitQuestion = 138, kEnableQuestion = 250, kDisableQuestion = 249;
constexpr UINT kBlankLabel = 214;
// Equal to IDCANCEL, which MFC returns by default when a dialog is closed with Escape or its close
// button.
constexpr UINT kDeclined = 2;
constexpr DWORD kMaskSettleMs = 1000;
// The busy animation by form and skin, and where it stands in each form.
constexpr UINT kFullAnimations[3] = {190, 276, 275};
// Indexed by skin in the same order as the full-form table; the ids are not consecutive, so they
// cannot be computed from the skin.
constexpr UINT kMiniAnimations[3] = {192, 278, 277};
constexpr POINT kFullAnimationAt = {4, 24}, kMiniAnimationAt = {116, 2};
constexpr int kAnimationWidth = 75, kAnimationHeight = 78;
constexpr char kScanTool[] = "Vettrix.exe";

// Drive 2 gives "C:\". The index is not checked here, so callers must rule out kNoDrive first.
std::string RootOf(int Drive) { return std::string(1, static_cast<char>('A' + Drive)) + ":\\"; }

// Dispatches what is already queued, at most 1000 messages, so a window that keeps posting cannot
// hold the caller here. Handlers of this window can run inside the call.
void PumpWaitingMessages() {
  MSG msg;
  for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      // PM_REMOVE has taken WM_QUIT off the queue, so it is posted again for the outer message
      // loop to end on.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    AfxTranslateAndDispatch(&msg);
  }
}

// Reads the masks back after a one-second wait instead of working them out from the change. The
// wait blocks the calling thread, so callers release their semaphores first.
void WriteDriveMasks() {
  Sleep(kMaskSettleMs);
  uint32_t enableMap = 0, installed = 0;
  disc::GetInstalledDriveMasks(&enableMap, &installed);
  disc::WriteDriveMaskSettings(enableMap, installed);
}

// The drive's job semaphore for a change of its drive-letter access; a busy drive is told with
// an uncaptioned box.
bool TakeForAccessChange(HWND Owner, disc::JobWindow* Jobs, int Drive, const char* BusyLog) {
  // Without a drive the result is false and no box appears. After true the caller owns the job
  // semaphore and must release it on every way out.
  if (Drive == kNoDrive) return false;
  if (disc::TakeJobSemaphore(Jobs, Drive, 0)) return true;
  ui::Log(3, "%s", BusyLog);
  MessageBoxA(Owner, disc::AppString(kBusy).c_str(), "", MB_OK);
  return false;
}

}  // namespace

void CMainDlg::OnEnableDriveAccess() {
  // Copied because the modal question runs a message loop in which m_curDrive may change; take,
  // change and release must name the same drive.
  const int drive = m_curDrive;
  ui::Log(3, "Enable TVL called from menu");
  if (!TakeForAccessChange(m_hWnd, &m_jobs, drive, "Enable TVL Drive busy")) return;
  CMessageDlg question;
  question.SetMessage(kEnableQuestion, drive, 4);
  if (question.DoModal() == kDeclined) {
    ui::Log(3, "Enable TVL user cancel");
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return;
  }
  disc::EnableDriveAccess(drive);
  disc::ReleaseJobSemaphore(&m_jobs, drive);
  ui::Log(3, "Enable TVL Success!");
  WriteDriveMasks();
}

void CMainDlg::OnDisableDriveAccess() {
  const int drive = m_curDrive;
  ui::Log(3, "Disable TVL called from menu");
  if (!TakeForAccessChange(m_hWnd, &m_jobs, drive, "Disable TVL, drive busy")) return;
  // Disabling needs the drive itself as well as its job semaphore. On failure only the job
  // semaphore is given back, since the drive was not obtained.
  if (!disc::TryAcquireDrive(&m_jobs, drive, true)) {
    ui::Log(3, "Disable TVL FUS busy");
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return;
  }
  // For the exits reached once both are held; the drive, taken last, is released first.
  auto releaseDrive = [&] {
    disc::ReleaseDriveSemaphore(&m_jobs, drive);
    disc::ReleaseJobSemaphore(&m_jobs, drive);
  };
  // These counts belong to the whole job window and not to one drive, so an erase or format on
  // another drive also refuses the change.
  if (m_jobs.EraseCount != 0 || m_jobs.FormatCount != 0) {
    ui::Log(3, "Disable TVL Acquire failure");
    ui::ShowMessage(m_hWnd, kBusy);
    releaseDrive();
    return;
  }
  CMessageDlg question;
  question.SetMessage(kDisableQuestion, drive, 4);
  if (question.DoModal() == kDeclined) {
    ui::Log(3, "Disable TVL user cancel");
    releaseDrive();
    return;
  }
  disc::DisableDriveAccess(drive);
  ui::Log(3, "Disable TVL Success!");
  releaseDrive();
  WriteDriveMasks();
}

void CMainDlg::OnToggleDriveAccess() {
  int enabled = 0;
  // A failed query counts as not enabled and leads to the enable command. With no current drive
  // that command ends in TakeForAccessChange without asking anything.
  if (m_curDrive != kNoDrive && disc::GetDriveEnabled(m_curDrive, &enabled) && enabled)
    OnDisableDriveAccess();
  else
    OnEnableDriveAccess();
}

void CMainDlg::OnRename() {
  const int drive = m_curDrive;
  if (drive == kNoDrive) {
    ui::ShowMessage(m_hWnd, kNoRecorder);
    return;
  }
  if (!disc::IsMediaPresent(drive)) {
    ui::ShowMessage(m_hWnd, kNoDisc);
    return;
  }
  // State 1 is treated as a blank disc throughout these commands; the window's own flag is a
  // second source for the same answer.
  if (disc::GetDriveState(drive, nullptr) == 1 || m_currentDiscBlank) {
    ui::ShowMessage(m_hWnd, kBlankDisc);
    return;
  }
  if (disc::IsDriveMounted(drive, nullptr, nullptr) != 1) {
    ui::ShowMessage(m_hWnd, kNotMounted);
    return;
  }
  ui::Log(3, "OnRename, Rename menu option");
  CVolName dialog;
  // The dialog receives the address of m_volumeName, so afterwards only the copy in m_jobs and the
  // drawn text need updating.
  dialog.Init(static_cast<char>('A' + drive), &m_volumeName);
  if (dialog.DoModal()) {
    m_jobs.SetVolumeName(m_volumeName);
    DrawDriveText();
  }
}

void CMainDlg::OnProperties() {
  ui::Log(3, "OnProperties, Properties menu option");
  if (m_curDrive == kNoDrive) {
    ui::ShowMessage(m_hWnd, kNoRecorder);
    return;
  }
  int present = 0;
  // A failed query is reported as busy, while a successful one with present at 0 means there is no
  // disc.
  if (!disc::GetMediaPresent(m_curDrive, &present)) {
    ui::ShowMessage(m_hWnd, kBusy);
    return;
  }
  if (!present) {
    ui::ShowMessage(m_hWnd, kNoDisc);
    return;
  }
  ShowProp();
}

// Expects a valid current drive, which OnProperties has checked along with the disc. It gathers
// the figures, runs the dialog on them, then compares the label to find out whether the user
// renamed the disc.
void CMainDlg::ShowProp() {
  const int drive = m_curDrive;
  CciMediaInfo media = {};
  CCI_GetMediaInfo(drive, &media);
  CciDriveDetails details = {};
  ui::Log(3, "ShowProp, Full Info (got a reservation)");
  const bool detailed = CCI_QueryDrive(drive, nullptr, &details) == kCciSuccess;
  if (!detailed) ui::Log(3, "ShowProp, Partial Info (did not get a reservation)");
  // The media flags are used only when the drive query succeeded; otherwise every bit is set.
  const uint32_t flags = detailed ? media.Flags : 0xFFFFFFFFu;
  const bool blankLabel = disc::IsBlankByLabel(drive, media);
  const bool blank = disc::GetDriveState(drive, nullptr) == 1;
  int rewritable = 0;
  const bool mounted = disc::IsDriveMounted(drive, &rewritable, nullptr) == 1;
  const bool readOnly = disc::IsMediaReadOnly(drive);

  CPropertiesDlg dialog;
  dialog.mediaFlags = flags;
  dialog.drive = drive;
  std::string passedLabel;
  // Unmounted or read-only discs are described by Windows' volume calls, mounted writable ones by
  // the disc library, which counts in blocks.
  if (!mounted || readOnly) {
    const std::string root = RootOf(drive);
    DWORD perCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (GetDiskFreeSpaceA(root.c_str(), &perCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
      // Widened before multiplying so the byte totals stay 64-bit: 2,295,104 clusters of 2048
      // bytes make 4,700,372,992, more than 32 bits hold.
      const uint64_t cluster = uint64_t(perCluster) * bytesPerSector;
      dialog.freeBytes = freeClusters * cluster;
      dialog.capacityBytes = totalClusters * cluster;
    }
    char label[41] = "", fileSystem[32] = "";
    GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem);
    dialog.label = label;
    dialog.fileSystemName = fileSystem;
    // An empty file system name is a third sign of a blank disc, beside the label test and the
    // drive state.
    dialog.blank = blankLabel || blank || !*fileSystem;
  } else {
    char label[64] = "";
    ULONG remaining = 0, capacity = 0;
    disc::GetMediaInfoA(drive, label, sizeof label, &remaining, &capacity);
    dialog.freeBytes = uint64_t(remaining) * kCciBlockSize;
    dialog.capacityBytes = uint64_t(capacity) * kCciBlockSize;
    dialog.versionFlag = rewritable;
    // Kept apart from dialog.label, which the dialog may edit, so the two can be compared after it
    // closes.
    passedLabel = blank ? disc::AppString(kBlankLabel) : label;
    dialog.label = passedLabel.c_str();
  }
  if (dialog.capacityBytes == 0) dialog.freeBytes = 0;
  // The sizes are unsigned, so free space above the capacity would wrap to a huge number; used
  // space becomes 0 instead.
  dialog.usedBytes = dialog.capacityBytes > dialog.freeBytes ? dialog.capacityBytes - dialog.freeBytes : 0;
  dialog.DoModal();
  // Only the mounted, writable branch fills passedLabel. Without the first two tests, a label read
  // from a read-only disc would differ from the empty string and pass for a rename.
  if (mounted && !readOnly && passedLabel != dialog.label.GetString()) {
    m_volumeName = dialog.label.GetString();
    m_jobs.SetVolumeName(m_volumeName);
    DrawDriveText();
  }
}

void CMainDlg::OnOpenDisc() {
  const int drive = m_curDrive;
  int enabled = 0;
  // Access that cannot be read is handled like access that is off.
  if (drive != kNoDrive && (!disc::GetDriveEnabled(drive, &enabled) || !enabled)) {
    ui::ShowMessage(m_hWnd, kAccessOff);
    return;
  }
  // A blank disc is refused only if it is also unmounted and FolderHasFiles reports nothing; one
  // of those being otherwise lets the command go on.
  if (drive != kNoDrive && (disc::GetDriveState(drive, nullptr) == 1 || m_currentDiscBlank) &&
      disc::IsDriveMounted(drive, nullptr, nullptr) != 1 && !disc::FolderHasFiles()) {
    ui::ShowMessage(m_hWnd, kBlankDisc);
    return;
  }
  if (drive == kNoDrive) {
    ui::ShowMessage(m_hWnd, kNoRecorder);
    return;
  }
  if (!disc::IsMediaPresent(drive)) {
    ui::ShowMessage(m_hWnd, kNoDisc);
    return;
  }
  if (!disc::TakeJobSemaphore(&m_jobs, drive, 0)) {
    ui::ShowMessage(m_hWnd, kBusy);
    return;
  }
  // Acquired only to test that the drive is free. Both holds are dropped before the shell opens
  // the root, so browsing the disc does not keep the drive reserved.
  if (!disc::TryAcquireDrive(&m_jobs, drive, true)) {
    disc::ReleaseJobSemaphore(&m_jobs, drive);
    return;
  }
  disc::ReleaseDriveSemaphore(&m_jobs, drive);
  ui::Log(3, "OnOpenDisc called");
  disc::ReleaseJobSemaphore(&m_jobs, drive);
  const std::string root = RootOf(drive);
  ShellExecuteA(m_hWnd, "open", root.c_str(), nullptr, root.c_str(), SW_SHOW);
}

LRESULT CMainDlg::OnLButtonDblClk(WPARAM wParam, LPARAM lParam) {
  ui::Log(3, "User DoubleClicked on Icon");
  OnOpenDisc();
  // The message still gets its default handling after the disc has been opened.
  return CDialog::DefWindowProc(WM_LBUTTONDBLCLK, wParam, lParam);
}

void CMainDlg::OnScan() {
  ui::Log(3, "OnScan, Vettrix menu option");
  if (!disc::CheckPowerForTask(15, 0, false, false, nullptr)) return;
  char module[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
  // GetModuleFileNameA returns the buffer size when the path was cut short, so such a length is
  // refused along with 0.
  if (length == 0 || length >= sizeof module) return;
  std::string folder(module, length);
  const size_t slash = folder.find_last_of('\\');
  if (slash == std::string::npos) return;
  // Keeps the backslash, so the tool's name can be appended directly.
  folder.resize(slash + 1);
  const std::string tool = folder + kScanTool;
  WIN32_FIND_DATAA found;
  // Used only as a test that the tool exists beside the program; the handle is closed at once.
  HANDLE find = FindFirstFileA(tool.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    CNoVettrixDlg notice;
    notice.DoModal();
    return;
  }
  FindClose(find);
  // Only an absolute path is started, with no arguments of its own.
  if (!disc::IsStartableTarget(tool)) return;
  ShellExecuteA(m_hWnd, "open", tool.c_str(), " ", folder.c_str(), SW_SHOW);
}

void CMainDlg::OnExit() {
  if (ui::ShowMessage(m_hWnd, kExitQuestion, MB_OKCANCEL) != IDOK) return;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!m_jobs.JobSemaphore[i]) continue;
    // Taken and released straight away, as a test that no job holds the drive. The first busy
    // drive cancels the exit, and nothing stays held from the drives tested before it.
    if (!disc::TakeJobSemaphore(&m_jobs, i, 0)) {
      ui::ShowMessage(m_hWnd, kBusy);
      return;
    }
    disc::ReleaseJobSemaphore(&m_jobs, i);
  }
  StopCommandLog(-1);
  EndMainWindow(IDCANCEL);
}

void CMainDlg::StartBusyAnimation() {
  // Only the step from 0 to 1 starts the clip. The count rises even when there is no animation
  // window, so each start still needs its stop.
  if (++m_busyCount > 1) return;
  DrawBackground();
  DrawDriveText();
  if (!m_animation.m_hWnd) return;
  // An unknown skin falls back to 0, which keeps the index inside the three-entry tables.
  const int skin = m_skin >= 0 && m_skin < 3 ? m_skin : 0;
  const POINT at = m_mini ? kMiniAnimationAt : kFullAnimationAt;
  m_animation.MoveWindow(at.x, at.y, kAnimationWidth, kAnimationHeight);
  m_animation.Open(m_mini ? kMiniAnimations[skin] : kFullAnimations[skin]);
  m_animation.ShowWindow(SW_SHOW);
  // Plays from the first frame to the last, repeating until stopped.
  m_animation.Play(0, 0xFFFF, static_cast<UINT>(-1));
  m_animationShown = m_animationRunning = true;
}

void CMainDlg::StopBusyAnimation() {
  long count = m_busyCount;
  // Lowered only while above 0, however many stops come.
  while (count > 0 && !m_busyCount.compare_exchange_weak(count, count - 1)) {
  }
  // After a successful exchange count still holds the value before lowering. With two starts, the
  // first stop sees 2 and only redraws the background, the second sees 1 and ends the clip, and a
  // third sees 0 and returns here.
  if (count <= 0) return;
  DrawBackground();
  if (count - 1 > 0) return;
  if (m_animation.m_hWnd) {
    m_animation.Stop();
    m_animation.Close();
  }
  DrawBackground();
  DrawDriveText();
  PumpWaitingMessages();
  if (m_animation.m_hWnd) {
    m_animation.ShowWindow(SW_HIDE);
    // Shrunk to one pixel in the corner; the next start restores its place and size.
    m_animation.MoveWindow(0, 0, 1, 1);
  }
  m_animationShown = m_animationRunning = false;
  PumpWaitingMessages();
  DrawBackground();
  DrawDriveText();
}

LRESULT CMainDlg::OnStartRotation(WPARAM, LPARAM) {
  StartBusyAnimation();
  return 0;
}

LRESULT CMainDlg::OnStopRotation(WPARAM, LPARAM) {
  StopBusyAnimation();
  return 0;
}

LRESULT CMainDlg::OnRefresh(WPARAM, LPARAM lParam) {
  // lParam carries a drive index. For a drive other than the current one the stored name is left
  // alone and only the text is redrawn.
  if (static_cast<int>(lParam) == m_curDrive && m_curDrive != kNoDrive) {
    // Cleared first, so a removed or unreadable disc leaves an empty name and not the previous
    // one.
    m_volumeName.clear();
    if (disc::IsMediaPresent(m_curDrive)) {
      char name[MAX_PATH] = "";
      if (GetDiscVolName(m_curDrive, name, sizeof name) && *name) m_volumeName = name;
    }
    m_jobs.SetVolumeName(m_volumeName);
  }
  DrawDriveText();
  PumpWaitingMessages();
  return 0;
}

// Returns 1 with a name in Text, or 0 with Text empty. Given a usable buffer, the result is
// terminated on each path.
int CMainDlg::GetDiscVolName(int Drive, char* Text, size_t Size) {
  if (!Text || Size == 0) return 0;
  *Text = '\0';
  if (Drive < 0 || Drive >= kDriveCount) return 0;
  const bool blank = disc::GetDriveState(Drive, nullptr) == 1;
  if (m_curDrive != kNoDrive) disc::IsDriveMounted(m_curDrive, nullptr, nullptr);
  // The placeholder for a blank disc counts as a name, so callers show it like any other.
  if (blank) {
    std::snprintf(Text, Size, "%s", disc::AppString(kBlankLabel).c_str());
    return 1;
  }
  if (!disc::GetMediaVolumeName(Drive, Text, static_cast<DWORD>(Size)) || !*Text) {
    const std::string root = std::string(1, static_cast<char>('A' + Drive)) + ":";
    if (!GetVolumeInformationA(root.c_str(), Text, static_cast<DWORD>(Size), nullptr, nullptr, nullptr, nullptr, 0))
      *Text = '\0';
  }
  Text[Size - 1] = '\0';
  ui::Log(5, "GetDiscVolName, Name = %s", Text);
  return *Text ? 1 : 0;
}

// Picks the lowest set bit: a mask of 0x18 gives drive 3, which is D. It also replaces the stored
// volume name, leaving it empty when no drive is found.
int CMainDlg::FindFirstRecorder() {
  const ULONG capable = m_dwCurDrives;
  int found = kNoDrive;
  for (int i = 0; i < kDriveCount && found == kNoDrive; ++i)
    if (capable & (1u << i)) found = i;
  // 999 appears only in the log; callers receive kNoDrive.
  ui::Log(3, "FindFirstRecorder, found drive %d (999 = No Recorder)", found == kNoDrive ? 999 : found);
  char name[MAX_PATH] = "";
  if (found != kNoDrive) GetDiscVolName(found, name, sizeof name);
  m_volumeName = name;
  m_jobs.SetVolumeName(m_volumeName);
  return found;
}

// Finds the lowest capable drive whose disc is mounted or blank. It has no fallback to an empty
// drive and leaves the volume name untouched.
int CMainDlg::FindRecorderWithMedia() {
  const ULONG capable = m_dwCurDrives;
  int found = kNoDrive;
  for (int i = 0; i < kDriveCount && found == kNoDrive; ++i) {
    if (!(capable & (1u << i))) continue;
    int blank = 0;
    if (disc::IsDriveMounted(i, nullptr, &blank) == 1 || disc::GetDriveState(i, nullptr) == 1) found = i;
  }
  ui::Log(3, "FindRecorderWithMedia, found drive %d (999 = No Recorder)", found == kNoDrive ? 999 : found);
  return found;
}

// One pass serves both choices: the first capable drive is remembered while looking for one with a
// mounted or blank disc. With mask 0x18 and a disc only in drive 4 the result is 4, with no disc
// 3, and with an empty mask kNoDrive.
int CMainDlg::GetBestDefaultDrive() {
  const ULONG capable = m_dwCurDrives;
  int first = kNoDrive;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!(capable & (1u << i))) continue;
    if (first == kNoDrive) first = i;
    if (disc::GetDriveState(i, nullptr) == 1 || disc::IsDriveMounted(i, nullptr, nullptr) == 1) {
      ui::Log(3, "GetBestDefaultDrive, returning Best Drive %c", 'A' + i);
      return i;
    }
  }
  if (first != kNoDrive) ui::Log(3, "GetBestDefaultDrive, returning First Drive %c", 'A' + first);
  return first;
}

// An Index of -1 covers the capable drives and a valid index just that drive; other values leave
// the mask at 0, so nothing is started.
void CMainDlg::InitCommandLog(int Index) {
  ULONG drives = 0;
  if (Index == -1) {
    drives = disc::GetCapableDriveMask();
    ui::Log(5, "InitCommandLog, FNK_GetDriveList returned %d", static_cast<int>(drives));
  } else if (Index >= 0 && Index < kDriveCount) {
    drives = 1u << Index;
  }
  char folder[MAX_PATH] = "";
  if (drives && FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder))) return;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!(drives & (1u << i))) continue;
    const char letter = static_cast<char>('A' + i);
    ui::Log(5, "InitCommandLog, Set up Cmd log file for drive %d", i);
    ui::Log(5, "InitCommandLog, TVLCmdLog_%c.log", letter);
    // The fixed part of the path adds 24 characters, so the 32 extra bytes hold it even after the
    // longest folder.
    char path[MAX_PATH + 32] = "";
    std::snprintf(path, sizeof path, "%s\\Korvane\\TVLCmdLog_%c.log", folder, letter);
    disc::RecorderAddress address = 0;
    if (disc::recorder::AddressOfDrive(i, &address))
      disc::recorder::KWR4VSDStartCommandLogging(address, 3, 0, path);
  }
}

