// The file-system bridge: each request-half operation as a locked call of the drive's slot.
#include <fscore/fs_bridge.h>
#include <fscore/operation.h>
#include <fscore/path_record.h>
#include <fscore/status.h>
#include <runtime/time.h>

#include "control/drive.h"
#include "control/locked_slots.h"
#include "control/neighbour_routes.h"

namespace {

// Longest label handed to a formatter; longer ones are cut.
constexpr ULONG LABEL_MAX = 255;

// A null table stays null, so each bridge needs one check after this call. The way back is
// &D->Table, which the code here passes when it calls a bridge with a Drive.
Drive* Of(DRIVE T) { return T ? DriveFromTable(T) : nullptr; }

// The bridge holds the system lock for its duration; some bridges are also called from inside
// the core, where the caller already holds it.
class BridgeScope {
 public:
  // With OnlyWhenNone a thread that already has a system context keeps using it, and the
  // destructor then leaves that context alone. Without it a context is created even inside another
  // scope: DriveIsMediaFull holds one while Remaining opens a second through DriveGetMediaStats.
  explicit BridgeScope(bool OnlyWhenNone = false) {
    if (!OnlyWhenNone || !ThreadActive()) {
      ThreadCreateSystemContext(&context_);
      opened_ = true;
    }
  }
  ~BridgeScope() {
    if (opened_) ThreadDestroySystemContext(&context_);
  }
  BridgeScope(const BridgeScope&) = delete;
  BridgeScope& operator=(const BridgeScope&) = delete;

 private:
  // Filled only when opened_ is set. The thread's context lives in this object, so the scope must
  // stay in place until its destructor runs, which is why copying is deleted.
  SystemContext context_;
  bool opened_ = false;
};

// A path record of the name for one call.
class PathScope {
 public:
  // A null Name gives a null record, just as an overlong name does, so callers test Get() once for
  // both. Declare it after the BridgeScope: destruction runs in reverse, so the record is made and
  // freed while the system lock is held.
  explicit PathScope(const UNICODE_STRING* Name)
      : path_(Name ? CreatePathRecord(Name->Buffer, Name->Length) : nullptr) {}
  ~PathScope() { FreePathRecord(path_); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;
  PathRecord* Get() const { return path_; }

 private:
  PathRecord* path_;
};

// The counted string's length: the text up to its terminator, within its capacity.
VOID SetLengthToText(UNICODE_STRING* S) {
  if (!S || !S->Buffer) return;
  // Capacity counts characters, Length counts bytes. With MaximumLength 16 there is room for 8
  // characters: "ABC" gives Length 6, and a buffer with no terminator gives 16. The result can't
  // exceed MaximumLength, so the cast to USHORT loses nothing.
  ULONG capacity = S->MaximumLength / sizeof(WCHAR);
  ULONG n = 0;
  while (n < capacity && S->Buffer[n]) ++n;
  S->Length = static_cast<USHORT>(n * sizeof(WCHAR));
}

ULONG Capacity(const UNICODE_STRING* S) { return S ? S->MaximumLength / sizeof(WCHAR) : 0; }
WCHAR* BufferOf(UNICODE_STRING* S) { return S ? S->Buffer : nullptr; }

// The record starts zeroed, so if the slot fills in nothing the answer is 0, which
// DriveIsMediaFull and DriveChangeRefusal take as no room left.
ULONGLONG Remaining(Drive* D) {
  MediaStats stats{};
  DriveGetMediaStats(&D->Table, &stats);
  return stats.Remaining;
}

// Asks the drive now instead of reading the stored LastStatus words. The first status word is
// dropped here; DriveChangeRefusal needs it and so queries for itself.
ULONG FreshStatus2(Drive* D, ULONG* Status3 = nullptr) {
  ULONGLONG s1 = 0;
  ULONG s2 = 0, s3 = 0;
  QueryDriveStatus(D, &s1, &s2, &s3);
  if (Status3) *Status3 = s3;
  return s2;
}

}  // namespace

FSCORE_API DRIVE_FILE DriveOpen(DRIVE T, const UNICODE_STRING* Name) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return nullptr;
  PathScope path(Name);
  // A name that yields no record is refused here, before the slot is called, and looks to the
  // caller like a failed open.
  if (!path.Get()) return nullptr;
  return CallLocked<&DriveOperationTable::Open>(d, path.Get());
}

