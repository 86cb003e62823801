// What is in a drive and what the core is asked to do to it: predicates over the drive's status
// words, the enable, disable, mount, unmount, format and eject operations, the per-drive record
// of the drives the application enabled, and the file-system kind of a mounted volume. Drives
// are indexes 0..25 (A: to Z:); an index outside that range is a drive with no answer. Every
// predicate reads the core afresh; a status that cannot be read answers no.
#pragma once
#include <windows.h>

#include <atomic>

namespace disc {

// Waits for an operation the application started pause this long between status requests and
// give up after kOperationWaitLimitMs (the operation is left to the core then).
constexpr DWORD kOperationPollMs = 100;
constexpr DWORD kOperationWaitLimitMs = 120000;

// 1 where the application itself enabled the drive through the core.
extern std::atomic<BYTE> DriveEnabledFlags[26];

int IsDriveMounted(int Drive, int* Rewritable, int* Blank);
bool GetDriveEnabled(int Drive, int* Enabled);
bool IsDriveEnabled(int Drive);
bool IsWritableDrive(int Drive);
bool IsMediaPresent(int Drive);
bool GetMediaPresent(int Drive, int* Present);
// 1 for a blank disc in the drive, else 0; *Succeeded tells whether the status was read.
BYTE GetDriveState(int Drive, bool* Succeeded);
bool IsMountRainierDrive(int Drive);
bool IsMediaReadOnly(int Drive);
bool IsWriteOnceMedia(int Drive);
bool IsCDMedia(int Drive);
bool IsDriveNotFormatting(int Drive);
// Bit i for each drive i that writes and is not read-only.
ULONG GetCapableDriveMask();
bool GetMediaVolumeName(int Drive, LPSTR Buffer, DWORD Size);

// Context is unused; Letter 'A'..'Z'. The result of freeing the started operation, which is
// waited for first (at most kOperationWaitLimitMs), or the drive's ENABLED bit when it already
// is as asked (nothing is started then).
int EnableDriveDevice(PVOID Context, int Letter);
int DisableDriveDevice(PVOID Context, int Letter);
void EnableDriveAccess(int Drive);
void DisableDriveAccess(int Drive);
void RestoreDriveEnabled(int Drive);
void SuspendDriveEnabled(int Drive);
void RefreshEnabledDriveFlags();
bool MountVolumeAndWait(int Drive);
bool UnmountVolumeAndWait(int Drive);
inline bool MountDriveVolume(int Drive) { return MountVolumeAndWait(Drive); }
inline bool DismountDriveVolume(int Drive) { return UnmountVolumeAndWait(Drive); }
// Ejects, ignoring the eject block.
bool EjectMediaAndWait(int Drive);
void ClearDriveMountBlock(int Drive);

// The part of a format job that StartFormatOperation reads and writes.
constexpr size_t kFormatLabelSize = 268;
struct FormatRequest {
  int Drive;
  int FormatKind;  // 1, 2 or 3
  ULONG Options;   // kFormatOption...
  char Label[kFormatLabelSize];
  ULONG MediaClass;  // kFormatClassRewritable is read
  ULONG OperationId;  // the low 32 bits of the operation's id
};
constexpr ULONG kFormatOptionQuick = 0x10;
constexpr ULONG kFormatOptionBackground = 0x40;
constexpr ULONG kFormatClassRewritable = 0x20;
constexpr char kFormatName[] = "UDF";
// The operation flags StartFormatOperation chooses (format bit 0x1 with the kind of format).
ULONG FormatOperationFlags(const FormatRequest& Request, bool Blank);
// Queues the format (a mount with a format name); 0, or -1 when it could not be started.
int StartFormatOperation(FormatRequest* Request);

// The file system of a mounted volume.
struct VolumeFileSystemKind {
  ULONG Kind;  // kKindUdf, kKindBlank or kKindOther
  ULONG RevisionMajor;
  ULONG RevisionMinor;
  ULONG SparingInUse;
  ULONG GenericIdentifier;  // left as the caller set it for kinds other than UDF
};
constexpr ULONG kKindUdf = 1;
constexpr ULONG kKindBlank = 2;
constexpr ULONG kKindOther = 3;
bool GetVolumeFileSystemKind(int Drive, VolumeFileSystemKind* Out);

}  // namespace disc
