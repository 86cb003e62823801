// The plain volume controls: the volume lock with its handle kept in the session's volume
// handle table, and ejecting media through the storage control requests.
#pragma once
#include <windows.h>

#include <cstdint>

namespace disc {

constexpr DWORD kVolumeNoTable = ERROR_INVALID_HANDLE;  // 6: no table, or no handle to unlock
constexpr DWORD kVolumeNotOpened = 0xF0F0F0F0;

// UnlockVolume's follow-ups.
enum UnlockMode : int {
  kUnlockAndEject = 0,   // close the handle, unmount and eject
  kUnlockAndRenew = 1,   // disable and enable the drive, unmount and mount it again
  kUnlockOnly = 2,
};

// 0 when the volume is locked, else kVolumeNoTable, kVolumeNotOpened or the lock's error.
DWORD LockVolume(int Drive);
// 0 or the unlock's error; the handle is closed and forgotten either way.
DWORD UnlockVolume(int Drive, int Mode);

// Ejects even when the volume cannot be locked.
constexpr int kEjectForced = 101;
// True when the eject request and the close succeeded.
bool EjectMedia(int Drive, int Mode);

}  // namespace disc
