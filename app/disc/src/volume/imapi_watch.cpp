// The watcher of the CD burning staging folder: while files wait there and the system's
// recorder holds a blank disc, the core is told not to mount that drive.
#include <disc/cd_burning.h>

#include <disc/drive_status.h>

#include <cstring>
#include <string>

#include "disc/api_binding.h"
#include "disc/api_session.h"

namespace disc {
namespace {

constexpr DWORD kWaitMs = 500;
constexpr ULONG kAllDrives = (1u << kDriveCount) - 1;

ULONG Bit(int Drive) { return 1u << (Drive % kDriveCount); }
int LetterOf(int Drive) { return 'A' + Drive; }

// The system's recorder as a drive index; -1 when it cannot be read or names no drive.
int ReadRecorderIndex() {
  DWORD index = 0;
  if (ReadImapiDriveIndex(&index) != 0 || index >= static_cast<DWORD>(kDriveCount)) return -1;
  return static_cast<int>(index);
}

// Versions whose shell has no staging area: 4 and older, and the x.0 releases.
bool HasStagingArea() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) && v.dwMajorVersion > 4 && v.dwMinorVersion != 0;
}

void ClearBlock(ImapiWatch* W, int Drive) {
  api::MekClearDisableMountMask(LetterOf(Drive));
  W->BlockedMask &= ~Bit(Drive);
}

void OnChange(ImapiWatch* W) {
  const int previous = W->RecorderIndex;
  const int current = ReadRecorderIndex();
  if (current < 0) return;  // tried again at the next change
  W->RecorderIndex = current;
  if (FolderIsEmpty(W->StagingFolder, W->StagingFolderLength)) {
    if (W->BlockedMask & Bit(current)) ClearBlock(W, current);
    return;
  }
  if (!(W->BlockedMask & Bit(current))) {
    BlockDriveMount(W, current);
    if (previous >= 0 && previous != current) UnblockDriveMount(W, previous);
  }
}

DWORD WINAPI ChangeNotifyThread(LPVOID Parameter) {
  auto* w = static_cast<ImapiWatch*>(Parameter);
  HANDLE change = INVALID_HANDLE_VALUE;
  while (!w->Stop) {
    if (change == INVALID_HANDLE_VALUE) {
      change = FindFirstChangeNotificationA(w->StagingFolder, TRUE,
                                            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
      if (change == INVALID_HANDLE_VALUE) {
        Sleep(kWaitMs);
        continue;
      }
      // What changed before the watch was armed would otherwise go unseen.
      OnChange(w);
    }
    if (WaitForSingleObject(change, kWaitMs) != WAIT_OBJECT_0) continue;
    FindNextChangeNotification(change);
    OnChange(w);
  }
  if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
  w->Stopped = true;
  return 0;
}

}  // namespace

int FolderIsEmpty(const char* Path, DWORD Size) {
  if (!Path) return 1;
  const std::string pattern = std::string(Path, strnlen(Path, Size)) + "\\*";
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 1;
  int empty = 1;
  do {
    if (std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, "..")) empty = 0;
  } while (empty && FindNextFileA(search, &found));
  FindClose(search);
  return empty;
}

ImapiWatch* StartChangeNotifyThread() {
  const ULONG capable = GetCapableDriveMask();
  if (!HasStagingArea()) {
    if (capable)
      for (int d = 0; d < kDriveCount; ++d) api::MekClearDisableMountMask(LetterOf(d));
    return nullptr;
  }
  auto* w = new ImapiWatch;
  DWORD size = sizeof w->StagingFolder - 1;
  if (ReadCdBurningFolder(w->StagingFolder, &size) != 0) {
    delete w;
    return nullptr;
  }
  w->StagingFolderLength = static_cast<DWORD>(strnlen(w->StagingFolder, sizeof w->StagingFolder));
  w->RecorderIndex = ReadRecorderIndex();
  const bool empty = FolderIsEmpty(w->StagingFolder, w->StagingFolderLength);
  for (int d = 0; d < kDriveCount; ++d) {
    if (!(capable & Bit(d))) continue;
    if (GetDriveState(d, nullptr) == 0) {
      ClearBlock(w, d);
    } else if (!empty && d == w->RecorderIndex) {
      api::MekSetDisableMountMask(LetterOf(d));
      w->BlockedMask |= Bit(d);
      if (IsDriveMounted(d, nullptr, nullptr)) UnmountVolumeAndWait(d);
    }
  }
  w->Thread = CreateThread(nullptr, 0, ChangeNotifyThread, w, 0, &w->ThreadId);
  if (!w->Thread) {
    delete w;
    return nullptr;
  }
  return w;
}

void StopChangeNotifyThread(ImapiWatch* Watch) {
  if (!Watch) return;
  // The thread looks at the flag at least every kWaitMs: it is joined, never killed, so it
  // leaves no handle or half-done block behind.
  Watch->Stop = true;
  if (Watch->Thread) {
    WaitForSingleObject(Watch->Thread, INFINITE);
    CloseHandle(Watch->Thread);
  }
  delete Watch;
}

void BlockDriveMount(ImapiWatch* Watch, int Drive) {
  if (!Watch || Drive < 0 || Drive >= kDriveCount || (Watch->BlockedMask & Bit(Drive))) return;
  // Recorded with the core's mask, before the unmount: that may take long on a busy core, and
  // an unblock from another thread meanwhile must not be undone by a late bit.
  api::MekSetDisableMountMask(LetterOf(Drive));
  Watch->BlockedMask |= Bit(Drive);
  UnmountVolumeAndWait(Drive);
}

void UnblockDriveMount(ImapiWatch* Watch, int Drive) {
  if (!Watch || Drive < 0 || Drive >= kDriveCount || !(Watch->BlockedMask & Bit(Drive))) return;
  ClearBlock(Watch, Drive);
}

void UpdateDriveMountBlock(ImapiWatch* Watch, int Drive) {
  if (!Watch || Drive < 0 || Drive >= kDriveCount) return;
  if (FolderIsEmpty(Watch->StagingFolder, Watch->StagingFolderLength)) ClearBlock(Watch, Drive);
  else BlockDriveMount(Watch, Drive);
}

}  // namespace disc
