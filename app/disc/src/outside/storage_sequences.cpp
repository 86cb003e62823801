// The application's sequences over the storage library. Every path out of a sequence closes
// its volume and device (which gives back exclusive access) and restores the drive's enabled
// state in the core.
#include <disc/storage_sequences.h>

#include <disc/app_messages.h>
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <fscore/wire/status_words.h>

#include <cstring>
#include <string>

#include "disc/api_binding.h"
#include "disc/api_session.h"
#include "storage_device.h"

namespace disc {

using storage::Device;
using storage::Volume;

namespace {

// With storage::kBusyRetries at 120, the pauses between tries for exclusive access add up to 60
// seconds, and the disc cycles come on top.
constexpr DWORD kAcquirePauseMs = 500;
constexpr uint32_t kMaxDevices = 26;
// Waited once after the drive is disabled and before the first try for exclusive access in a
// session close.
constexpr DWORD kCloseSettleMs = 1000;
constexpr char kOwnImplementation[] = "*Tovanel";
constexpr char kPredecessorImplementation[] = "*Tarnwick Fennick";
// The length leaves out the terminating zero: "*Tovanel" has 8 characters and a sizeof of 9, so 8
// is given.
constexpr KQ_Identity kOwnIdentifier = {2, sizeof kOwnImplementation - 1, kOwnImplementation};

// UDF revision selectors and the bits of the revision state word.
constexpr uint32_t kRevisionNewerFlag = 0x20;

// Mount and close progress, posted to the progress window while the library reports it running.
constexpr uint32_t kRunning = 1;
// The mount fills the first 80 parts of one shared scale: 50 percent is posted as 50 * 8 / 10 =
// 40. Multiplying before dividing keeps the integer result from being cut too early.
void MountProgress(uint32_t* Status, uint32_t Percent, uint32_t, void* Context) {
  if (Status && *Status == kRunning && Context)
    PostMessageA(static_cast<HWND>(Context), WM_USER_DISC_FORMAT, 0, static_cast<LPARAM>(Percent * 8 / 10));
}
// The close takes over where the mount ends: 0 percent is posted as 80, 50 as 90 and 100 as 100.
void CloseProgress(uint32_t* Status, uint32_t Percent, uint32_t, void* Context) {
  if (Status && *Status == kRunning && Context)
    PostMessageA(static_cast<HWND>(Context), WM_USER_DISC_FORMAT, 0, static_cast<LPARAM>(Percent / 5 + 80));
}

// Sent rather than posted, so it returns only when the window has handled the message.
void CompleteProgress(HWND Window, int Drive) {
  if (Window) SendMessageA(Window, WM_USER_COMPLETEPROGRESS, 0, Drive);
}

// The range is tested first, so a drive number outside the table never indexes DriveEnabledFlags.
bool Flagged(int Drive) { return Drive >= 0 && Drive < kDriveCount && DriveEnabledFlags[Drive].load() == 1; }

// The drive disabled in the core for a storage sequence (when the application had enabled it),
// and enabled again on every way out.
class DriveSuspension {
 public:
  // Disabling and enabling both go by the flag as it stands at that moment; nothing is remembered
  // here, so a flag that changes in between changes what Resume() does.
  explicit DriveSuspension(int Drive) : Drive_(Drive) {
    if (Flagged(Drive_)) DisableDriveDevice(nullptr, Letter());
  }
  ~DriveSuspension() { Resume(); }
  // Lets the core look at the disc once (enable, mount, unmount), then disables it again:
  // what a busy device needs before it can be taken.
  void Cycle() {
    // The drive has to be enabled before the mount, and the disable comes last so that the next
    // try for exclusive access meets a disabled drive again. For a drive that is not flagged, only
    // the mount and the unmount run.
    Resume();
    MountVolumeAndWait(Drive_);
    UnmountVolumeAndWait(Drive_);
    if (Flagged(Drive_)) DisableDriveDevice(nullptr, Letter());
  }
  void Resume() {
    if (Flagged(Drive_)) EnableDriveDevice(nullptr, Letter());
  }

