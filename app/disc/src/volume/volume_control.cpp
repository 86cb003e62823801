/*
 * Takes and releases locks on drive volumes and ejects removable media. A lock lives in the
 * session's handle table: LockVolume stores the open handle there and UnlockVolume must find it to
 * release the lock, so the two are used as a pair while a session runs. Unlocking can go on to
 * eject the disc or remount the drive. EjectMedia works apart from the table, with its own handle
 * and its own short lock.
 */
#include <disc/volume_control.h>

#include <shared/storage_requests.h>

#include "disc/api_binding.h"
#include "disc/api_session.h"
#include "disc/drive_status.h"

namespace disc {
namespace {

constexpr DWORD kRenewPauseMs = 2000;
constexpr int kLockTries = 20, kForcedLockTries = 2;
// A normal eject makes up to 20 tries with 19 pauses between them, 9.5 seconds of waiting; a
// forced one makes 2 tries with one pause.
constexpr DWORD kLockPauseMs = 500;

bool Control(HANDLE H, DWORD Code, void* In = nullptr, DWORD InSize = 0) {
  DWORD returned = 0;
  return DeviceIoControl(H, Code, In, InSize, nullptr, 0, &returned, nullptr) != 0;
}

// The table is the running session's: none before the session starts or after it has ended.
VolumeHandleEntry* EntryOf(int Drive) {
  VolumeHandleTable* table = ApiSessionCount() > 0 ? SessionVolumeHandles() : nullptr;
  if (!table || Drive < 0 || Drive >= kDriveCount) return nullptr;
  return &table->Drives[Drive];
}

// An operation started with flags 1 and freed at once; not awaited.
void StartAndForget(int Drive, ULONG Type) {
  const ULONGLONG id = api::ZEVOperationStart('A' + Drive, 0, Type, 1, nullptr, nullptr, 0, nullptr);
  if (id) api::ZEVOperationFree(id);
}

}  // namespace

DWORD LockVolume(int Drive) {
  VolumeHandleEntry* entry = EntryOf(Drive);
  if (!entry) return kVolumeNoTable;
  if (entry->Volume != INVALID_HANDLE_VALUE) {
    // Already open: the lock's own answer, so that a failed lock is never reported as held.
    return Control(entry->Volume, FSCTL_LOCK_VOLUME) ? 0 : GetLastError();
  }
  const char path[] = {'\\', '\\', '?', '\\', static_cast<char>('A' + Drive), ':', 0};
  HANDLE volume =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return kVolumeNotOpened;
  if (Control(volume, FSCTL_LOCK_VOLUME)) {
    entry->Volume = volume;
    return 0;
  }
  // Read before CloseHandle, which may overwrite the thread's last error.
  const DWORD error = GetLastError();
  CloseHandle(volume);
  return error;
}

DWORD UnlockVolume(int Drive, int Mode) {
  VolumeHandleEntry* entry = EntryOf(Drive);
  if (!entry || entry->Volume == INVALID_HANDLE_VALUE) return kVolumeNoTable;
  DWORD result = 0;
  // A volume that was not locked is no failure. Any other error is kept, so that the handle is
  // still closed before it is returned and the follow-up is skipped.
  if (!Control(entry->Volume, FSCTL_UNLOCK_VOLUME) && GetLastError() != ERROR_NOT_LOCKED) result = GetLastError();
  // The handle goes before any follow-up: the core cannot dismount a volume held open.
  CloseHandle(entry->Volume);
  entry->Volume = INVALID_HANDLE_VALUE;
  if (result) return result;
  if (Mode == kUnlockAndEject) {
    entry->DeviceNotification = nullptr;
    EjectMediaAndWait(Drive);
  } else if (Mode == kUnlockAndRenew) {
    entry->DeviceNotification = nullptr;
    // Neither start is awaited, so the pause gives the disable time before the enable. Failures in
    // this renewal do not change the 0 returned.
    StartAndForget(Drive, OP_DISABLE);
    Sleep(kRenewPauseMs);
    StartAndForget(Drive, OP_ENABLE);
    UnmountVolumeAndWait(Drive);
    MountVolumeAndWait(Drive);
  }
  return 0;
}

bool EjectMedia(int Drive, int Mode) {
  if (Drive < 0 || Drive >= kDriveCount) return false;
  const char letter = static_cast<char>('A' + Drive);
  const char root[] = {letter, ':', '\\', 0};
  const UINT type = GetDriveTypeA(root);
  if (type != DRIVE_REMOVABLE && type != DRIVE_CDROM) return false;
  const char path[] = {'\\', '\\', '.', '\\', letter, ':', 0};
  const DWORD access = type == DRIVE_REMOVABLE ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE volume = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return false;
  const bool forced = Mode == kEjectForced;
  bool locked = false;
  for (int i = 0; i < (forced ? kForcedLockTries : kLockTries) && !locked; ++i) {
    if (i) Sleep(kLockPauseMs);
    locked = Control(volume, FSCTL_LOCK_VOLUME);
  }
  if (!locked && !forced) {
    CloseHandle(volume);
    return false;
  }
  PREVENT_MEDIA_REMOVAL allow = {FALSE};
  bool ejected = false;
  // Forced mode tries the eject even if the lock or this removal permission failed.
  if (Control(volume, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof allow) || forced)
    ejected = Control(volume, IOCTL_STORAGE_EJECT_MEDIA);
  // CloseHandle stands first so that it also runs when the eject failed.
  return CloseHandle(volume) && ejected;
}

}  // namespace disc