FSCORE_API DRIVE_FILE DriveCreate(DRIVE T, const UNICODE_STRING* Name) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return nullptr;
  PathScope path(Name);
  if (!path.Get()) return nullptr;
  // The new file is stamped with the local Unix time of this call; the caller has no say in it.
  return CallLocked<&DriveOperationTable::Create>(d, path.Get(), TimeLocalUnix());
}

FSCORE_API BOOLEAN DriveCreateDir(DRIVE T, const UNICODE_STRING* Name) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  PathScope path(Name);
  if (!path.Get()) return 0;
  return CallLocked<&DriveOperationTable::CreateDir>(d, path.Get(), TimeLocalUnix());
}

FSCORE_API BOOLEAN DriveInitFind(DRIVE T, BOOLEAN KeepLast, const UNICODE_STRING* Name,
                                 ULONG* CursorLow, ULONG* CursorHigh) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d || !CursorLow || !CursorHigh) return 0;
  PathScope path(Name);
  PathRecord* p = path.Get();
  if (!p) return 0;
  // For "\DIR\*.TXT" the components are DIR and *.TXT: the count goes from 2 to 1, Components[1]
  // becomes the new null end, and NamesFile is cleared because the record now names a directory.
  // "\DIR\" has NamesFile 0 and stays whole; the count test keeps an empty list from being
  // shortened below zero.
  if (!KeepLast && p->NamesFile && p->ComponentCount) {
    p->Components[--p->ComponentCount] = nullptr;
    p->NamesFile = 0;
  }
  return CallLocked<&DriveOperationTable::InitFind>(d, p, CursorLow, CursorHigh);
}

FSCORE_API BOOLEAN DriveFindNext(DRIVE T, ULONG* CursorLow, ULONG* CursorHigh,
                                 UNICODE_STRING* LongName, UNICODE_STRING* ShortName,
                                 ULONG* Attributes, ULONG Reserved, LONG* ModifiedTime,
                                 ULONGLONG* Size) {
  // Joins a context the thread already has, so an enumeration step can also be made from inside
  // the core.
  BridgeScope scope(true);
  Drive* d = Of(T);
  if (!d) return 0;
  BOOLEAN ok = CallLocked<&DriveOperationTable::FindNext>(d, CursorLow, CursorHigh,
                      BufferOf(LongName), Capacity(LongName), BufferOf(ShortName), Attributes,
                      Reserved, ModifiedTime, Size);
  // The slot writes terminated text and knows nothing of counted strings, so the lengths are
  // measured afterwards. When it fails, both lengths keep their old values.
  if (ok) {
    SetLengthToText(LongName);
    SetLengthToText(ShortName);
  }
  return ok;
}

FSCORE_API BOOLEAN DriveGetAttribs(DRIVE T, const UNICODE_STRING* Name, UNICODE_STRING* LongName,
                                   UNICODE_STRING* ShortName, ULONG* Attributes, ULONG Reserved,
                                   LONG* ModifiedTime, ULONGLONG* Size) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  PathScope path(Name);
  if (!path.Get()) return 0;
  BOOLEAN ok = CallLocked<&DriveOperationTable::GetAttribs>(d, path.Get(), BufferOf(LongName),
                      Capacity(LongName), BufferOf(ShortName), Attributes, Reserved,
                      ModifiedTime, Size);
  if (ok) {
    SetLengthToText(LongName);
    SetLengthToText(ShortName);
  }
  return ok;
}

FSCORE_API BOOLEAN DriveSetAttribs(DRIVE T, const UNICODE_STRING* Name, UCHAR Attributes) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  PathScope path(Name);
  if (!path.Get()) return 0;
  return CallLocked<&DriveOperationTable::SetAttribs>(d, path.Get(), ULONG{0}, Attributes);
}