 private:
  char Letter() const { return static_cast<char>('A' + Drive_); }
  int Drive_;
};

// Exclusive access in mode 1, retried while another holds it, the core cycling the disc between
// tries.
int AcquireWithRetries(Device& D, DriveSuspension& S, DWORD FirstPauseMs) {
  // A session close passes 0 because it has already waited kCloseSettleMs; an erase passes 500.
  if (FirstPauseMs) Sleep(FirstPauseMs);
  int code = D.Acquire(KQ_EXCLUSIVE_ACQUIRE);
  // Only KQ_ERROR_HELD is worth another try; success or any other code ends the loop at once.
  // There are at most 121 tries, the first one and 120 repeats.
  for (int retry = 0; code == KQ_ERROR_HELD && retry < storage::kBusyRetries; ++retry) {
    S.Cycle();
    Sleep(kAcquirePauseMs);
    code = D.Acquire(KQ_EXCLUSIVE_ACQUIRE);
  }
  return code;
}

// The two bases let one number tell which step failed: an open error comes back shifted by
// kTrayOpenErrorBase, a tray error by kTrayControlErrorBase, and 0 means done. The device closes
// on return.
int TrayAction(int Drive, uint32_t Action) {
  Device d(Drive);
  if (!d.Found()) return kStorageDeviceNotFound;
  if (const int open = d.Open()) return open + kTrayOpenErrorBase;
  const int tray = d.Tray(Action);
  return tray ? tray + kTrayControlErrorBase : 0;
}

// The words count only when this returns true. The drive goes in as a letter, so 3 becomes 'D';
// the third word and the instance are dropped.
bool DriveStatus2(int Drive, ULONGLONG* S1, ULONG* S2) {
  ULONG s3 = 0, instance = 0;
  return api::MekGetDriveStatus2('A' + Drive, S1, S2, &s3, &instance) != 0;
}

// A code such as -5 becomes 5, so that a close stage can be ORed into it. Left negative, nearly
// all its bits would be set already and the stage would be lost.
uint32_t Negated(int Code) { return static_cast<uint32_t>(-Code); }

// The revision selector of a close: from the job's medium, or from the volume itself.
uint32_t RevisionSelector(int Drive, uint32_t Options) {
  const uint32_t all = CLOSE_OPTION_WRITE_ONCE | CLOSE_OPTION_REWRITABLE | CLOSE_OPTION_BLANK;
  uint32_t selector = 0;
  // This test has to come first: all three bits together mean that the volume is asked, and they
  // would also satisfy the write-once and blank case below.
  if ((Options & all) == all) {
    VolumeFileSystemKind kind{};
    // UDF 2.00 stands when the volume cannot be read, is not of kind 1, or has a revision not
    // listed below, such as 2.01.
    selector = KQ_UDF_200;
    if (GetVolumeFileSystemKind(Drive, &kind) && kind.Kind == 1) {
      // Minor numbers are written in hexadecimal digits, so 2.50 has the minor 0x50. Minor 2 gives
      // UDF 1.02 and any other 1.x gives 1.50.
      if (kind.RevisionMajor == 1) selector = kind.RevisionMinor == 2 ? KQ_UDF_102 : KQ_UDF_150;
      else if (kind.RevisionMajor == 2 && kind.RevisionMinor == 0x50) selector = KQ_UDF_250;
      else if (kind.RevisionMajor == 2 && kind.RevisionMinor == 0x60) selector = KQ_UDF_260;
    }
  } else if ((Options & CLOSE_OPTION_WRITE_ONCE) && (Options & CLOSE_OPTION_BLANK)) {
    selector = KQ_UDF_250;
  } else if (Options & CLOSE_OPTION_REWRITABLE) {
    // Reached with or without the blank bit, so a blank rewritable job also gets 1.02.
    selector = KQ_UDF_102;
  } else if (Options & CLOSE_OPTION_WRITE_ONCE) {
    selector = KQ_UDF_150;
  } else if (Options & CLOSE_OPTION_BLANK) {
    selector = KQ_UDF_200;
  }
  if (Options & CLOSE_OPTION_NEWER_REVISION) selector |= kRevisionNewerFlag;
  // When none of the options is set the selector is still 0, and UDF 1.02 is used.
  return selector ? selector : KQ_UDF_102;
}

bool SetVolumeProperty(Volume& V, uint32_t Property, uint32_t Size, const void* Value) {
  return KQ_Volume_SetProperty(V.Handle(), &Property, Size, Value, nullptr, nullptr, nullptr) == KQ_OK;
}

// The revision of a volume's state word: the last of the bits set wins.
void RevisionOfStateWord(uint32_t Word, VolumeIdentity* Id) {
  struct Row {
    uint32_t Bit, Major, Minor;
  };
  // The rows run from the lowest revision to the highest, so a word with the bits of both 1.02 and
  // 2.50 gives 2.50. With none of these bits the identity keeps the zeros it was cleared to.
  constexpr Row kRows[] = {{KQ_UDF_102, 1, 0x02}, {KQ_UDF_150, 1, 0x50}, {KQ_UDF_250, 2, 0x50}, {KQ_UDF_260, 2, 0x60}};
  for (const Row& r : kRows)
    if (Word & r.Bit) {
      Id->RevisionMajor = r.Major;
      Id->RevisionMinor = r.Minor;
    }
}

}  // namespace

// Tries the device numbers from 1 upwards and compares the first letter of each mount point. The
// first number that does not open ends the search with false, as does a mount point that cannot be
// read.
bool FindStorageDeviceIndex(char Letter, uint32_t* Number) {
  // A machine has at most one device per drive letter.
  for (uint32_t n = 1; n <= kMaxDevices; ++n) {
    KQ_StorageDevice device = nullptr;
    if (KQ_OpenStorageDevice(n, &device, nullptr) != KQ_OK) return false;
    char16_t point[KQ_MOUNT_POINT_SIZE / 2] = {};
    uint32_t returned = 0;
    const auto read = [&] {
      return KQ_StorageDevice_GetDeviceProperty(device, KQ_DEVICE_MOUNT_POINT, KQ_MOUNT_POINT_SIZE, point, &returned,
                                                nullptr, nullptr, nullptr, nullptr);
    };
    int code = read();
    // Only a busy device is asked again, for up to 120 pauses of 500 ms, which is 60 seconds for
    // each device.
    for (int retry = 0; code == KQ_ERROR_BUSY && retry < storage::kBusyRetries; ++retry) {
      Sleep(storage::kBusyPauseMs);
      code = read();
    }
    // Closed before the code is looked at, so none of the returns below leaves the handle open.
    KQ_StorageDevice_Close(device);
    if (code != KQ_OK) return false;
    char first = 0;
    WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(point), 1, &first, 1, nullptr, nullptr);
    // Clearing bit 0x20 makes ASCII letters compare without case: 'd' (0x64) becomes 'D' (0x44).
    // An empty mount point gives a zero character and is passed over.
    if (first && (first & ~0x20) == (Letter & ~0x20)) {
      if (Number) *Number = n;
      return true;
    }
  }
  return false;
}

