// Create: opens the volume, the root, or a file or directory by its full path, and creates
// new ones. The path is never walked here: the drive answers for the whole path, and the Fcb
// is keyed by the handle the formatter returns.
#include <runtime/time.h>

#include "control/drive.h"
#include "filesystem/fs_request.h"
#include "control/operation_record.h"

namespace {

// The create parameter packs two values: the disposition in its top byte and the option bits in
// the lower 24. FsCreate splits them, so 0x05000040 gives disposition 5 (FILE_OVERWRITE_IF) and
// options 0x40 (FILE_NON_DIRECTORY_FILE).
constexpr ULONG DISPOSITION_SHIFT = 24;
constexpr ULONG CREATE_OPTION_BITS = 0x00FFFFFF;
// FILE_ATTRIBUTE_NORMAL (0x80) lies outside this mask, so a caller that passes just that bit
// counts as having given no attributes.
constexpr ULONG ATTRIBUTES_GIVEN_MASK = 0x7F;
// Access bits no open of this file system grants, and those a read-only file refuses.
constexpr ACCESS_MASK ILLEGAL_ACCESS = 0xFEE0FE00;
// Adds 0x46 to the mask above: FILE_WRITE_DATA (0x2), FILE_APPEND_DATA (0x4) and FILE_DELETE_CHILD
// (0x40). DELETE and FILE_WRITE_ATTRIBUTES are in neither mask, so a read-only file can still be
// opened for those.
constexpr ACCESS_MASK ILLEGAL_ON_READ_ONLY = 0xFEE0FE46;

// Unpacked once by FsCreate and passed on as const. The objects behind its pointers do change: the
// steps rewrite the file object's name and flags and the IRP's status information.
struct CreateRequest {
  PIRP Irp;
  PIO_STACK_LOCATION Stack;
  PFILE_OBJECT File;
  ULONG Options;
  ULONG Disposition;
  ULONG Attributes;
  USHORT ShareAccess;
  ACCESS_MASK DesiredAccess;
  BOOLEAN CaseSensitive;
};

// What a create holds while it runs; released whatever the outcome.
struct CreateState {
  Vcb* V = nullptr;
  BOOLEAN VcbHeld = FALSE;
  Fcb* Current = nullptr;  // its FcbResource is held
  // A handle got from the formatter by this create and not yet counted in an Fcb. FinishCreate
  // either adds it to the Fcb's HandleCount or closes it.
  DRIVE_FILE OpenedHandle = nullptr;
  BOOLEAN HandleAdded = FALSE;
  // Set once the medium has taken the new entry. It lets the caller's attributes be applied and
  // has FinishCreate report the addition.
  BOOLEAN Created = FALSE;
  ULONG ChangeFilter = 0;
  USHORT SavedNameLength = 0;
  // The name was shortened to its parent directory, and SavedNameLength holds the length to put
  // back.
  BOOLEAN NameCut = FALSE;
  // The buffer NormalizeFileNames built, if any. It passes to the Ccb in CompleteFcbOpen; while it
  // is still here, a failing create must free it.
  PWSTR OwnedName = nullptr;
  PWSTR OriginalName = nullptr;
  USHORT OriginalLength = 0;
  USHORT OriginalMaximum = 0;
  Ccb* NewCcb = nullptr;
  PWSTR LongBuffer = nullptr;
  PWSTR ShortBuffer = nullptr;
  FindRecord* Find = nullptr;
};

// Leaves by the exception FsCreate catches, so what CreateState records is released by
// FinishCreate. Anything it does not record, such as a drive reservation, has to be given back
// before this call.
[[noreturn]] VOID Fail(IrpContext* C, NTSTATUS S) { FS_RAISE(C, S, FS_FILE_CREATE); }

// Asked only for names the drive already has. With FILE_ATTRIBUTE_READONLY set, a desired access
// of 0x2 meets the second mask and is refused, while 0x1 passes both.
BOOLEAN CheckCreateAccess(ULONG Attributes, ACCESS_MASK Desired) {
  if (Desired & ILLEGAL_ACCESS) return FALSE;
  if ((Attributes & FILE_ATTRIBUTE_READONLY) && (Desired & ILLEGAL_ON_READ_ONLY)) return FALSE;
  return TRUE;
}

// Run at the end of a user file open, because the answer depends on the oplock and the mount state
// as they stand after it.
VOID SetFastIoState(Fcb* F) {
  LockFcb(F);
  // Writes that grow a file go the IRP way (the formatter must hear of the new size), so the
  // fast paths always ask the core first.
  BOOLEAN mounted = F->Vcb->VcbCondition == VCB_MOUNTED;
  F->Header.IsFastIoPossible = mounted && FsRtlOplockIsFastIoPossible(&F->Oplock)
                                   ? FastIoIsQuestionable
                                   : FastIoIsNotPossible;
  UnlockFcb(F);
}

// Finishes an open on S.Current, whose resource the caller holds. The checks that can refuse it
// come first, and share access, file object and counts change only after them, so a refusal here
// has none of these to undo.
VOID CompleteFcbOpen(IrpContext* C, const CreateRequest& R, CreateState& S, TYPE_OF_OPEN Kind,
                     ULONG CcbFlags) {
  Vcb* v = S.V;
  Fcb* f = S.Current;
  BOOLEAN locking = FALSE;
  // A volume open that does not share reading is taken as a request to lock the volume. The purge
  // may block, hence the test for waiting before it. FspClose then finishes the closes still
  // queued for this volume, whose references would otherwise stay.
  if (Kind == UserVolumeOpen && !(R.ShareAccess & FILE_SHARE_READ)) {
    if (CountUnsharedDeleteOpens(v)) Fail(C, STATUS_SHARING_VIOLATION);
    if (!CanWait(C)) Fail(C, STATUS_CANT_WAIT);
    NTSTATUS s = PurgeVolume(C, v, FALSE);
    if (!NT_SUCCESS(s)) Fail(C, s);
    FspClose(v);
    locking = TRUE;
  }
  // FcbCleanup counts the handles not yet cleaned up. At zero there is no other opener whose
  // oplock or sharing could conflict.
  if (f->FcbCleanup) {
    if (Kind == UserFileOpen) {
      C->TeardownFcb = &S.Current;
      NTSTATUS s = FsRtlCheckOplock(&f->Oplock, R.Irp, C, OplockComplete, PrePostIrp);
      // The oplock package has kept the request until a break is answered. This pass ends by
      // exception, and FinishCreate treats it as unsuccessful and undoes its work.
      if (s == STATUS_PENDING) Fail(C, STATUS_PENDING);
      C->TeardownFcb = nullptr;
    }
    // The FALSE makes this a check only. The share counts are updated further down, once the Ccb
    // exists, so a failure to create it leaves them as they were.
    NTSTATUS s = IoCheckShareAccess(R.DesiredAccess, R.ShareAccess, R.File, &f->ShareAccess, FALSE);
    if (!NT_SUCCESS(s)) Fail(C, s);
  }
  Ccb* ccb = CreateCcb(C, f, CcbFlags);
  // The first handle starts the share record afresh; later ones are added to it.
  if (f->FcbCleanup)
    IoUpdateShareAccess(R.File, &f->ShareAccess);
  else
    IoSetShareAccess(R.DesiredAccess, R.ShareAccess, R.File, &f->ShareAccess);
  // The name buffer changes owner here. Clearing S.OwnedName keeps FinishCreate from freeing what
  // the Ccb now holds.
  ccb->OwnedName = S.OwnedName;
  S.OwnedName = nullptr;
  S.NewCcb = ccb;
  SetFileObject(C, R.File, Kind, f, ccb);
  if (Kind == UserFileOpen)
    R.File->Flags |= (R.Options & FILE_NO_INTERMEDIATE_BUFFERING) ? FO_NO_INTERMEDIATE_BUFFERING
                                                                  : FO_CACHE_SUPPORTED;
  else if (Kind == UserVolumeOpen)
    R.File->Flags |= FO_NO_INTERMEDIATE_BUFFERING;
  // Four counts go up by one under the Vcb lock, for file and volume alike. FsCleanup takes back
  // the two cleanup counts and CloseFcb the references, so between cleanup and close an Fcb can
  // have no handles and still be referenced.
  LockVcb(v);
  ++f->FcbCleanup;
  ++v->VcbCleanup;
  const BOOLEAN firstHandle = v->VcbCleanup == 1;
  ++f->FcbReference;
  ++f->FcbUserReference;
  ++v->VcbReference;
  ++v->VcbUserReference;
  if (locking) {
    // The lock belongs to this file object: FsCleanup compares it with VolumeLockFileObject and
    // unlocks the volume when that handle goes.
    v->VcbState |= VCB_STATE_LOCKED;
    v->VolumeLockFileObject = R.File;
  }
  UnlockVcb(v);
  // The counterpart of FsCleanup, which makes the same call with TRUE when the last handle goes.
  // The count was read under the lock, so of several opens only the one that raised it from 0 to 1
  // gets here.
  if (firstHandle && v->Drive) {
    // Changes may come through it: the rewind waits out its quiet time again.
    SystemLockScope scope;
    RewindFollowsFlush(DriveFromTable(v->Drive), FALSE);
  }
  if (Kind == UserFileOpen) SetFastIoState(f);
  // Provisional for opens by name: OpenByName saved its own result beforehand and puts it back at
  // its end.
  R.Irp->IoStatus.Information = FILE_OPENED;
}

// Takes back exactly the counts CompleteFcbOpen raised. Share access, file object and Ccb are left
// to the caller, and HandleCount needs nothing because FinishCreate has not raised it yet.
VOID UndoOpenCounts(Vcb* V, Fcb* F) {
  LockVcb(V);
  --F->FcbCleanup;
  --V->VcbCleanup;
  --F->FcbReference;
  --F->FcbUserReference;
  --V->VcbReference;
  --V->VcbUserReference;
  UnlockVcb(V);
}

// Gets or creates the Fcb of Key under Parent, and returns it with its resource held.
Fcb* HoldFcbOfKey(IrpContext* C, Vcb* V, Fcb* Parent, FileKey Key, const FindRecord* Find, BOOLEAN Directory) {
  // The caller holds Parent's resource, and holds it again on return or when an exception leaves
  // the loop. Each pass finds or makes an Fcb, locks it, and accepts it only if it is still in the
  // table.
  for (;;) {
    LockVcb(V);
    BOOLEAN existed = TRUE;
    Fcb* f = nullptr;
    try {
      f = CreateFcb(C, Key, Directory ? NODE_INDEX_FCB : NODE_DATA_FCB, &existed);
      if (!existed) {
        if (Directory) {
          f->FindHandle = Find->Handle;
          InitializeDirectoryFcb(C, f, Parent, Find);
        } else {
          InitializeFileFcb(C, f, Parent, Find);
        }
      }
    } catch (...) {
      // An Fcb made here that could not be initialised is in no table and linked to nothing.
      if (f && !existed) DeleteFcb(C, f);
      UnlockVcb(V);
      throw;
    }
    // Waiting under the Vcb lock could deadlock, so the first try does not wait. If it fails, the
    // extra reference keeps the Fcb alive while the lock is dropped, and Parent is released so
    // that the child is taken before the parent. The reference is given back under the Vcb lock
    // once both resources are held.
    if (!ExAcquireResourceExclusiveLite(&f->Nonpaged->FcbResource, FALSE)) {
      ++f->FcbReference;
      UnlockVcb(V);
      ExReleaseResourceLite(&Parent->Nonpaged->FcbResource);
      ExAcquireResourceExclusiveLite(&f->Nonpaged->FcbResource, TRUE);
      ExAcquireResourceExclusiveLite(&Parent->Nonpaged->FcbResource, TRUE);
      LockVcb(V);
      --f->FcbReference;
    }
    UnlockVcb(V);
    if (f->FcbState & FCB_STATE_IN_FCB_TABLE) return f;
    // Its holder deleted its file meanwhile and took it out of the table: the key may already
    // name another file, which gets an Fcb of its own.
    BOOLEAN removed;
    // With the temporary reference gone, this may have been the last interest in the Fcb. When
    // removed comes back TRUE its resource went with it, so it is released only in the other case,
    // as in CloseFcb.
    TeardownStructures(C, f, &removed);
    if (!removed) ExReleaseResourceLite(&f->Nonpaged->FcbResource);
  }
}

// Gets or creates the Fcb of the find record's key under the root, and completes the open.
VOID OpenFoundFcb(IrpContext* C, const CreateRequest& R, CreateState& S, BOOLEAN Directory) {
  Fcb* parent = S.Current;
  // KeyHigh is 0 for a file and FCB_KEY_DIRECTORY for a directory, which keeps a file handle and a
  // find cursor of equal value from meeting in one Fcb.
  FileKey key{S.Find->Handle, S.Find->KeyHigh, S.Find->HandleHigh};
  Fcb* f = HoldFcbOfKey(C, S.V, parent, key, S.Find, Directory);
  // S.Current changes only after the new Fcb is held. If HoldFcbOfKey raises, it still names the
  // parent, whose resource FinishCreate then releases.
  S.Current = f;
  ExReleaseResourceLite(&parent->Nonpaged->FcbResource);
  CompleteFcbOpen(C, R, S, Directory ? UserDirectoryOpen : UserFileOpen,
                  R.CaseSensitive ? 0 : CCB_FLAG_IGNORE_CASE);
}

NTSTATUS OverwriteFile(IrpContext*, const CreateRequest& R, Fcb* F, ULONG FoundAttributes) {
  LARGE_INTEGER zero{};
  // A file cannot shrink under a section someone has mapped. Asking first means this refusal comes
  // before the medium, the cache or the sizes are touched.
  if (!MmCanFileBeTruncated(&F->Nonpaged->SegmentObject, &zero)) return STATUS_USER_MAPPED_FILE;
  // The medium's size follows the file's, which an overwrite makes empty; the medium goes first
  // so that a refusal leaves the file as it was everywhere.
  if (!DriveSetSize(F->Vcb->Drive, reinterpret_cast<DRIVE_FILE>(F->Key.Handle), 0, 0, 0))
    return STATUS_DISK_FULL;
  CcPurgeCacheSection(&F->Nonpaged->SegmentObject, nullptr, 0, FALSE);
  // Paging I/O relies on these sizes, so they change with its resource held exclusively.
  ExAcquireResourceExclusiveLite(F->Header.PagingIoResource, TRUE);
  F->Header.FileSize.QuadPart = 0;
  F->Header.ValidDataLength.QuadPart = 0;
  if (R.File->PrivateCacheMap) {
    CC_FILE_SIZES sizes{F->Header.AllocationSize, F->Header.FileSize, F->Header.ValidDataLength};
    CcSetFileSizes(R.File, &sizes);
  }
  ExReleaseResourceLite(F->Header.PagingIoResource);
  // Supersede drops the file's former attributes and overwrite keeps them. For a hidden file
  // (0x02) and no attributes given, supersede yields 0x20 and overwrite 0x22, before the mask
  // below.
  ULONG attributes = R.Disposition == FILE_SUPERSEDE
                         ? (R.Attributes | FILE_ATTRIBUTE_ARCHIVE)
                         : (R.Attributes | FoundAttributes | FILE_ATTRIBUTE_ARCHIVE);
  F->FileAttributes = (attributes & FCB_ATTRIBUTE_BITS) & ~FILE_ATTRIBUTE_DIRECTORY;
  DriveSetAttribs(F->Vcb->Drive, &R.File->FileName, static_cast<UCHAR>(F->FileAttributes));
  FsRtlNotifyFullReportChange(F->Vcb->NotifySync, &F->Vcb->DirNotifyList, &F->FullName,
                              F->FinalNameOffset, nullptr, nullptr,
                              FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                  FILE_NOTIFY_CHANGE_LAST_WRITE,
                              FILE_ACTION_MODIFIED, nullptr);
  return STATUS_SUCCESS;
}

// A create of what the drive does not have: a directory or a file, made on the medium.
VOID CreateOnMedium(IrpContext* C, const CreateRequest& R, CreateState& S, BOOLEAN* Directory) {
  *Directory = (R.Options & FILE_DIRECTORY_FILE) &&
               (R.Disposition == FILE_CREATE || R.Disposition == FILE_OPEN_IF);
  DRIVE drive = S.V->Drive;
  if (S.V->VcbState & VCB_STATE_READ_ONLY) Fail(C, STATUS_MEDIA_WRITE_PROTECTED);
  // CreateState does not record this reservation, so both failure paths below release it
  // themselves. After a success it is kept for the changes that follow.
  if (!DriveReserve(drive, 0)) Fail(C, STATUS_ACCESS_DENIED);
  UNICODE_STRING* name = &R.File->FileName;
  if (*Directory) {
    if (!DriveCreateDir(drive, name)) {
      NTSTATUS s = DriveIsMediaFull(drive) ? STATUS_DISK_FULL : STATUS_OBJECT_PATH_NOT_FOUND;
      DriveRelease(drive);
      Fail(C, s);
    }
    // The lookup that missed used the same two strings, so they are emptied before the new
    // directory is read back for its names and time.
    S.Find->LongName->Length = S.Find->ShortName->Length = 0;
    LONG modified = 0;
    ULONGLONG size = 0;
    DriveGetAttribs(drive, name, S.Find->LongName, S.Find->ShortName, &S.Find->Attributes, 0,
                    &modified, &size);
    S.Find->Attributes |= FILE_ATTRIBUTE_DIRECTORY;
    S.Find->CreationTime = S.Find->ModificationTime = modified;
    S.ChangeFilter = FILE_NOTIFY_CHANGE_DIR_NAME;
  } else {
    DRIVE_FILE handle = DriveCreate(drive, name);
    if (!handle) {
      NTSTATUS s = DriveIsMediaFull(drive) ? STATUS_DISK_FULL : STATUS_OBJECT_PATH_NOT_FOUND;
      DriveRelease(drive);
      Fail(C, s);
    }
    // Recorded at once, so that a later failure closes it. It also tells OpenByName that the file
    // needs no second open.
    S.OpenedHandle = handle;
    S.Find->Attributes = 0;
    S.Find->CreationTime = S.Find->ModificationTime = TimeLocalUnix();
    S.Find->Size = 0;
    S.ChangeFilter = FILE_NOTIFY_CHANGE_FILE_NAME;
  }
  S.Created = TRUE;
  R.Irp->IoStatus.Information = FILE_CREATED;
}

// Whether the folder a missing name lies in is missing too (or is a file): programs tell "no such
// folder" from "no such file" by the answer. S's name buffers serve as scratch.
BOOLEAN FolderOnTheWayMissing(DRIVE Drive, const UNICODE_STRING& Name, CreateState& S) {
  // The offset is in bytes. For "\A\B" the final name starts at 6, and leaving out the separator
  // gives a folder of 4 bytes, "\A". A name directly in the root has offset 2, and the root is not
  // looked up.
  const USHORT offset = FinalNameOffsetOf(Name.Buffer, Name.Length);
  if (offset <= sizeof(WCHAR)) return FALSE;  // in the root
  const USHORT bytes = static_cast<USHORT>(offset - sizeof(WCHAR));
  // Borrows the front of the caller's buffer: nothing is copied, and the length alone ends the
  // name.
  UNICODE_STRING folder{bytes, bytes, Name.Buffer};
  ULONG attributes = 0;
  LONG modified = 0;
  ULONGLONG size = 0;
  BOOLEAN found = DriveGetAttribs(Drive, &folder, S.Find->LongName, S.Find->ShortName, &attributes, 0, &modified, &size);
  return !found || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Looks the name up once, then lets the disposition decide between creating, opening and refusing.
// Both kinds end in OpenFoundFcb with a key made from the drive's handle. On entry S.Current is
// the root Fcb with its resource held.
VOID OpenByName(IrpContext* C, const CreateRequest& R, CreateState& S) {
  DRIVE drive = S.V->Drive;
  S.LongBuffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (LONG_NAME_CHARS + 1) * sizeof(WCHAR), TAG_NAME_BUFFER));
  S.ShortBuffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (SHORT_NAME_CHARS + 1) * sizeof(WCHAR), TAG_NAME_BUFFER));
  // One block holds the record and, right behind it, the two strings its name pointers refer to,
  // so freeing S.Find frees all three. The character buffers are separate allocations.
  S.Find = static_cast<FindRecord*>(ExAllocatePoolWithTag(PagedPool, sizeof(FindRecord) + 2 * sizeof(UNICODE_STRING), TAG_FIND_RECORD));
  // Tested only after all three are stored in S, so that FinishCreate frees whichever succeeded.
  if (!S.LongBuffer || !S.ShortBuffer || !S.Find) Fail(C, STATUS_INSUFFICIENT_RESOURCES);
  RtlZeroMemory(S.Find, sizeof(FindRecord) + 2 * sizeof(UNICODE_STRING));
  auto* strings = reinterpret_cast<UNICODE_STRING*>(S.Find + 1);
  strings[0] = UNICODE_STRING{0, (LONG_NAME_CHARS + 1) * sizeof(WCHAR), S.LongBuffer};
  strings[1] = UNICODE_STRING{0, (SHORT_NAME_CHARS + 1) * sizeof(WCHAR), S.ShortBuffer};
  S.Find->LongName = &strings[0];
  S.Find->ShortName = &strings[1];

  UNICODE_STRING* name = &R.File->FileName;
  ULONG attributes = 0;
  LONG modified = 0;
  ULONGLONG size = 0;
  BOOLEAN found = DriveGetAttribs(drive, name, S.Find->LongName, S.Find->ShortName, &attributes,
                                  0, &modified, &size);
  BOOLEAN directory;
  BOOLEAN overwrite = FALSE;
  if (!found) {
    switch (R.Disposition) {
      case FILE_SUPERSEDE:
      case FILE_CREATE:
      case FILE_OPEN_IF:
      case FILE_OVERWRITE_IF:
        CreateOnMedium(C, R, S, &directory);
        break;
      case FILE_OPEN:
      case FILE_OVERWRITE:
        R.Irp->IoStatus.Information = FILE_DOES_NOT_EXIST;
        // A caller that asked for a directory gets the path status without a second lookup; for
        // others the parent folder decides.
        Fail(C, (R.Options & FILE_DIRECTORY_FILE) || FolderOnTheWayMissing(drive, *name, S)
                    ? STATUS_OBJECT_PATH_NOT_FOUND
                    : STATUS_OBJECT_NAME_NOT_FOUND);
      default:
        Fail(C, STATUS_ACCESS_DENIED);
    }
  } else {
    // What the caller demands wins over what was found. A mismatch is not settled here but refused
    // further down, with the status that fits the kind.
    if (R.Options & FILE_DIRECTORY_FILE)
      directory = TRUE;
    else if (R.Options & FILE_NON_DIRECTORY_FILE)
      directory = FALSE;
    else
      directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!CheckCreateAccess(attributes, R.DesiredAccess)) Fail(C, STATUS_ACCESS_DENIED);
    switch (R.Disposition) {
      case FILE_SUPERSEDE:
        overwrite = TRUE;
        R.Irp->IoStatus.Information = FILE_SUPERSEDED;
        break;
      case FILE_OPEN:
      case FILE_OPEN_IF:
        R.Irp->IoStatus.Information = FILE_OPENED;
        break;
      case FILE_CREATE:
        R.Irp->IoStatus.Information = FILE_EXISTS;
        Fail(C, STATUS_OBJECT_NAME_COLLISION);
      case FILE_OVERWRITE:
      case FILE_OVERWRITE_IF:
        overwrite = TRUE;
        R.Irp->IoStatus.Information = FILE_OVERWRITTEN;
        break;
      default:
        Fail(C, STATUS_ACCESS_DENIED);
    }
    S.Find->Attributes = attributes;
    S.Find->CreationTime = S.Find->ModificationTime = modified;
    S.Find->Size = size;
  }
  // Saved because CompleteFcbOpen overwrites it with FILE_OPENED. A new file would otherwise
  // report FILE_OPENED (1) instead of FILE_CREATED (2).
  ULONG_PTR information = R.Irp->IoStatus.Information;
  BOOLEAN attributesGiven = (R.Attributes & ATTRIBUTES_GIVEN_MASK) != 0;

  if (directory) {
    if (overwrite) {
      R.Irp->IoStatus.Information = 0;
      Fail(C, found && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? STATUS_NOT_A_DIRECTORY
                                                                 : STATUS_ACCESS_DENIED);
    }
    if (found && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) Fail(C, STATUS_NOT_A_DIRECTORY);
    ULONG low = 0, high = 0;
    if (!DriveInitFind(drive, TRUE, name, &low, &high)) {
      R.Irp->IoStatus.Information = 0;
      Fail(C, STATUS_OBJECT_PATH_NOT_FOUND);
    }
    // The find handle is the formatter's cursor: both words identify the directory.
    S.Find->Handle = low;
    S.Find->HandleHigh = high;
    S.Find->KeyHigh = FCB_KEY_DIRECTORY;
    S.Find->Attributes |= FILE_ATTRIBUTE_DIRECTORY;
    OpenFoundFcb(C, R, S, TRUE);
    // Attributes given with the open of an existing directory are ignored; they apply to a new one
    // only.
    if (attributesGiven && S.Created) {
      S.Current->FileAttributes |= R.Attributes & FCB_ATTRIBUTE_BITS;
      DriveSetAttribs(drive, name, static_cast<UCHAR>(S.Current->FileAttributes));
    }
  } else {
    if (found && (attributes & FILE_ATTRIBUTE_DIRECTORY)) Fail(C, STATUS_FILE_IS_A_DIRECTORY);
    // CheckCreateAccess looks at the desired access alone, so an overwrite asking for 0x1 gets
    // past it. Emptying a read-only file has to be refused separately.
    if (overwrite && (attributes & FILE_ATTRIBUTE_READONLY)) {
      R.Irp->IoStatus.Information = 0;
      Fail(C, STATUS_ACCESS_DENIED);
    }
    if (overwrite && (S.V->VcbState & VCB_STATE_READ_ONLY)) Fail(C, STATUS_MEDIA_WRITE_PROTECTED);
    // A file made by CreateOnMedium already has its handle from DriveCreate.
    if (!S.OpenedHandle) {
      S.OpenedHandle = DriveOpen(drive, name);
      if (!S.OpenedHandle) {
        R.Irp->IoStatus.Information = 0;
        Fail(C, (R.Options & FILE_NON_DIRECTORY_FILE) ? STATUS_FILE_IS_A_DIRECTORY
                                                       : STATUS_OBJECT_NAME_NOT_FOUND);
      }
    }
    S.Find->Handle = reinterpret_cast<ULONG_PTR>(S.OpenedHandle);
    S.Find->KeyHigh = 0;
    // From here on the open is counted and attached to the file object, so a later failure has to
    // be unwound by hand, as after OverwriteFile below.
    OpenFoundFcb(C, R, S, FALSE);
    Fcb* f = S.Current;
    if (R.File->WriteAccess) R.File->Flags |= FO_WRITE_THROUGH;
    if (attributesGiven && (S.Created || overwrite)) {
      f->FileAttributes |= R.Attributes & (FCB_ATTRIBUTE_BITS & ~FILE_ATTRIBUTE_DIRECTORY);
      DriveSetAttribs(drive, name, static_cast<UCHAR>(f->FileAttributes));
    }
    if (overwrite) {
      NTSTATUS s = OverwriteFile(C, R, f, attributes);
      if (!NT_SUCCESS(s)) {
        // Undoes CompleteFcbOpen: counts, share access, file object, Ccb. The Fcb stays in
        // S.Current with its resource held, and FinishCreate releases that and closes the handle.
        UndoOpenCounts(S.V, f);
        IoRemoveShareAccess(R.File, &f->ShareAccess);
        SetFileObject(C, R.File, UnopenedFileObject, nullptr, nullptr);
        // The name built for the open goes back to the request, which restores the caller's.
        S.OwnedName = S.NewCcb->OwnedName;
        S.NewCcb->OwnedName = nullptr;
        DeleteCcb(C, S.NewCcb);
        S.NewCcb = nullptr;
        Fail(C, s);
      }
    }
  }
  // Only marks the handle. FsCleanup turns the mark into a pending delete, carried out when the
  // file's last handle is cleaned up.
  if (S.NewCcb && (R.Options & FILE_DELETE_ON_CLOSE)) S.NewCcb->Flags |= CCB_FLAG_DELETE_ON_CLOSE;
  // Set only when the caller asked for it, unlike FO_WRITE_THROUGH above, which writable files get
  // regardless. This flag makes FsCleanup flush the drive before the close returns.
  if (S.NewCcb && (R.Options & FILE_WRITE_THROUGH) && R.File->WriteAccess) S.NewCcb->Flags |= CCB_FLAG_WRITE_THROUGH;
  R.Irp->IoStatus.Information = information;
}