FSCORE_API BOOLEAN DriveExists(DRIVE T, const UNICODE_STRING* Name) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  PathScope path(Name);
  if (!path.Get()) return 0;
  return CallLocked<&DriveOperationTable::Exists>(d, path.Get());
}

FSCORE_API BOOLEAN DriveDelete(DRIVE T, const UNICODE_STRING* Name) {
  BridgeScope scope(true);
  Drive* d = Of(T);
  if (!d) return 0;
  PathScope path(Name);
  if (!path.Get()) return 0;
  return CallLocked<&DriveOperationTable::Delete>(d, path.Get(), ULONG{255});
}

FSCORE_API BOOLEAN DriveDeleteDir(DRIVE T, const UNICODE_STRING* Name) {
  BridgeScope scope(true);
  Drive* d = Of(T);
  if (!d) return 0;
  PathScope path(Name);
  if (!path.Get()) return 0;
  return CallLocked<&DriveOperationTable::DeleteDir>(d, path.Get());
}

FSCORE_API BOOLEAN DriveRename(DRIVE T, const UNICODE_STRING* NewName,
                               const UNICODE_STRING* OldName) {
  BridgeScope scope(true);
  Drive* d = Of(T);
  if (!d) return 0;
  PathScope newPath(NewName);
  PathScope oldPath(OldName);
  // Both names must parse before the slot sees either one, so a bad old name can't lead to a
  // half-described rename.
  if (!newPath.Get() || !oldPath.Get()) return 0;
  return CallLocked<&DriveOperationTable::Rename>(d, newPath.Get(), oldPath.Get());
}

// The high file word is ignored, as the file pointer alone names the file. The offset travels as
// two halves: byte 0x100000200 arrives as OffsetLow 0x200 and OffsetHigh 1.
FSCORE_API BOOLEAN DriveRead(DRIVE T, DRIVE_FILE File, ULONG, ULONG OffsetLow, ULONG OffsetHigh,
                             VOID* Buffer, ULONG Count) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  return CallLocked<&DriveOperationTable::Read>(d, File, OffsetLow, OffsetHigh, Buffer, Count);
}

FSCORE_API BOOLEAN DriveWrite(DRIVE T, DRIVE_FILE File, ULONG, ULONG OffsetLow, ULONG OffsetHigh,
                              const VOID* Buffer, ULONG Count) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  return CallLocked<&DriveOperationTable::Write>(d, File, OffsetLow, OffsetHigh, Buffer, Count,
                ULONG{0});
}

FSCORE_API BOOLEAN DriveSetSize(DRIVE T, DRIVE_FILE File, ULONG, ULONG SizeLow, ULONG SizeHigh) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  return CallLocked<&DriveOperationTable::SetSize>(d, File, SizeLow, SizeHigh);
}

// Close and Commit do nothing while an exclusive holder is in.
FSCORE_API VOID DriveClose(DRIVE T, DRIVE_FILE File, ULONG, LONG Time, ULONG) {
  BridgeScope scope(true);
  Drive* d = Of(T);
  if (!d) return;
  // LockedClose takes the address of a 64-bit time, so the 32-bit value is widened into a local.
  // Anything written back there is lost, whereas DriveCommit passes the caller's own variable on.
  LONGLONG time = Time;
  LockedClose(d, File, &time);
}

FSCORE_API VOID DriveCommit(DRIVE T, DRIVE_FILE File, ULONG, LONGLONG* ModifiedTime) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d || !File) return;
  LockedCommit(d, File, ModifiedTime);
}

FSCORE_API BOOLEAN DriveGetMediaInfo(DRIVE T, ULONG* Value, WCHAR* Label, ULONG LabelSize,
                                     CHAR* FormatName, ULONG FormatNameSize) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  // The slot's answer is not passed on: 1 tells only that there was a drive to ask.
  CallLocked<&DriveOperationTable::GetMediaInfo>(d, Value, Label, LabelSize, FormatName,
                                                 FormatNameSize);
  return 1;
}