int LockTray(int Drive) { return TrayAction(Drive, KQ_TRAY_LOCK); }

int UnlockTray(int Drive) { return TrayAction(Drive, KQ_TRAY_UNLOCK); }

// Tells whether the administrators group is enabled in the caller's token, not merely whether the
// account belongs to it: an administrator running without elevation gets false. A failed check
// also counts as false.
bool IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return false;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

// Returns 0 once the medium is erased, even if the eject after it fails. A device that cannot be
// opened or taken and an erase that fails all give kStorageDeviceNotFound.
int EraseViaStorage(int Drive, BOOL Full, HWND Window) {
  int result = kStorageDeviceNotFound;
  {
    // The inner block ends the suspension and closes the device before the drive's enabled state
    // is checked below. The suspension is declared after the device and so ends first.
    Device d(Drive);
    if (!d.Found() || d.Open() != KQ_OK) return kStorageDeviceNotFound;
    DriveSuspension suspended(Drive);
    if (AcquireWithRetries(d, suspended, kAcquirePauseMs) != KQ_OK) return kStorageDeviceNotFound;
    const bool erased = KQ_StorageDevice_EraseMedia(d.Handle(), Full ? 1 : 0, nullptr, nullptr) == KQ_OK;
    CompleteProgress(Window, Drive);
    if (erased) {
      result = 0;
      if (d.Tray(KQ_TRAY_EJECT) != KQ_OK) {
        d.Close();  // the eject below takes the device itself
        EjectViaStorage(Drive);
      }
    }
  }
  BOOL enabled = TRUE;
  // The suspension has already asked for the drive to be enabled; this asks the core for the
  // actual state and enables it once more if it is still off.
  if (Flagged(Drive) && GetDriveEnabled(Drive, &enabled) && !enabled) EnableDriveDevice(nullptr, 'A' + Drive);
  CompleteProgress(Window, Drive);
  return result;
}

