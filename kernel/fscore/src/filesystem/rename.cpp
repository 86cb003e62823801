// Rename and move: the formatter renames the path, and the Fcb takes the new name. A target
// that exists is replaced only when asked and only when nobody has it open.
#include "filesystem/fs_request.h"

namespace {

constexpr ULONG MAX_RENAME_NAME_BYTES = 509;

[[noreturn]] VOID Fail(IrpContext* C, NTSTATUS S) { FS_RAISE(C, S, FS_FILE_INFORMATION); }

// The new full name: the target's own when the I/O manager opened the target directory, the
// given one when it starts at the root, else the given name beside the old one.
UNICODE_STRING NewFullName(IrpContext* C, PIO_STACK_LOCATION Stack, const Fcb* F, const FILE_RENAME_INFORMATION* R,
                           ULONG Length, PWSTR* Owned) {
  *Owned = nullptr;
  if (PFILE_OBJECT target = Stack->Parameters.SetFile.FileObject) return target->FileName;
  if (Length < offsetof(FILE_RENAME_INFORMATION, FileName) ||
      R->FileNameLength > Length - offsetof(FILE_RENAME_INFORMATION, FileName))
    Fail(C, STATUS_INVALID_PARAMETER);
  if (R->FileNameLength > MAX_RENAME_NAME_BYTES || R->FileNameLength < sizeof(WCHAR))
    Fail(C, STATUS_OBJECT_NAME_INVALID);
  UNICODE_STRING given{static_cast<USHORT>(R->FileNameLength), static_cast<USHORT>(R->FileNameLength),
                       const_cast<PWSTR>(R->FileName)};
  if (given.Buffer[0] == u'\\') return given;
  USHORT prefix = F->FinalNameOffset;  // the old name's directory, with its backslash
  USHORT total = static_cast<USHORT>(prefix + given.Length);
  *Owned = static_cast<PWSTR>(FsRtlAllocatePoolWithTag(PagedPool, total, TAG_NAME_BUFFER));
  RtlCopyMemory(*Owned, F->FullName.Buffer, prefix);
  RtlCopyMemory(reinterpret_cast<PUCHAR>(*Owned) + prefix, given.Buffer, given.Length);
  return UNICODE_STRING{total, total, *Owned};
}

// Clears the way for a replacing rename; FALSE when the target must stay.
BOOLEAN RemoveTarget(IrpContext* C, Vcb* V, const UNICODE_STRING& Target) {
  DRIVE drive = V->Drive;
  if (!DriveExists(drive, &Target) || DriveDelete(drive, &Target)) return TRUE;
  // The formatter keeps it: the core may still hold it for a delayed close. A probe open finds
  // its Fcb; the probe's own handle is given back whatever happens.
  DRIVE_FILE probe = DriveOpen(drive, &Target);
  if (!probe) return FALSE;
  Fcb* target = LookupFcbTable(C, V, FileKey{reinterpret_cast<ULONG_PTR>(probe), 0, 0});
  DriveClose(drive, probe, 0, 0, 0);
  // A target somebody has open is not taken away from them.
  if (!target || target->FcbCleanup) return FALSE;
  IO_STATUS_BLOCK iosb{};
  CcFlushCache(&target->Nonpaged->SegmentObject, nullptr, 0, &iosb);
  if (!NT_SUCCESS(iosb.Status)) return FALSE;
  while (target->HandleCount) DriveCloseFcbFile(drive, target);
  // With its handles given back the Fcb no longer stands for the file, whether or not the delete
  // succeeds: the formatter may hand the same handle to the next file made.
  target->FcbState |= FCB_STATE_REMOVED;
  RemoveFromFcbTable(V, target);
  CcPurgeCacheSection(&target->Nonpaged->SegmentObject, nullptr, 0, FALSE);
  return DriveDelete(drive, &Target);
}

VOID TakeNewName(IrpContext* C, Fcb* F, const UNICODE_STRING& Name) {
  PWSTR buffer = F->FullName.Buffer;
  if (F->FullName.MaximumLength < Name.Length) {
    buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, Name.Length, TAG_FULL_NAME));
    if (!buffer) Fail(C, STATUS_INSUFFICIENT_RESOURCES);
    if (F->FullName.Buffer) ExFreePool(F->FullName.Buffer);
    F->FullName.MaximumLength = Name.Length;
  }
  RtlMoveMemory(buffer, Name.Buffer, Name.Length);
  F->FullName.Buffer = buffer;
  F->FullName.Length = Name.Length;
  F->FinalNameOffset = FinalNameOffsetOf(buffer, Name.Length);
}

}  // namespace

VOID SetRenameInformation(IrpContext* C, PIRP Irp, Fcb* F, const FILE_RENAME_INFORMATION* R, ULONG Length) {
  Vcb* v = F->Vcb;
  if (F == v->RootIndexFcb || F == v->VolumeDasdFcb) Fail(C, STATUS_INVALID_PARAMETER);
  if (v->VcbState & VCB_STATE_READ_ONLY) Fail(C, STATUS_MEDIA_WRITE_PROTECTED);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PWSTR owned;
  UNICODE_STRING name = NewFullName(C, sp, F, R, Length, &owned);
  try {
    if (!IsValidFullName(name)) Fail(C, STATUS_OBJECT_NAME_INVALID);
    BOOLEAN directory = (F->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory) {
      // The Fcbs below a directory carry its old name; the closes still queued let them go.
      FspClose(v);
      if (!ListIsEmpty(&F->ChildList) || !ListIsEmpty(&F->IndirectChildren)) Fail(C, STATUS_ACCESS_DENIED);
    }
    DRIVE drive = v->Drive;
    BOOLEAN replace = sp->Parameters.SetFile.ReplaceIfExists;
    if (replace) {
      if (!DriveReserve(drive, 0)) Fail(C, STATUS_ACCESS_DENIED);
      if (!RemoveTarget(C, v, name)) {
        DriveRelease(drive);
        Fail(C, STATUS_ACCESS_DENIED);
      }
    }
    if (!DriveReserve(drive, 0)) Fail(C, STATUS_ACCESS_DENIED);
    if (!DriveRename(drive, &name, &F->FullName)) {
      if (DriveExists(drive, &name)) Fail(C, STATUS_OBJECT_NAME_COLLISION);
      DriveRelease(drive);
      Fail(C, STATUS_OBJECT_NAME_INVALID);
    }
    UNICODE_STRING oldName = F->FullName;
    FsRtlNotifyFullReportChange(v->NotifySync, &v->DirNotifyList, &oldName, F->FinalNameOffset, nullptr, nullptr,
                                directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME,
                                FILE_ACTION_RENAMED_OLD_NAME, nullptr);
    TakeNewName(C, F, name);
    FsRtlNotifyFullReportChange(v->NotifySync, &v->DirNotifyList, &F->FullName, F->FinalNameOffset, nullptr,
                                nullptr, directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME,
                                FILE_ACTION_RENAMED_NEW_NAME, nullptr);
  } catch (...) {
    if (owned) ExFreePool(owned);
    throw;
  }
  if (owned) ExFreePool(owned);
}