FSCORE_API BOOLEAN DriveSetMediaInfo(DRIVE T, const UNICODE_STRING* Label) {
  BridgeScope scope;
  Drive* d = Of(T);
  // An empty label may come with a null buffer and is handed on as an empty string; a null buffer
  // with a nonzero Length is refused before the copy would read it.
  if (!d || !Label || (Label->Length && !Label->Buffer)) return 0;
  // The formatter wants a terminated label; the counted string need not have one.
  WCHAR label[LABEL_MAX + 1];
  // Length is in bytes: 600 bytes are 300 characters and are cut to 255, which leaves the last
  // element of the array for the terminator.
  ULONG n = Label->Length / sizeof(WCHAR);
  if (n > LABEL_MAX) n = LABEL_MAX;
  for (ULONG i = 0; i < n; ++i) label[i] = Label->Buffer[i];
  label[n] = 0;
  return LockedSetMediaInfo(d, label);
}

FSCORE_API BOOLEAN DriveGetMediaStats(DRIVE T, MediaStats* Out) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d || !Out) return 0;
  LockedGetMediaStats(d, Out);
  return 1;
}

FSCORE_API BOOLEAN DriveIsRecognized(DRIVE T) {
  BridgeScope scope;
  Drive* d = Of(T);
  // The && turns the masked word into 0 or 1, so a flag above bit 7 is not lost when the result is
  // narrowed to BOOLEAN.
  return d && (FreshStatus2(d) & S2_RECOGNIZED);
}

FSCORE_API VOID DriveCheckMedium(DRIVE T) {
  BridgeScope scope;
  if (Drive* d = Of(T)) CallLocked<&DriveOperationTable::Utility>(d, UTILITY_CHECK_MEDIUM, ULONG{0}, nullptr);
}

// Reads the status words stored last and does not query the drive, unlike DriveIsRecognized. A
// change not yet stored there is not seen, and both flags must be set.
FSCORE_API BOOLEAN DriveIsWritable(DRIVE T) {
  BridgeScope scope;
  Drive* d = Of(T);
  return d && (d->LastStatus2 & S2_RECOGNIZED) && (d->LastStatus3 & S3_WRITABLE);
}

// Reads and writes go to the device only while it is awake: with no media monitor there is
// nobody to report it asleep.
FSCORE_API BOOLEAN DriveMonitorIdle(DRIVE T) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  // Answers 1 when the monitor reports the device awake or there is no monitor, and 0 only for a
  // sleeping device or a null drive.
  return !d->Monitor || !MediaMonitors.IsAsleep(d->Monitor);
}

FSCORE_API BOOLEAN DriveIsIdle(DRIVE T) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return 0;
  ULONG s3 = 0;
  FreshStatus2(d, &s3);
  // Either flag alone is enough to deny idleness, so a drive with open files but no work under way
  // still answers 0.
  return !(s3 & (S3_BUSY | S3_FILESOPEN));
}

FSCORE_API BOOLEAN DriveIsMediaFull(DRIVE T) {
  BridgeScope scope;
  Drive* d = Of(T);
  // A null drive is not full here, although DriveGetFreeSpace answers 0 for it, so the two can't
  // stand in for each other.
  return d && Remaining(d) == 0;
}

FSCORE_API NTSTATUS DriveChangeRefusal(DRIVE T) {
  BridgeScope scope;
  Drive* d = Of(T);
  if (!d) return STATUS_SUCCESS;
  ULONGLONG s1 = 0;
  ULONG s2 = 0, s3 = 0;
  QueryDriveStatus(d, &s1, &s2, &s3);
  // Write protection is tested first, so a protected medium that is also full reports the
  // protection. The space is asked for only on append-only media; a rewritable one with nothing
  // left still answers STATUS_SUCCESS.
  if ((s1 & S1_WRITEPROTECTED) || (s2 & S2_READONLY)) return STATUS_MEDIA_WRITE_PROTECTED;
  if ((s1 & S1_APPENDONLY) && Remaining(d) == 0) return STATUS_DISK_FULL;
  return STATUS_SUCCESS;
}

