// The application's sequences over the vendor storage library: the tray, erase, eject, closing
// a session and identifying the volume on a disc. Each opens and closes its device (and volume)
// within the call and gives back exclusive access and disabled drives before it returns; only
// LockTray leaves something (the tray lock) for its caller to give back with UnlockTray.
#pragma once
#include <windows.h>

#include <cstdint>

namespace disc {

// Results of the tray and erase sequences.
constexpr int kStorageDeviceNotFound = 15;
constexpr int kTrayOpenErrorBase = 64;     // + the open's (negative) code
constexpr int kTrayControlErrorBase = 512;  // + the tray call's (negative) code

// Stage bits of CloseSessionViaStorage's error words, each with the negated storage code.
constexpr uint32_t kCloseStageOpenDevice = 0x4000000;
constexpr uint32_t kCloseStageOpenVolume = 0x8000000;
constexpr uint32_t kCloseStageExclusive = 0x10000000;
constexpr uint32_t kCloseStageMount = 0x40000000;
constexpr uint32_t kCloseStageProperties = 0x80000000;

// What a close-session job asks of CloseSessionViaStorage.
struct CloseSessionJob {
  int Drive;
  uint32_t Options;  // CLOSE_OPTION_...
  BOOL EjectAfter;
  HWND Window;          // told WM_USER_COMPLETEPROGRESS, or null
  HWND ProgressWindow;  // told WM_USER_DISC_FORMAT, or null
  BOOL Finalise;
};
enum : uint32_t {
  CLOSE_OPTION_WRITE_ONCE = 0x1,
  CLOSE_OPTION_REWRITABLE = 0x2,
  CLOSE_OPTION_NEWER_REVISION = 0x4,  // adds 0x20 to the revision selector
  CLOSE_OPTION_BLANK = 0x8,
};

// VolumeIdentity::Status.
enum : uint32_t {
  VOLUME_IDENTIFIED = 0,
  VOLUME_WRONG_MEDIUM = 1,
  VOLUME_SESSION_OPEN = 2,
  VOLUME_STATE_MISSING = 3,
  VOLUME_STORAGE_FAILED = 5,
  VOLUME_FOREIGN = 6,
};
struct VolumeIdentity {
  uint32_t Match;  // the system's own or its predecessor's volume, its state read
  uint32_t MatchAgain;
  uint32_t Status;
  uint32_t RevisionMajor;
  uint32_t RevisionMinor;
};
static_assert(sizeof(VolumeIdentity) == 20);

// The storage library's device number of the drive with Letter.
bool FindStorageDeviceIndex(char Letter, uint32_t* Number);
int LockTray(int Drive);
int UnlockTray(int Drive);
bool IsUserAdmin();
// 1 ejected (or loaded, when the tray was open), 0 failed.
int EjectViaStorage(int Drive);
int EjectViaStorageAsUser(int Drive);
// 0 erased, else kStorageDeviceNotFound; Window (or null) is told WM_USER_COMPLETEPROGRESS.
int EraseViaStorage(int Drive, BOOL Full, HWND Window);
// 0, or the negated storage code with the stage bit (kStorageDeviceNotFound when no device).
uint32_t CloseSessionViaStorage(const CloseSessionJob* Job);
void IdentifyRewritableVolume(int Drive, VolumeIdentity* Identity);
void IdentifyWriteOnceVolume(int Drive, VolumeIdentity* Identity);

}  // namespace disc