// Volume and root opens complete on Fcbs the volume always has.
VOID OpenExistingFcb(IrpContext* C, const CreateRequest& R, CreateState& S, TYPE_OF_OPEN Kind,
                     BOOLEAN IgnoreCase) {
  CompleteFcbOpen(C, R, S, Kind, IgnoreCase ? CCB_FLAG_IGNORE_CASE : 0);
}

// Refuses what it can before taking a lock, then builds the full name, then takes the volume's
// resource and after it an Fcb's. S is updated only once a resource is held, so an exception in
// between leaves nothing wrongly marked for release.
VOID RunCreate(IrpContext* C, const CreateRequest& R, CreateState& S) {
  PFILE_OBJECT file = R.File;
  Vcb* v = C->Vcb;
  if ((R.Stack->Flags & SL_OPEN_PAGING_FILE) || (R.Options & FILE_OPEN_BY_FILE_ID))
    Fail(C, STATUS_ACCESS_DENIED);
  // A relative open belongs to the volume of the file it is relative to.
  if (file->RelatedFileObject) file->Vpb = file->RelatedFileObject->Vpb;
  if ((R.Options & FILE_DIRECTORY_FILE) && (R.Options & FILE_NON_DIRECTORY_FILE))
    Fail(C, STATUS_INVALID_PARAMETER);
  // A directory is opened or created, never superseded or overwritten.
  if ((R.Options & FILE_DIRECTORY_FILE) && R.Disposition != FILE_CREATE &&
      R.Disposition != FILE_OPEN && R.Disposition != FILE_OPEN_IF)
    Fail(C, STATUS_INVALID_PARAMETER);
  if ((R.Options & FILE_DELETE_ON_CLOSE) && (v->VcbState & VCB_STATE_READ_ONLY)) {
    IoSetHardErrorOrVerifyDevice(R.Irp, v->Vpb->RealDevice);
    v->Vpb->RealDevice->Flags |= DO_VERIFY_VOLUME;
    Fail(C, STATUS_MEDIA_WRITE_PROTECTED);
  }
  // As for the delete disposition: a delete the volume cannot record is refused now.
  if (R.Options & FILE_DELETE_ON_CLOSE) {
    if (NTSTATUS refusal = DriveChangeRefusal(v->Drive); !NT_SUCCESS(refusal)) Fail(C, refusal);
  }
  // A volume the drive purged is verified below, so that its medium is mounted afresh; so is one
  // dismounted after the I/O manager sent the open to it.
  if (v->VcbCondition != VCB_MOUNTED && v->VcbCondition != VCB_PURGED &&
      v->VcbCondition != VCB_DISMOUNT_IN_PROGRESS)
    Fail(C, STATUS_ACCESS_DENIED);
  TYPE_OF_OPEN relatedKind = UnopenedFileObject;
  Fcb* relatedFcb = nullptr;
  if (file->RelatedFileObject) {
    Ccb* relatedCcb;
    relatedKind = DecodeFileObject(C, file->RelatedFileObject, &relatedFcb, &relatedCcb);
    if (relatedKind < UserVolumeOpen) Fail(C, STATUS_INVALID_PARAMETER);
  }
  // Kept before NormalizeFileNames can put its own buffer in place, so that a failed create hands
  // the caller's name back unchanged.
  S.OriginalName = file->FileName.Buffer;
  S.OriginalLength = file->FileName.Length;
  S.OriginalMaximum = file->FileName.MaximumLength;
  NTSTATUS s = NormalizeFileNames(C, file, relatedKind,
                                  relatedFcb && relatedFcb == v->RootIndexFcb, &S.OwnedName);
  if (!NT_SUCCESS(s)) Fail(C, s);

  // An empty name means the volume itself, unless it is relative to a directory, in which case
  // that directory is meant.
  BOOLEAN volumeOpen = file->FileName.Length == 0 && relatedKind < UserDirectoryOpen;
  // A volume open may purge and lock the volume, so it keeps other opens out; opens by path share
  // the resource.
  AcquireResource(C, &v->VcbResource, FALSE, volumeOpen ? AcquireExclusive : AcquireShared);
  S.VcbHeld = TRUE;
  VerifyVcb(C, v);
  // Read with the volume's resource held. An open that locks the volume holds it exclusively, so
  // no open can pass this test while the lock is being set.
  if (v->VcbState & VCB_STATE_LOCKED) Fail(C, STATUS_ACCESS_DENIED);
  if (volumeOpen) {
    if (R.Disposition != FILE_OPEN && R.Disposition != FILE_OPEN_IF) Fail(C, STATUS_ACCESS_DENIED);
    if (R.Options & FILE_DIRECTORY_FILE) Fail(C, STATUS_NOT_A_DIRECTORY);
    AcquireResource(C, &v->VolumeDasdFcb->Nonpaged->FcbResource, FALSE, AcquireExclusive);
    S.Current = v->VolumeDasdFcb;
    OpenExistingFcb(C, R, S, UserVolumeOpen, FALSE);
    return;
  }
  // Opens by path start by holding the root exclusively, which lets them through one at a time.
  // HoldFcbOfKey lets go of it while it waits for a busy Fcb.
  AcquireResource(C, &v->RootIndexFcb->Nonpaged->FcbResource, FALSE, AcquireExclusive);
  S.Current = v->RootIndexFcb;
  if (R.Stack->Flags & SL_OPEN_TARGET_DIRECTORY) {
    UNICODE_STRING* name = &file->FileName;
    USHORT chars = name->Length / sizeof(WCHAR), last = chars;
    while (last > 0 && name->Buffer[last - 1] != u'\\') --last;
    S.SavedNameLength = name->Length;
    S.NameCut = TRUE;
    // Cuts the last component and its separator but keeps the root's backslash. "\A\B" has last =
    // 3 and becomes 4 bytes, "\A"; "\B" has last = 1 and becomes 2 bytes, "\".
    name->Length = static_cast<USHORT>((last > 1 ? last - 1 : last) * sizeof(WCHAR));
  }
  // Tested after the cut, so the parent of a name in the root is opened here too.
  if (file->FileName.Length == sizeof(WCHAR) && file->FileName.Buffer[0] == u'\\') {
    if (R.Options & FILE_NON_DIRECTORY_FILE) Fail(C, STATUS_FILE_IS_A_DIRECTORY);
    if (R.Disposition != FILE_OPEN && R.Disposition != FILE_OPEN_IF) Fail(C, STATUS_ACCESS_DENIED);
    OpenExistingFcb(C, R, S, UserDirectoryOpen, !R.CaseSensitive);
    return;
  }
  OpenByName(C, R, S);
}