FSCORE_API ULONGLONG DriveGetFreeSpace(DRIVE T) {
  BridgeScope scope;
  Drive* d = Of(T);
  return d ? Remaining(d) : 0;
}

FSCORE_API VOID SetDriveEjecting(DRIVE T, BOOLEAN Ejecting) {
  BridgeScope scope;
  if (Drive* d = Of(T)) d->EjectInProgress = Ejecting;
}

FSCORE_API BOOLEAN DriveReserve(DRIVE T, ULONG Mode) {
  BridgeScope scope;
  Drive* d = Of(T);
  return d && d->Table.ReserveDevice(&d->Table, 0, Mode);
}

FSCORE_API VOID DriveRelease(DRIVE T) {
  BridgeScope scope;
  if (Drive* d = Of(T)) d->Table.ReleaseDevice(&d->Table);
}

FSCORE_API BOOLEAN DriveIsReserved(DRIVE T) {
  BridgeScope scope;
  Drive* d = Of(T);
  return d && d->Table.IsDeviceReserved(&d->Table, nullptr);
}

// Only the pointer is kept, so the table must outlive every later use. Until it is set,
// HoldLinkedVolume finds no volume, which lets every dismount pass and turns the purge into a
// no-op.
FSCORE_API VOID SetVolumeBridge(const VolumeBridgeOps* Ops) { VolumeOps = Ops; }

FSCORE_API VOID LinkDriveVolume(DRIVE T, PVOID Volume) {
  BridgeScope scope;
  if (Drive* d = Of(T)) {
    // LinkedVolume and VolumeLinked change together, here and in UnlinkDriveVolume; keep them in
    // step.
    d->LinkedVolume = Volume;
    d->VolumeLinked = Volume != nullptr;
  }
}

FSCORE_API VOID UnlinkDriveVolume(DRIVE T, PVOID Volume) {
  Drive* d = Of(T);
  if (!d || d->LinkedVolume != Volume) return;
  d->LinkedVolume = nullptr;
  d->VolumeLinked = 0;
}

FSCORE_API VOID DriveCloseFcbFile(DRIVE T, PVOID Fcb) {
  if (!T || !Fcb || !VolumeOps) return;
  FcbBridgeInfo info{};
  VolumeOps->DescribeFcb(Fcb, &info);
  // The handle count makes repeated calls harmless: at 0 nothing is closed and the count can't
  // wrap below zero. Directories have no close on this path.
  if (info.KeyHigh == FCB_KEY_DIRECTORY || !info.File || info.HandleCount == 0) return;
  // The record holds NT time in UTC, while DriveClose wants local Unix seconds. NT time
  // 116444736000000000 is Unix 0, which becomes 3600 in a zone one hour ahead of UTC.
  LONG local = TimeUnixUctToLocal(TimeNtToUnix(info.LastWriteTime));
  DriveClose(T, info.File, 0, local, 0);
  VolumeOps->ChangeFcb(Fcb, FCB_DROP_HANDLE);
}

namespace {

// The drive's volume, held until VolumeOps->ReleaseVolume; null when there is none.
PVOID HoldLinkedVolume(Drive* D) {
  // A quick test without the volume lock. The address of the link is passed, not its value, so the
  // callee reads it again under its own lock and may still answer null if the volume went
  // meanwhile.
  if (!D || !VolumeOps || !D->LinkedVolume) return nullptr;
  return VolumeOps->HoldLinkedVolume(&D->LinkedVolume);
}

}  // namespace

BOOLEAN DriveCanDismount(Drive* D) {
  PVOID volume = HoldLinkedVolume(D);
  if (!volume) return 1;
  // Only a mounted volume is asked about open files; in any other condition it does not stand in
  // the way, nor does a drive without a volume. The answer is taken before the hold is released.
  BOOLEAN can = VolumeOps->GetCondition(volume) != VOLUME_MOUNTED || VolumeOps->CanDismountNow(volume);
  VolumeOps->ReleaseVolume(volume);
  return can;
}

