/*
 * Takes a drive for this program alone and gives it back, by one of two routes. A recognized disc
 * on Windows before major version 6 gets a volume lock; otherwise the core's reservation is used.
 * Acquire picks the route for the public acquire functions, while ReleaseExclusiveDrive works it
 * out again from the drive's state at that moment. For a drive without a recognized disc,
 * PrepareDriveForWrite also opens a write session and locks the tray, and ReleaseUnmounted undoes
 * both before the reservation goes.
 */
#include <disc/exclusive_access.h>

#include <disc/ccilib.h>
#include <disc/recorder_helper.h>
#include <disc/storage_sequences.h>
#include <disc/volume_control.h>
#include <shared/storage_requests.h>

#include <cstring>

#include "disc/api_binding.h"
#include "disc/drive_status.h"

namespace disc {
namespace {

constexpr int kTrayAcquireTries = 11;
constexpr int kExclusiveRetries = 3;
constexpr int kPrepareRetries = 10;
constexpr DWORD kRetryPauseMs = 1000;
constexpr int kMountingLooks = 15;
constexpr DWORD kMountingPauseMs = 1000;
constexpr DWORD kReenablePauseMs = 500;
constexpr DWORD kFirstVersionWithReservation = 6;

bool ReservationWindows() {
  // A failed version query counts as a Windows with the reservation.
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  return !GetVersionExA(&v) || v.dwMajorVersion >= kFirstVersionWithReservation;
}

// The drive's status; false when it cannot be read.
bool Status(int Drive, ULONGLONG* S1, ULONG* S2, ULONG* S3) {
  ULONG instance = 0;
  return api::MekGetDriveStatus2('A' + Drive, S1, S2, S3, &instance) != 0;
}

bool Mounted(int Drive) {
  ULONGLONG s1 = 0;
  ULONG s2 = 0, s3 = 0;
  // A status that cannot be read counts as not mounted, which sends Acquire to the reservation.
  return Status(Drive, &s1, &s2, &s3) && (s2 & S2_RECOGNIZED);
}

// One request to the core's reservation; the call's success, with the record as answered.
bool Reservation(int Drive, ULONG SubCode, bool Named, ExclusiveAccessRecord* Record) {
  // Clearing the record keeps the copied owner name terminated. Success of the call is not
  // consent: callers that care must also look at Answer.
  std::memset(Record, 0, sizeof *Record);
  Record->SubCode = SubCode;
  if (Named) std::strncpy(Record->Owner, kExclusiveOwner, sizeof Record->Owner - 1);
  return api::MekGetExclusiveAccess('A' + Drive, Record) != 0;
}

bool Acquire(int Drive, char* Holder, uint32_t* Kind, uint32_t* Code, bool CopyName) {
  uint32_t kind = 0, code = 0;
  bool held = false;
  if (!ReservationWindows() && Mounted(Drive)) {
    const DWORD error = LockVolume(Drive);
    held = error == 0;
    if (!held) kind = EXCLUSIVE_LOCK_FAILED, code = error;
  } else {
    ExclusiveAccessRecord r;
    // The named form asks who holds the drive without a name and reserves with sub-code 0.
    if (Reservation(Drive, EXCLUSIVE_IS_OWN, CopyName, &r) && r.Answer == 0 &&
        Reservation(Drive, CopyName ? EXCLUSIVE_RESERVE_MODE1 : EXCLUSIVE_RESERVE, true, &r) && r.Answer == 0) {
      held = true;
    } else {
      kind = EXCLUSIVE_REFUSED;
      code = r.Answer;
      if (CopyName && Holder) {
        // Holder must have room for kHolderNameSize bytes; the last one is given up to the
        // terminator.
        std::memcpy(Holder, r.Owner, kHolderNameSize);
        Holder[kHolderNameSize - 1] = '\0';
      }
    }
  }
  if (Kind) *Kind = kind;
  if (Code) *Code = code;
  return held;
}

bool ReleaseReservation(int Drive) {
  ExclusiveAccessRecord r;
  return Reservation(Drive, EXCLUSIVE_RELEASE, true, &r);
}

bool ReserveQueryAllowsRetry() {
  uint8_t record[recorder::kReserveRecordSize] = {};
  const int answer = recorder::KWR4VSDQueryReserveEx(record);
  uint16_t reserved = 0;
  std::memcpy(&reserved, record + recorder::kReservedWordAt, sizeof reserved);
  // Only the low byte of the answer counts, so 0x100 is taken as zero.
  return (answer & 0xFF) == 0 || reserved == 1;
}

// Invalidates, locks, dismounts and unlocks the volume, so that Windows reads the disc afresh.
void DismountForWindows(int Drive) {
  const char path[] = {'\\', '\\', '.', '\\', static_cast<char>('A' + Drive), ':', 0};
  HANDLE volume = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return;
  // The results are ignored: each step is tried even when the one before it failed.
  for (DWORD code : {FSCTL_INVALIDATE_VOLUMES, FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}) {
    DWORD returned = 0;
    DeviceIoControl(volume, code, nullptr, 0, nullptr, 0, &returned, nullptr);
  }
  CloseHandle(volume);
}

void CloseWriteSession(int Drive) {
  RecorderAddress address = 0;
  if (recorder::AddressOfDrive(Drive, &address)) recorder::KWR4VSDCloseWriteSession(address);
}

int ReleaseUnmounted(int Drive, int Type, bool Eject) {
  if (Mounted(Drive)) return ReleaseExclusiveDrive(Drive, Type, nullptr);
  // The tray is unlocked before the eject, since a locked one would keep the disc in. The
  // reservation goes last, so the drive stays held during the cleanup.
  UnlockTray(Drive);
  if (Eject) CCI_UnmountEject(Drive);
  DismountForWindows(Drive);
  CloseWriteSession(Drive);
  return ReleaseExclusiveDrive(Drive, Type, nullptr);
}

}  // namespace

bool AcquireDriveExclusive(int Drive, char* Holder, uint32_t* Kind, uint32_t* Code) {
  return Acquire(Drive, Holder, Kind, Code, true);
}

bool AcquireDriveExclusiveRetrying(int Drive, char* Holder, uint32_t* Kind, uint32_t* Code) {
  // Four attempts with three pauses between them, so about 3 seconds of waiting before it gives
  // up.
  for (int attempt = 0;; ++attempt) {
    if (AcquireDriveExclusive(Drive, Holder, Kind, Code)) return true;
    if (attempt == kExclusiveRetries) return false;
    Sleep(kRetryPauseMs);
  }
}

bool AcquireDriveExclusiveNamed(int Drive, char* Holder, uint32_t* Kind, uint32_t* Code) {
  // Holder stays untouched in this form, even on a refusal; Kind and Code are still filled in.
  return Acquire(Drive, Holder, Kind, Code, false);
}

bool AcquireDriveAndLockTray(int Drive) {
  if (LockTray(Drive) != 0) {
    UnlockTray(Drive);
    return false;
  }
  // Eleven tries with a pause before all but the first, about 10 seconds in total. The tray is
  // unlocked again if none succeeds.
  for (int i = 0; i < kTrayAcquireTries; ++i) {
    if (i >= 1) Sleep(kRetryPauseMs);
    if (AcquireDriveExclusiveNamed(Drive, nullptr, nullptr, nullptr)) return true;
  }
  UnlockTray(Drive);
  return false;
}

bool PrepareDriveForWrite(int Drive, char* Holder) {
  if (!AcquireDriveExclusiveNamed(Drive, Holder, nullptr, nullptr)) {
    if (!ReserveQueryAllowsRetry()) return false;
    bool held = false;
    for (int i = 0; i < kPrepareRetries && !held; ++i) {
      held = AcquireDriveExclusiveNamed(Drive, Holder, nullptr, nullptr);
      if (!held) Sleep(kRetryPauseMs);
    }
    if (!held) return false;
  }
  // With a recognized disc the hold alone is enough: no write session is opened and the tray is
  // not locked.
  if (Mounted(Drive)) return true;
  RecorderAddress address = 0;
  if (recorder::AddressOfDrive(Drive, &address) && (recorder::KWR4VSDStartWriteSession(address) & 0xFF)) {
    // If the tray cannot be locked, the session just opened is closed here and the hold is
    // released below, so a failure leaves neither behind.
    if (LockTray(Drive) == 0) return true;
    recorder::KWR4VSDCloseWriteSession(address);
  }
  ReleaseExclusiveDrive(Drive, kReleasePlain, nullptr);
  return false;
}

int ReleaseExclusiveDrive(int Drive, int Type, int* Ejected) {
  if (Ejected) *Ejected = 0;
  ULONGLONG s1 = 0;
  ULONG s2 = 0, s3 = 0;
  bool status = Status(Drive, &s1, &s2, &s3);
  // The status read above was the first look, so at most 14 more follow, a second apart.
  for (int look = 1; status && (s3 & S3_MOUNTING) && look < kMountingLooks; ++look) {
    Sleep(kMountingPauseMs);
    status = Status(Drive, &s1, &s2, &s3);
  }
  // Without a recognized disc only the reservation is given back: Type is not acted on and Ejected
  // stays 0.
  if (!status || !(s2 & S2_RECOGNIZED)) return ReleaseReservation(Drive) ? 1 : 0;
  int result = 1;
  if (ReservationWindows()) {
    // A failed release is tried once more.
    if (!ReleaseReservation(Drive)) result = ReleaseReservation(Drive) ? 1 : 0;
  } else {
    const int mode = Type == kReleaseAndEject ? kUnlockAndEject : Type == kReleaseAndReenable ? kUnlockAndRenew
                                                                                               : kUnlockOnly;
    // When the unlock fails, the reservation is released instead and the eject or re-enable below
    // is skipped.
    if (UnlockVolume(Drive, mode) != 0) return ReleaseReservation(Drive) ? 1 : 0;
  }
  if (Type == kReleaseAndEject) {
    // Only the reservation route ejects here; on the lock route the request went to UnlockVolume
    // as its mode. Ejected is set whatever the eject returned.
    if (ReservationWindows() && (s1 & S1_MEDIAPRESENT)) EjectMediaAndWait(Drive);
    if (Ejected) *Ejected = 1;
  } else if (Type == kReleaseAndReenable) {
    SuspendDriveEnabled(Drive);
    Sleep(kReenablePauseMs);
    RestoreDriveEnabled(Drive);
  }
  return result;
}

int ReleaseDriveAfterWrite(int Drive) { return ReleaseUnmounted(Drive, kReleasePlain, false); }

// Any type but the plain one ejects an unmounted disc, the re-enabling type included.
int ReleaseUnmountedDrive(int Drive, int Type) { return ReleaseUnmounted(Drive, Type, Type != kReleasePlain); }

}  // namespace disc