// Returns 1 for success and 0 for failure, the reverse of the erase. Administrators go through the
// drive's SCSI commands here; other users are handed to the storage library's tray control.
int EjectViaStorage(int Drive) {
  if (!IsUserAdmin()) return EjectViaStorageAsUser(Drive);
  ULONGLONG s1 = 0;
  ULONG s2 = 0;
  bool suspended = false, mounted;
  uint32_t tray;
  {
    Device d(Drive);
    if (!d.Found() || d.Open() != KQ_OK) return 0;
    mounted = DriveStatus2(Drive, &s1, &s2) && (s2 & S2_RECOGNIZED);
    if (mounted) {
      // The operation's handle is given back without waiting for the flush; a handle of 0 means
      // there is nothing to free.
      const ULONG flush = api::MekStartAsyncOp('A' + Drive, 0, OP_FLUSH, 0, nullptr, nullptr);
      if (flush) api::MekFreeOpHandle(flush);
      UnmountVolumeAndWait(Drive);
      SuspendDriveEnabled(Drive);
      suspended = true;
    }
    // Read while the device is open, because the choice between load and eject is made after it
    // has closed.
    tray = d.TrayState();
    // Nobody else may hold the drive: probe, and give it back at once.
    mounted = DriveStatus2(Drive, &s1, &s2) && (s2 & S2_RECOGNIZED);
    if (!mounted) {
      if (d.Acquire(KQ_EXCLUSIVE_PROBE) != KQ_OK) {
        d.Close();
        RestoreDriveEnabled(Drive);
        return 0;
      }
      d.Release();
    }
  }
  // The block above has closed the device by now, so it is not held by this function when
  // exclusive access is requested below.
  RestoreDriveEnabled(Drive);
  int result = 1;
  // Without a medium, or without a status, the tray is left alone and the result stays 1.
  if (DriveStatus2(Drive, &s1, &s2) && (s1 & S1_MEDIAPRESENT)) {
    uint32_t kind = 0, code = 0;
    if (!AcquireDriveExclusiveNamed(Drive, nullptr, &kind, &code)) {
      result = 0;
    } else {
      // An open tray is loaded, any other is ejected; a tray state that could not be read counts
      // as closed and so leads to an eject. Exclusive access is released whether or not the
      // command succeeds.
      const uint32_t status = tray == KQ_TRAY_OPEN ? ScsiLoadMedium(Drive) : ScsiEjectMedium(Drive);
      if (status) result = 0;
      int ejected = 0;
      ReleaseExclusiveDrive(Drive, 0, &ejected);
    }
  }
  if (suspended) RestoreDriveEnabled(Drive);
  return result;
}