// Runs once per create, after success and failure alike, and settles what CreateState still holds.
VOID FinishCreate(IrpContext* C, const CreateRequest& R, CreateState& S, NTSTATUS Status) {
  if (S.NameCut) R.File->FileName.Length = S.SavedNameLength;
  // STATUS_PENDING passes NT_SUCCESS, yet the open has not happened, so it is excluded by name.
  BOOLEAN success = NT_SUCCESS(Status) && Status != STATUS_PENDING;
  // Sent while the Fcb's resource is still held, and only for an entry whose open succeeded.
  if (success && S.Created && S.Current)
    FsRtlNotifyFullReportChange(S.V->NotifySync, &S.V->DirNotifyList, &S.Current->FullName,
                                S.Current->FinalNameOffset, nullptr, nullptr, S.ChangeFilter,
                                FILE_ACTION_ADDED, nullptr);
  if (S.OpenedHandle) {
    if (success && S.Current) {
      // Each successful open of a file adds one handle. FsCleanup closes one while more than one
      // is left, and otherwise keeps it with the Fcb.
      ++S.Current->HandleCount;
    } else {
      DriveClose(S.V->Drive, S.OpenedHandle, 0, TimeLocalUnix(), 0);
    }
  }
  if (!success && S.OwnedName) {
    // A rerun after a post builds the name again.
    R.File->FileName.Buffer = S.OriginalName;
    R.File->FileName.Length = S.OriginalLength;
    R.File->FileName.MaximumLength = S.OriginalMaximum;
    // With the flag left set, the rerun would take the restored name for a full one.
    C->Flags &= ~IRP_CONTEXT_FULL_NAME;
    ExFreePool(S.OwnedName);
    S.OwnedName = nullptr;
  }
  if (S.Current) ExReleaseResourceLite(&S.Current->Nonpaged->FcbResource);
  if (S.VcbHeld) ExReleaseResourceLite(&S.V->VcbResource);
  if (S.LongBuffer) ExFreePool(S.LongBuffer);
  if (S.ShortBuffer) ExFreePool(S.ShortBuffer);
  if (S.Find) ExFreePool(S.Find);
}

}  // namespace