namespace {

// Closes what the formatter still holds of one file record and carries out a pending delete.
VOID PurgeFcb(Drive* D, PVOID Volume, PVOID Fcb) {
  const VolumeBridgeOps& ops = *VolumeOps;
  FcbBridgeInfo info{};
  ops.DescribeFcb(Fcb, &info);
  if (!info.File) return;
  bool directory = info.KeyHigh == FCB_KEY_DIRECTORY;
  // DriveCloseFcbFile drops one handle per call, so a record with HandleCount 3 gets three closes.
  // The loop counts on the snapshot in info, which those drops don't change.
  if (!directory)
    for (ULONG n = info.HandleCount; n > 0; --n) DriveCloseFcbFile(&D->Table, Fcb);
  if (!info.DeletePending) return;
  // Reserving may block, and the request half must be able to run meanwhile.
  ops.UnlockFcbTable(Volume);
  BOOLEAN reserved = DriveReserve(&D->Table, 0);
  ops.LockFcbTable(Volume);
  // Without the reservation the file is not deleted and its pending mark stays set. The table lock
  // is back by now, as the caller's walk expects.
  if (!reserved) return;
  BOOLEAN deleted = directory ? DriveDeleteDir(&D->Table, &info.Name)
                              : DriveDelete(&D->Table, &info.Name);
  if (deleted)
    ops.ChangeFcb(Fcb, FCB_CLEAR_DELETE_PENDING);
  else
    DriveRelease(&D->Table);
}

// The purge of a volume the caller holds.
VOID PurgeHeldVolume(Drive* D, PVOID volume) {
  const VolumeBridgeOps& ops = *VolumeOps;
  ULONG condition = ops.GetCondition(volume);
  // A volume already purged or in some other condition is left alone, so a second purge does
  // nothing. One being dismounted is purged only while the drive still counts as mounted.
  if (condition != VOLUME_MOUNTED && !(condition == VOLUME_DISMOUNTING && D->Mounted)) return;

  // MarkPurged must be called outside the system lock, so the preemptive section begins before it.
  // The token has to reach ThreadEndPreemptive, so don't add a return between the two.
  SystemContext* token = ThreadBeginPreemptive();
  ops.MarkPurged(volume);
  ops.FlushVolume(volume);
  // Data still dirty after the first flush is dealt with file by file, through image sections and
  // cache. The second flush below runs in either case, before the formatter's files are closed.
  if (ops.HasDirtyData(volume)) {
    ops.LockFcbTable(volume);
    for (PVOID fcb = ops.NextFcb(volume, nullptr); fcb; fcb = ops.NextFcb(volume, fcb))
      ops.FlushAndPurgeFcb(fcb);
    ops.UnlockFcbTable(volume);
  }
  ops.FlushVolume(volume);
  ops.LockFcbTable(volume);
  for (PVOID fcb = ops.NextFcb(volume, nullptr); fcb; fcb = ops.NextFcb(volume, fcb)) {
    FcbBridgeInfo info{};
    ops.DescribeFcb(fcb, &info);
    // The mark is set after PurgeFcb, so each record is handled once, even when its pending delete
    // could not be carried out.
    if (info.Purged) continue;
    PurgeFcb(D, volume, fcb);
    ops.ChangeFcb(fcb, FCB_MARK_PURGED);
  }
  ops.UnlockFcbTable(volume);
  // During an eject flagged by SetDriveEjecting the dismount is not announced from here.
  if (!D->EjectInProgress) ops.AnnounceDismount(volume);
  ThreadEndPreemptive(token);
}

}  // namespace

VOID PurgeLinkedVolume(Drive* D) {
  // Once purged, the volume may be ended by the close of its last file at any moment: the
  // hold keeps it until the purge is done with it.
  PVOID volume = HoldLinkedVolume(D);
  if (!volume) return;
  PurgeHeldVolume(D, volume);
  VolumeOps->ReleaseVolume(volume);
}
