// Taking a drive away from everybody else before the application formats, erases, closes,
// ejects or writes a disc outside the normal file path, and giving it back afterwards. On
// Windows before version 6 a mounted volume is locked; otherwise the core's reservation is
// taken under the owner name "Tovanel". A disc that is not mounted also gets a write session
// of the recorder runtime and a locked tray.
#pragma once
#include <cstdint>

namespace disc {

constexpr char kExclusiveOwner[] = "Tovanel";

// Why an acquire failed.
enum : uint32_t {
  EXCLUSIVE_REFUSED = 1,      // code: the holder's code in the core's record
  EXCLUSIVE_LOCK_FAILED = 2,  // code: the system error of the volume lock
};
constexpr uint32_t kHolderNameSize = 64;

// True when the drive is now this application's; else Kind and Code are set and, for a refusal,
// the holder's name copied to Holder (kHolderNameSize bytes, or null).
bool AcquireDriveExclusive(int Drive, char* Holder, uint32_t* Kind, uint32_t* Code);
// AcquireDriveExclusive asked again a few times a second apart: the system keeps a drive a
// moment after a write (a file just saved) and gives it up shortly after.
bool AcquireDriveExclusiveRetrying(int Drive, char* Holder, uint32_t* Kind, uint32_t* Code);
// The same, without the holder's name.
bool AcquireDriveExclusiveNamed(int Drive, char* Holder, uint32_t* Kind, uint32_t* Code);
// True with the tray locked and the drive held; false with the tray unlocked.
bool AcquireDriveAndLockTray(int Drive);
// True when prepared; false with everything given back.
bool PrepareDriveForWrite(int Drive, char* Holder);

enum ReleaseType : int {
  kReleasePlain = 0,
  kReleaseAndEject = 1,
  kReleaseAndReenable = 2,
};
// 1 on success; Ejected (or null) says whether the medium was ejected.
int ReleaseExclusiveDrive(int Drive, int Type, int* Ejected);
int ReleaseDriveAfterWrite(int Drive);
int ReleaseUnmountedDrive(int Drive, int Type);

}  // namespace disc
