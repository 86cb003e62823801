/*
 * Answers questions about a drive from one status read and runs the operations that change it:
 * enable, disable, mount, unmount, eject and format. Nearly all callers pass a drive index from 0,
 * which is checked and turned into a letter before it reaches the API. Operations are started,
 * polled until finished or timed out, and then freed; only the format is left running for its
 * caller to follow. DriveEnabledFlags remembers which drives are meant to be enabled, so that a
 * suspend can be undone by a restore.
 */
#include "disc/drive_status.h"

#include <cstring>

#include <fscore/wire/file_system_info.h>
#include <fscore/wire/operation_records.h>
#include <fscore/wire/status_words.h>

#include "disc/api_binding.h"
#include "disc/api_session.h"

namespace disc {

// Indexed by drive, so kDriveCount must not exceed 26. A suspend leaves the flag at 1, and that is
// how the later restore knows the drive was enabled.
std::atomic<BYTE> DriveEnabledFlags[26];

namespace {

constexpr ULONG kEnableFlags = 1;
// Eject, even past the eject block.
constexpr ULONG kEjectFlags = OPFLAG_UNMOUNT_EJECT | OPFLAG_UNMOUNT_IGNOREBLOCK;
constexpr ULONG kFormatBackgroundFlags = 0x4003;
constexpr ULONG kFormatQuickBlankFlags = 0x1003;
constexpr ULONG kFormatQuickFlags = 0x1001;
constexpr ULONG kFormatRewritableFlags = 3;
constexpr ULONG kFormatPlainFlags = 1;

// Guards the letter as well as the index into DriveEnabledFlags, so it has to come before either
// is used.
bool IsDrive(int Drive) { return Drive >= 0 && Drive < kDriveCount; }
int LetterOf(int Drive) { return 'A' + Drive; }

struct Status {
  ULONGLONG Status1 = 0;
  ULONG Status2 = 0;
  ULONG Status3 = 0;
  ULONG MediaInstance = 0;
};

bool ReadStatusOfLetter(int Letter, Status* S) {
  return api::MekGetDriveStatus2(Letter, &S->Status1, &S->Status2, &S->Status3, &S->MediaInstance) != 0;
}

bool ReadStatus(int Drive, Status* S) { return IsDrive(Drive) && ReadStatusOfLetter(LetterOf(Drive), S); }

// Whether every bit of Bits is set in the drive's Status1; no when the status cannot be read.
bool Status1Has(int Drive, ULONGLONG Bits) {
  Status s;
  // The whole mask is compared, since IsMountRainierDrive asks for two bits and one alone must not
  // do.
  return ReadStatus(Drive, &s) && (s.Status1 & Bits) == Bits;
}

// Polls a started operation until it finishes, for at most kOperationWaitLimitMs; its result,
// or RESULT_FAILURE when its status cannot be read or it does not finish in time.
template <typename ReadState>
ULONG AwaitOperation(ReadState Read) {
  const DWORD started = GetTickCount();
  for (;;) {
    OperationStatus status;
    // Cleared before each poll, so nothing from the previous answer is left over.
    std::memset(&status, 0, sizeof status);
    if (!Read(&status)) return RESULT_FAILURE;
    if (status.State == OPSTATE_FINISHED) return status.Result;
    // The unsigned difference stays right when the tick count wraps to 0. The state is read before
    // the time is checked, so an operation that has just finished still counts.
    if (GetTickCount() - started >= kOperationWaitLimitMs) return RESULT_FAILURE;
    Sleep(kOperationPollMs);
  }
}

// Runs OP_ENABLE or OP_DISABLE unless the drive is as asked already.
int SetDriveEnabled(int Letter, bool Enable) {
  Status s;
  if (!ReadStatusOfLetter(Letter, &s)) return 0;
  const bool enabled = s.Status1 & S1_ENABLED;
  // Nothing is started when the state already fits. The answer is then the state itself: 1 for
  // enabled, 0 for disabled.
  if (enabled == Enable) return enabled ? 1 : 0;
  const ULONGLONG id = api::ZEVOperationStart(Letter, s.MediaInstance, Enable ? OP_ENABLE : OP_DISABLE,
                                              kEnableFlags, nullptr, nullptr, 0, nullptr);
  if (!id) return 0;
  // Waited for (bounded): a restore right after a suspend must find the drive disabled, or it
  // starts nothing and the disable, run later, leaves the drive disabled for good.
  AwaitOperation([id](OperationStatus* S) { return api::ZEVOperationStatus(id, S) != 0; });
  return api::ZEVOperationFree(id);
}

bool RunAndWait(int Drive, ULONG Type) {
  if (!IsDrive(Drive)) return false;
  const ULONGLONG id = api::ZEVOperationStart(LetterOf(Drive), 0, Type, 0, nullptr, nullptr, 0, nullptr);
  if (!id) return false;
  const ULONG result = AwaitOperation([id](OperationStatus* S) { return api::ZEVOperationStatus(id, S) != 0; });
  // Freed after a failure or timeout too; the result was taken before, as the id is no longer
  // valid afterwards.
  api::ZEVOperationFree(id);
  return result == RESULT_SUCCESS;
}

}  // namespace

int IsDriveMounted(int Drive, int* Rewritable, int* Blank) {
  // Both answers are set before the status is read, so they are 0 for an unmounted or unreadable
  // drive.
  if (Rewritable) *Rewritable = 0;
  if (Blank) *Blank = 0;
  Status s;
  if (!ReadStatus(Drive, &s) || !(s.Status2 & S2_RECOGNIZED)) return 0;
  if (Rewritable) *Rewritable = (s.Status1 & S1_OPTICAL_REWRITABLE) ? 1 : 0;
  if (Blank) *Blank = (s.Status1 & S1_BLANK) ? 1 : 0;
  return 1;
}

// The return value says whether the status was read. IsDriveEnabled gives a plain no both for a
// disabled and for an unreadable drive.
bool GetDriveEnabled(int Drive, int* Enabled) {
  Status s;
  const bool read = ReadStatus(Drive, &s);
  if (Enabled) *Enabled = read && (s.Status1 & S1_ENABLED) ? 1 : 0;
  return read;
}

bool IsDriveEnabled(int Drive) { return Status1Has(Drive, S1_ENABLED); }
bool IsWritableDrive(int Drive) { return Status1Has(Drive, S1_WRITABLE_DRIVE); }
bool IsMediaPresent(int Drive) { return Status1Has(Drive, S1_MEDIAPRESENT); }

bool GetMediaPresent(int Drive, int* Present) {
  Status s;
  // *Present is left untouched when the status cannot be read.
  if (!ReadStatus(Drive, &s)) return false;
  if (Present) *Present = (s.Status1 & S1_MEDIAPRESENT) ? 1 : 0;
  return true;
}

BYTE GetDriveState(int Drive, bool* Succeeded) {
  Status s;
  const bool read = ReadStatus(Drive, &s);
  if (Succeeded) *Succeeded = read;
  // 1 only for a blank disc that is present. A written disc, an empty drive and a failed read all
  // give 0, and only Succeeded sets the last apart.
  return read && (s.Status1 & S1_MEDIAPRESENT) && (s.Status1 & S1_BLANK) ? 1 : 0;
}

bool IsMountRainierDrive(int Drive) { return Status1Has(Drive, S1_MOUNT_RAINER_DEVICE | S1_HARDWARE_DEFECT_MAPPING); }

bool IsMediaReadOnly(int Drive) {
  Status s;
  return ReadStatus(Drive, &s) && (s.Status2 & S2_READONLY);
}

bool IsWriteOnceMedia(int Drive) { return Status1Has(Drive, S1_OPTICAL_WRITEONCE); }
bool IsCDMedia(int Drive) { return Status1Has(Drive, S1_OPTICAL_CD); }

bool IsDriveNotFormatting(int Drive) {
  Status s;
  // A drive whose status cannot be read counts as not formatting.
  return !(ReadStatus(Drive, &s) && (s.Status3 & S3_FORMATTING));
}

// One bit for each drive, A: being bit 0, so a lone D: gives 8. The device's capabilities must not
// say read-only, and its current status must say writable.
ULONG GetCapableDriveMask() {
  ULONG mask = 0;
  for (int drive = 0; drive < kDriveCount; ++drive) {
    ULONG caps = 0;
    if (api::MekGetDriveCaps(LetterOf(drive), &caps) && !(caps & CAPS_READONLY) && IsWritableDrive(drive))
      mask |= 1u << drive;
  }
  return mask;
}

bool GetMediaVolumeName(int Drive, LPSTR Buffer, DWORD Size) {
  return GetMediaInfoA(Drive, Buffer, Size, nullptr, nullptr) != kNoMediaRecord;
}

// Takes a letter, not an index as the functions around it do; the same holds for
// DisableDriveDevice.
int EnableDriveDevice(PVOID, int Letter) { return SetDriveEnabled(Letter, true); }
int DisableDriveDevice(PVOID, int Letter) { return SetDriveEnabled(Letter, false); }

// Changes the drive and also records that it is meant to be enabled. RestoreDriveEnabled and
// SuspendDriveEnabled leave the record alone.
void EnableDriveAccess(int Drive) {
  if (!IsDrive(Drive)) return;
  EnableDriveDevice(nullptr, LetterOf(Drive));
  DriveEnabledFlags[Drive] = 1;
}

void DisableDriveAccess(int Drive) {
  if (!IsDrive(Drive)) return;
  DisableDriveDevice(nullptr, LetterOf(Drive));
  DriveEnabledFlags[Drive] = 0;
}

void RestoreDriveEnabled(int Drive) {
  // Does nothing for a drive that was disabled through DisableDriveAccess, so a suspend and
  // restore cannot turn it on.
  if (IsDrive(Drive) && DriveEnabledFlags[Drive] == 1) EnableDriveDevice(nullptr, LetterOf(Drive));
}

void SuspendDriveEnabled(int Drive) {
  if (IsDrive(Drive) && DriveEnabledFlags[Drive] == 1) DisableDriveDevice(nullptr, LetterOf(Drive));
}

void RefreshEnabledDriveFlags() {
  // Must not run between a suspend and its restore: the suspended drive would be recorded as
  // disabled, and the restore would then skip it.
  for (int drive = 0; drive < kDriveCount; ++drive) DriveEnabledFlags[drive] = IsDriveEnabled(drive) ? 1 : 0;
}

bool MountVolumeAndWait(int Drive) { return RunAndWait(Drive, OP_MOUNT); }
bool UnmountVolumeAndWait(int Drive) { return RunAndWait(Drive, OP_UNMOUNT); }

bool EjectMediaAndWait(int Drive) {
  if (!IsDrive(Drive)) return false;
  const ULONG handle = api::MekStartAsyncOp(LetterOf(Drive), 0, OP_UNMOUNT, kEjectFlags, nullptr, nullptr);
  if (!handle) return false;
  // This handle comes from MekStartAsyncOp, so it is polled and freed with the Mek calls, not with
  // the ZEV ones used elsewhere.
  const ULONG result = AwaitOperation([handle](OperationStatus* S) { return api::MekGetOpStatus(handle, S) != 0; });
  api::MekFreeOpHandle(handle);
  return result == RESULT_SUCCESS;
}

void ClearDriveMountBlock(int Drive) {
  if (IsDrive(Drive)) api::MekClearDisableMountMask(LetterOf(Drive));
}

// The order of the tests matters: for a rewritable disc of kind 2 or 3 with both options set,
// background wins over quick and gives 0x4003. Quick alone gives 0x1003 on a blank disc and 0x1001
// on a written one. Kind 1, or a disc that is not rewritable, ends at the plain flags.
ULONG FormatOperationFlags(const FormatRequest& Request, bool Blank) {
  const bool quickKind = Request.FormatKind == 2 || Request.FormatKind == 3;
  const bool rewritable = Request.MediaClass & kFormatClassRewritable;
  if (quickKind && rewritable && (Request.Options & kFormatOptionBackground)) return kFormatBackgroundFlags;
  if (quickKind && rewritable && (Request.Options & kFormatOptionQuick))
    return Blank ? kFormatQuickBlankFlags : kFormatQuickFlags;
  return rewritable && Request.FormatKind != 1 ? kFormatRewritableFlags : kFormatPlainFlags;
}

int StartFormatOperation(FormatRequest* Request) {
  if (!Request || !IsDrive(Request->Drive)) return -1;
  const bool blank = GetDriveState(Request->Drive, nullptr) != 0;
  char label[kFormatLabelSize];
  std::memcpy(label, Request->Label, sizeof label);
  // A label that fills the whole field loses its last character to the terminator.
  label[sizeof label - 1] = '\0';
  // The format is run as a mount that carries a file system name and a label. It is not waited
  // for; OperationId is what the caller gets to follow it.
  const ULONGLONG id = api::ZEVOperationStart(LetterOf(Request->Drive), 0, OP_MOUNT,
                                              FormatOperationFlags(*Request, blank), kFormatName, label, 0, nullptr);
  Request->OperationId = static_cast<ULONG>(id);
  return id ? 0 : -1;
}

bool GetVolumeFileSystemKind(int Drive, VolumeFileSystemKind* Out) {
  if (!Out || !IsDrive(Drive)) return false;
  FileSystemInformation info;
  std::memset(&info, 0, sizeof info);
  if (!api::MekGetTVLFileSystemInformation(LetterOf(Drive), &info)) return false;
  // Four bytes take in the terminator, so a longer name that merely begins with UDF does not
  // match. The six bytes for BLANK work the same way.
  if (std::memcmp(info.TypeName, "UDF", 4) == 0) {
    Out->Kind = kKindUdf;
    Out->RevisionMajor = info.RevisionMajor;
    Out->RevisionMinor = info.RevisionMinor;
    // A sparing table counts as in use only when at least one of its entries is taken.
    Out->SparingInUse = (info.Flags & FSINFO_SPARING_TABLE) && info.SparingEntriesUsed != 0 ? 1 : 0;
    Out->GenericIdentifier = (info.Flags & FSINFO_GENERIC_OWN) ? 1 : 0;
  } else {
    Out->Kind = std::memcmp(info.TypeName, "BLANK", 6) == 0 ? kKindBlank : kKindOther;
    Out->RevisionMajor = Out->RevisionMinor = Out->SparingInUse = 0;
  }
  return true;
}

}  // namespace disc