// Unpacks the request, lets RunCreate do the open and has FinishCreate release what was held.
// Refusals arrive as exceptions: after the release they are passed on to the caller with the
// request not completed here. A context without a volume has nothing to open and succeeds at once.
NTSTATUS FsCreate(IrpContext* C, PIRP Irp) {
  if (!C->Vcb) {
    CompleteRequest(C, Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  CreateRequest r{};
  r.Irp = Irp;
  r.Stack = IoGetCurrentIrpStackLocation(Irp);
  r.File = r.Stack->FileObject;
  r.Options = r.Stack->Parameters.Create.Options & CREATE_OPTION_BITS;
  r.Disposition = r.Stack->Parameters.Create.Options >> DISPOSITION_SHIFT;
  r.Attributes = r.Stack->Parameters.Create.FileAttributes & ATTRIBUTES_GIVEN_MASK;
  r.ShareAccess = r.Stack->Parameters.Create.ShareAccess;
  r.DesiredAccess = r.Stack->Parameters.Create.SecurityContext->DesiredAccess;
  r.CaseSensitive = (r.Stack->Flags & SL_CASE_SENSITIVE) != 0;
  CreateState s;
  s.V = C->Vcb;
  NTSTATUS status = STATUS_SUCCESS;
  try {
    RunCreate(C, r, s);
  } catch (NtStatusException& e) {
    status = e.Status();
    FinishCreate(C, r, s, status);
    throw;
  }
  FinishCreate(C, r, s, status);
  // Completed last, because FinishCreate still uses the file object and its name.
  CompleteRequest(C, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}