int EjectViaStorageAsUser(int Drive) {
  Device d(Drive);
  if (!d.Found() || d.Open() != KQ_OK) return 0;
  ULONGLONG s1 = 0;
  ULONG s2 = 0;
  if (DriveStatus2(Drive, &s1, &s2) && (s2 & S2_RECOGNIZED)) {
    const ULONG flush = api::MekStartAsyncOp('A' + Drive, 0, OP_FLUSH, 0, nullptr, nullptr);
    if (flush) api::MekFreeOpHandle(flush);
    UnmountVolumeAndWait(Drive);
  }
  SuspendDriveEnabled(Drive);
  const uint32_t tray = d.TrayState();
  int result = 0;
  if (d.Acquire(KQ_EXCLUSIVE_ACQUIRE) == KQ_OK) {
    // The comparison turns the library's code into this function's result: KQ_OK becomes 1,
    // anything else 0.
    result = d.Tray(tray == KQ_TRAY_OPEN ? KQ_TRAY_LOAD : KQ_TRAY_EJECT) == KQ_OK;
    d.Release();
  }
  // Closed by hand because the destructor would run only after the drive had been restored.
  d.Close();
  RestoreDriveEnabled(Drive);
  return result;
}

// Mounts the volume for writing, stamps revision and implementation on it, and closes the session.
// The result is 0 or the negated library code, with a stage bit telling which preparing step
// failed; a failure of the close itself carries no stage.
uint32_t CloseSessionViaStorage(const CloseSessionJob* Job) {
  if (!Job) return kStorageDeviceNotFound;
  const int drive = Job->Drive;
  uint32_t result = 0;
  {
    Device d(drive);
    if (!d.Found()) return kStorageDeviceNotFound;
    if (const int code = d.Open()) return Negated(code) | kCloseStageOpenDevice;
    DriveSuspension suspended(drive);
    Sleep(kCloseSettleMs);
    // Needs the device open, so each path calls it before returning. The tray's own code is
    // ignored and does not replace the result.
    const auto ejectWhenAsked = [&] {
      if (Job->EjectAfter) d.Tray(KQ_TRAY_EJECT);
    };
    if (const int code = AcquireWithRetries(d, suspended, 0)) {
      ejectWhenAsked();
      return Negated(code) | kCloseStageExclusive;
    }
    Volume v;
    if (const int code = v.Open(d)) {
      d.Release();
      ejectWhenAsked();
      return Negated(code) | kCloseStageOpenVolume;
    }
    if (const int code = v.Mount(KQ_MOUNT_WRITE, MountProgress, Job->ProgressWindow)) {
      // Left to the destructors, the volume would close only after the eject; by hand it goes
      // first, then the exclusive access, then the disc.
      v.Close();
      d.Release();
      ejectWhenAsked();
      return Negated(code) | kCloseStageMount;
    }
    const uint32_t selector = RevisionSelector(drive, Job->Options);
    // Both properties have to be in place before the session is closed. The helper gives only true
    // or false, so a failure of either is reported as KQ_ERROR_DEVICE.
    if (!SetVolumeProperty(v, KQ_VOLUME_UDF_REVISION, sizeof selector, &selector) ||
        !SetVolumeProperty(v, KQ_VOLUME_IMPLEMENTATION, sizeof kOwnIdentifier, &kOwnIdentifier)) {
      v.Close();
      d.Release();
      ejectWhenAsked();
      return Negated(KQ_ERROR_DEVICE) | kCloseStageProperties;
    }
    const int closed = KQ_Volume_CloseSession(v.Handle(), CloseProgress, Job->ProgressWindow,
                                              Job->Finalise ? KQ_CLOSE_AND_FINALISE : KQ_CLOSE_SESSION);
    v.Close();
    CompleteProgress(Job->Window, drive);
    result = closed ? Negated(closed) : 0;
    ejectWhenAsked();
  }
  // The window is told a second time, now that the device is closed and the drive enabled again.
  CompleteProgress(Job->Window, drive);
  return result;
}

// Identifies a volume on a purely rewritable medium by mounting it for reading and comparing its
// implementation identifier. Match is set only for an own or predecessor volume whose state word
// lacks the UDF 2.00 bit.
void IdentifyRewritableVolume(int Drive, VolumeIdentity* Id) {
  if (!Id) return;
  std::memset(Id, 0, sizeof *Id);
  CciMediaInfo media{};
  if (CCI_GetMediaInfo(Drive, &media)) {
    Id->Status = VOLUME_STORAGE_FAILED;
    return;
  }
  if ((media.Flags & CCI_MEDIA_WRITE_ONCE) || !(media.Flags & CCI_MEDIA_REWRITABLE)) {
    Id->Status = VOLUME_WRONG_MEDIUM;
    return;
  }
  ULONGLONG s1 = 0;
  ULONG s2 = 0;
  // Set ahead of the steps below, so that each early return among them reports a storage failure
  // without setting it again.
  Id->Status = VOLUME_STORAGE_FAILED;
  if (!DriveStatus2(Drive, &s1, &s2)) return;
  Device d(Drive);
  // Declared after the device, so that it is destroyed first and the volume closes before its
  // device.
  Volume v;
  std::string implementation;
  // The chain stops at the first step that fails. Open, Mount and Word give 0 for success, while
  // Found and Implementation give true, hence the negations.
  if (!d.Found() || d.Open() || v.Open(d) || v.Mount(KQ_MOUNT_READ, nullptr, nullptr) ||
      !v.Implementation(&implementation))
    return;
  if (implementation != kOwnImplementation && implementation != kPredecessorImplementation) {
    Id->Status = VOLUME_FOREIGN;
    return;
  }
  uint32_t word = 0;
  if (v.Word(KQ_VOLUME_REVISION_STATE, &word)) return;
  Id->Status = VOLUME_IDENTIFIED;
  if (word & KQ_UDF_200) return;  // a UDF 2.00 volume is reported as nothing to identify
  Id->Match = Id->MatchAgain = 1;
  RevisionOfStateWord(word, Id);
}

// Works through the drive's status and the medium first, and opens the device only for a volume
// that the core reports as read-only. A Status left at 0 means there is nothing to report.
void IdentifyWriteOnceVolume(int Drive, VolumeIdentity* Id) {
  if (!Id) return;
  std::memset(Id, 0, sizeof *Id);
  ULONGLONG s1 = 0;
  ULONG s2 = 0;
  if (!DriveStatus2(Drive, &s1, &s2) || !(s2 & S2_RECOGNIZED)) {
    Id->Status = VOLUME_FOREIGN;
    return;
  }
  CciMediaInfo media{};
  if (CCI_GetMediaInfo(Drive, &media)) {
    Id->Status = VOLUME_STORAGE_FAILED;
    return;
  }
  if (!(media.Flags & CCI_MEDIA_WRITE_ONCE) || (media.Flags & CCI_MEDIA_REWRITABLE)) {
    Id->Status = VOLUME_WRONG_MEDIUM;
    return;
  }
  const bool sessionOpen = s1 & S1_SESSIONOPEN;
  if (sessionOpen && !(s2 & S2_READONLY)) {
    Id->Status = VOLUME_SESSION_OPEN;
    return;
  }
  // A writable volume with its session closed has nothing to report.
  if (!(s2 & S2_READONLY)) return;
  Device d(Drive);
  Volume v;
  uint32_t state = 0;
  std::string implementation;
  if (!d.Found() || d.Open() || v.Open(d) || v.Mount(KQ_MOUNT_READ, nullptr, nullptr) ||
      v.Word(KQ_VOLUME_STATE, &state)) {
    Id->Status = VOLUME_STORAGE_FAILED;
    return;
  }
  if (!(state & KQ_VOLUME_CLOSED)) {
    Id->Status = VOLUME_STATE_MISSING;
    return;
  }
  if (!v.Implementation(&implementation)) {
    Id->Status = VOLUME_STORAGE_FAILED;
    return;
  }
  const bool own = implementation == kOwnImplementation;
  // With the session still open only the own identifier is accepted, and a predecessor's volume is
  // foreign; with it closed either of the two will do.
  const bool known = own || implementation == kPredecessorImplementation;
  if (sessionOpen) {
    VolumeFileSystemKind kind{};
    if (!own) Id->Status = VOLUME_FOREIGN;
    else if (GetVolumeFileSystemKind(Drive, &kind) && kind.RevisionMajor == 1) {
      Id->Match = Id->MatchAgain = 1;
      Id->RevisionMajor = 1;
      Id->RevisionMinor = kind.RevisionMinor;
    }
  } else if (!known) {
    Id->Status = VOLUME_FOREIGN;
  }
}

}  // namespace disc
