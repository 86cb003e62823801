// Directory control: listing a directory's entries as the formatter returns them, with the
// dot entries, the caller's search expression and the classes programs ask for; and queuing a
// watch for changes.
#include <runtime/thread.h>
#include <runtime/time.h>

#include "filesystem/fs_request.h"

namespace {

// Serves directory queries and change watches on directory handles. A query takes the directory's
// resource shared, then the handle's enumeration mutex, and fills the caller's buffer in a loop:
// NextCandidate produces an entry, IsNameInExpression filters it, and FillEntry writes it in the
// layout of the requested class. The place in the listing lives in the handle (DotState,
// FindCursor, Position), so each query goes on where the last one stopped, and an entry that does
// not fit is put back by restoring the saved state. Errors found on the way are raised, and
// QueryDirectory releases what it holds before passing them on.
constexpr ULONG ENTRY_ALIGNMENT = 8;
// Eight characters, a dot and three more.
constexpr ULONG SHORT_NAME_MAX_CHARS = 12;
constexpr ULONG OEM_NAME_MAX = 24;
constexpr ULONG ALLOCATION_BLOCK = BLOCK_SIZE;

[[noreturn]] VOID Fail(IrpContext* C, NTSTATUS S) { FS_RAISE(C, S, FS_FILE_DIRECTORY); }

// The classes served and the bytes before the name in each of their entries.
struct EntryLayout {
  FILE_INFORMATION_CLASS Class;
  ULONG Fixed;
};
constexpr EntryLayout ENTRY_LAYOUTS[] = {
    {FileDirectoryInformation, offsetof(FILE_DIRECTORY_INFORMATION, FileName)},
    {FileFullDirectoryInformation, offsetof(FILE_FULL_DIR_INFORMATION, FileName)},
    {FileBothDirectoryInformation, offsetof(FILE_BOTH_DIR_INFORMATION, FileName)},
    {FileNamesInformation, offsetof(FILE_NAMES_INFORMATION, FileName)},
    {FileIdBothDirectoryInformation, offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName)},
    {FileIdFullDirectoryInformation, offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName)},
};

// A result of 0 means the class is not served; it cannot clash with a real layout, since in each
// of them other fields come before the name.
ULONG FixedPartOf(FILE_INFORMATION_CLASS Class) {
  for (const EntryLayout& l : ENTRY_LAYOUTS)
    if (l.Class == Class) return l.Fixed;
  return 0;
}

// One entry to report: the dot entries or what the formatter answered.
struct Candidate {
  // Long and Short only point at characters: the shared dot string or the query's two name
  // buffers, which the next found entry overwrites. An entry must be written out before the next
  // one is fetched.
  UNICODE_STRING Long;
  UNICODE_STRING Short;
  ULONG Attributes;
  LONG Created;
  LONG Modified;
  ULONGLONG Size;
  BOOLEAN Dot;
};

// Zero seconds stand for no time and stay 0, rather than turning into a date in 1970.
LONGLONG NtTime(LONG LocalSeconds) { return LocalSeconds ? TimeUnixToNt(TimeUnixLocalToUct(LocalSeconds)) : 0; }

BOOLEAN IsLegal8dot3(const UNICODE_STRING& Name) {
  ULONG chars = Name.Length / sizeof(WCHAR);
  if (chars == 0 || chars > SHORT_NAME_MAX_CHARS) return FALSE;
  // While dot equals chars no dot has been seen. README.TXT has 10 characters and its dot at 6,
  // leaving 10 - 6 - 1 = 3 for the extension, so it passes; a second dot, or one after more than
  // eight characters, fails.
  ULONG dot = chars;
  for (ULONG i = 0; i < chars; ++i) {
    WCHAR c = Name.Buffer[i];
    if (c == u' ') return FALSE;
    if (c == u'.') {
      if (dot != chars || i > 8) return FALSE;
      dot = i;
    }
  }
  if (dot == chars && chars > 8) return FALSE;
  if (dot != chars && chars - dot - 1 > 3) return FALSE;
  // One trailing dot is left out of the character check below.
  ULONG length = (chars && Name.Buffer[chars - 1] == u'.') ? chars - 1 : chars;
  CHAR oem[OEM_NAME_MAX];
  for (ULONG i = 0; i < length; ++i) {
    if (Name.Buffer[i] >= 0x80) return FALSE;  // outside the OEM set this core converts
    oem[i] = static_cast<CHAR>(Name.Buffer[i]);
  }
  ANSI_STRING a{static_cast<USHORT>(length), static_cast<USHORT>(sizeof(oem)), oem};
  // The three FALSE arguments allow no wildcards, no path and no leading backslash.
  return FsRtlIsFatDbcsLegal(a, FALSE, FALSE, FALSE);
}

// With CCB_FLAG_IGNORE_CASE the expression must already be in upper case, as
// FsRtlIsNameInExpression demands; InitializeEnumeration stores it that way. Without wildcards a
// plain comparison of the whole name is enough.
BOOLEAN IsNameInExpression(const Ccb* H, UNICODE_STRING Name, const UNICODE_STRING& Expression) {
  if (H->Flags & CCB_FLAG_ENUM_MATCH_ALL) return TRUE;
  BOOLEAN ignoreCase = (H->Flags & CCB_FLAG_IGNORE_CASE) != 0;
  if (H->Flags & CCB_FLAG_ENUM_WILDCARDS)
    return FsRtlIsNameInExpression(const_cast<PUNICODE_STRING>(&Expression), &Name, ignoreCase, nullptr);
  return RtlCompareUnicodeString(&Name, &Expression, ignoreCase) == 0;
}

// One query at a time uses the handle's enumeration; one that may not wait is posted.
VOID LockEnumeration(IrpContext* C, Ccb* H) {
  // The raised STATUS_CANT_WAIT leaves before the handle's listing state is touched, so the
  // request can be run again from the start.
  if (CanWait(C))
    ExAcquireFastMutex(&H->EnumerationMutex);
  else if (!ExTryToAcquireFastMutex(&H->EnumerationMutex))
    ExRaiseStatus(STATUS_CANT_WAIT);
}

// The handle's first query fixes its expression and starts the formatter's enumeration.
VOID InitializeEnumeration(IrpContext* C, PIO_STACK_LOCATION Stack, Fcb* Dir, Ccb* H) {
  // Clearing the initialized flag is what makes the rest of this method run again; the position
  // values are set afresh further down.
  if (Stack->Flags & SL_RESTART_SCAN) {
    // A restart lists the directory again from its start: the old cursor is given up first.
    LockFcb(Dir);
    H->Flags &= ~(CCB_FLAG_ENUM_INITIALIZED | CCB_FLAG_ENUM_RETURN_NEXT);
    H->FindCursor = 0;
    H->Position = 0;
    UnlockFcb(Dir);
  }
  // Later queries stop here, so a file name they carry is ignored unless they restart the scan.
  if (H->Flags & CCB_FLAG_ENUM_INITIALIZED) return;
  PUNICODE_STRING given = Stack->Parameters.QueryDirectory.FileName;
  ULONG flags = 0;
  UNICODE_STRING expression{}, version{};
  PWSTR buffer = nullptr;
  BOOLEAN all = !given || given->Length == 0 ||
                (given->Length == sizeof(WCHAR) && given->Buffer[0] == u'*');
  if (all) {
    flags |= CCB_FLAG_ENUM_MATCH_ALL;
  } else {
    // Search and version expressions share this one allocation. For a*;1 the split is at 2: the
    // search part is the first 4 bytes, and the version part is the single character at index 3.
    // With a*; and nothing after it, the version stays empty.
    buffer = static_cast<PWSTR>(FsRtlAllocatePoolWithTag(PagedPool, given->Length, TAG_SEARCH_EXPRESSION));
    ULONG chars = given->Length / sizeof(WCHAR), split = 0;
    while (split < chars && given->Buffer[split] != u';') ++split;
    // An expression that begins with the semicolon has no name part to match. The buffer does not
    // belong to the handle yet, so it is freed before raising.
    if (split == 0) {
      ExFreePool(buffer);
      Fail(C, STATUS_INVALID_PARAMETER);
    }
    UNICODE_STRING source{given->Length, given->Length, given->Buffer};
    UNICODE_STRING target{0, given->Length, buffer};
    if (H->Flags & CCB_FLAG_IGNORE_CASE)
      RtlUpcaseUnicodeString(&target, &source, FALSE);
    else
      RtlCopyMemory(buffer, given->Buffer, given->Length);
    expression = UNICODE_STRING{static_cast<USHORT>(split * sizeof(WCHAR)), static_cast<USHORT>(split * sizeof(WCHAR)), buffer};
    if (split + 1 < chars)
      version = UNICODE_STRING{static_cast<USHORT>((chars - split - 1) * sizeof(WCHAR)),
                               static_cast<USHORT>((chars - split - 1) * sizeof(WCHAR)), buffer + split + 1};
    if (FsRtlDoesNameContainWildCards(&expression)) flags |= CCB_FLAG_ENUM_WILDCARDS;
  }
  LockFcb(Dir);
  // Freeing the search buffer also ends the old version expression, which points into it; both are
  // therefore replaced together.
  if (H->SearchExpression.Buffer) ExFreePool(H->SearchExpression.Buffer);
  H->SearchExpression = expression;
  H->VersionExpression = version;
  H->Position = 0;
  H->DotState = DOT_STATE_BEFORE_DOT;
  ULONG low = 0, high = 0;
  // The directory itself is listed; the expression is the core's to apply.
  DriveInitFind(Dir->Vcb->Drive, TRUE, &Dir->FullName, &low, &high);
  H->FindCursor = low;
  H->Position = high;
  // The old match flags are dropped first, so that a restart with a different expression does not
  // inherit them.
  H->Flags = (H->Flags & ~(CCB_FLAG_ENUM_WILDCARDS | CCB_FLAG_ENUM_MATCH_ALL)) | flags | CCB_FLAG_ENUM_INITIALIZED;
  UnlockFcb(Dir);
}

BOOLEAN NextCandidate(IrpContext* C, Fcb* Dir, Ccb* H, Candidate* Out, ULONG* DotStateBefore, WCHAR* LongBuffer,
                      WCHAR* ShortBuffer) {
  static const WCHAR DOTS[] = {u'.', u'.'};
  *DotStateBefore = H->DotState;
  Vcb* v = C->Vcb;
  // The root lists no dot entries. The caller's saved state is the one from before this line;
  // restoring it does no harm, because the next call skips the dots again.
  if (H->DotState == DOT_STATE_BEFORE_DOT && Dir == v->RootIndexFcb) H->DotState = DOT_STATE_DONE;
  if (H->DotState < DOT_STATE_DONE) {
    // The state doubles as the name's length in characters: 1 gives "." and 2 gives "..", both
    // from the same DOTS array. Renumbering the DOT_STATE values would break this.
    USHORT bytes = static_cast<USHORT>(H->DotState * sizeof(WCHAR));
    // The ".." entry shows the parent's times, or the directory's own where there is no parent.
    const Fcb* timesOf = (H->DotState == DOT_STATE_BEFORE_DOT || !Dir->ParentFcb) ? Dir : Dir->ParentFcb;
    Out->Long = Out->Short = UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(DOTS)};
    Out->Attributes = FILE_ATTRIBUTE_DIRECTORY;
    Out->Created = timesOf->RawCreationTime;
    Out->Modified = timesOf->RawModificationTime;
    Out->Size = 0;
    Out->Dot = TRUE;
    ++H->DotState;
    return TRUE;
  }
  Out->Long = UNICODE_STRING{0, (LONG_NAME_CHARS + 1) * sizeof(WCHAR), LongBuffer};
  Out->Short = UNICODE_STRING{0, (SHORT_NAME_CHARS + 1) * sizeof(WCHAR), ShortBuffer};
  Out->Dot = FALSE;
  LONG modified = 0;
  if (!DriveFindNext(v->Drive, &H->FindCursor, &H->Position, &Out->Long, &Out->Short, &Out->Attributes, 0,
                     &modified, &Out->Size))
    return FALSE;
  // The search asks for one time only, so it serves as both creation and modification time.
  Out->Created = Out->Modified = modified;
  return TRUE;
}

// Writes one entry at Entry; FALSE when nothing of it fits.
ULONG EntryBytes(ULONG Fixed, const UNICODE_STRING& Name, BOOLEAN Version) {
  // This is the size without alignment padding; a version adds one character, the semicolon
  // FillEntry writes after the name.
  return Fixed + Name.Length + (Version ? sizeof(WCHAR) : 0);
}

VOID FillEntry(FILE_INFORMATION_CLASS Class, PUCHAR Entry, ULONG Fixed, ULONG FileIndex, const Candidate& K,
               const UNICODE_STRING& Name, BOOLEAN Version, BOOLEAN Cut) {
  // Zeroing the fixed part also leaves the link to the next entry at 0, which marks the end of the
  // list until QueryDirectory stores another entry and fills it in. Sizes of directories and other
  // fields not set below stay 0 the same way.
  RtlZeroMemory(Entry, Fixed);
  ULONG nameBytes = Name.Length + (Version ? sizeof(WCHAR) : 0);
  RtlCopyMemory(Entry + Fixed, Name.Buffer, Name.Length);
  if (Version) reinterpret_cast<WCHAR*>(Entry + Fixed + Name.Length)[0] = u';';
  if (Class == FileNamesInformation) {
    auto* n = reinterpret_cast<FILE_NAMES_INFORMATION*>(Entry);
    n->FileIndex = FileIndex;
    n->FileNameLength = nameBytes;
    return;
  }
  // The richer classes share their first fields; the file id stays 0.
  auto* d = reinterpret_cast<FILE_DIRECTORY_INFORMATION*>(Entry);
  d->FileIndex = FileIndex;
  d->CreationTime.QuadPart = NtTime(K.Created);
  d->LastWriteTime.QuadPart = d->ChangeTime.QuadPart = NtTime(K.Modified);
  BOOLEAN directory = (K.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory) {
    d->FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    d->EndOfFile.QuadPart = static_cast<LONGLONG>(K.Size);
    // Rounds up to whole blocks: one byte over a block counts as two blocks, and an empty file as
    // none.
    d->AllocationSize.QuadPart =
        static_cast<LONGLONG>((K.Size + ALLOCATION_BLOCK - 1) / ALLOCATION_BLOCK * ALLOCATION_BLOCK);
  }
  d->FileAttributes |= K.Attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                       FILE_ATTRIBUTE_ARCHIVE);
  d->FileNameLength = nameBytes;
  // Both short-name classes keep the short name in the same place.
  if ((Class == FileBothDirectoryInformation || Class == FileIdBothDirectoryInformation) && !Cut) {
    auto* b = reinterpret_cast<FILE_BOTH_DIR_INFORMATION*>(Entry);
    // The formatter's short name comes first; without one, a long name that already fits the 8.3
    // form is repeated here, and otherwise the field stays empty.
    const UNICODE_STRING* shortName = K.Short.Length ? &K.Short : (IsLegal8dot3(K.Long) ? &K.Long : nullptr);
    if (shortName && shortName->Length <= sizeof(b->ShortName)) {
      RtlCopyMemory(b->ShortName, shortName->Buffer, shortName->Length);
      b->ShortNameLength = static_cast<CHAR>(shortName->Length);
    }
  }
}

NTSTATUS QueryDirectory(IrpContext* C, PIRP Irp, Fcb* Dir, Ccb* H) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  FILE_INFORMATION_CLASS cls = sp->Parameters.QueryDirectory.FileInformationClass;
  ULONG fixed = FixedPartOf(cls);
  if (!fixed) Fail(C, STATUS_INVALID_INFO_CLASS);
  ULONG length = sp->Parameters.QueryDirectory.Length;
  // Mapped before any lock or buffer is taken, so a failure here has nothing to undo.
  auto* buffer = static_cast<PUCHAR>(MapUserBuffer(C, Irp));
  AcquireResource(C, Dir->Header.Resource, FALSE, AcquireShared);
  auto* longName = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (LONG_NAME_CHARS + 1) * sizeof(WCHAR), TAG_NAME_BUFFER));
  auto* shortName = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (SHORT_NAME_CHARS + 1) * sizeof(WCHAR), TAG_NAME_BUFFER));
  NTSTATUS status = STATUS_SUCCESS;
  ULONG information = 0;
  BOOLEAN enumerationLocked = FALSE;
  try {
    // The allocations are checked inside the try so that failure of just one still reaches the
    // cleanup that frees the other.
    if (!longName || !shortName) Fail(C, STATUS_INSUFFICIENT_RESOURCES);
    VerifyFcbOperation(C, Dir);
    LockEnumeration(C, H);
    enumerationLocked = TRUE;
    // Must be read before InitializeEnumeration sets the flag. It decides whether an empty result
    // means that nothing matched at all or that the listing has ended.
    BOOLEAN initial = !(H->Flags & CCB_FLAG_ENUM_INITIALIZED) || (sp->Flags & SL_RESTART_SCAN);
    InitializeEnumeration(C, sp, Dir, H);
    BOOLEAN single = (sp->Flags & SL_RETURN_SINGLE_ENTRY) != 0;
    BOOLEAN version = H->VersionExpression.Length != 0;
    ULONG startPosition = H->Position;
    ULONG offset = 0, previous = 0;
    BOOLEAN stored = FALSE;
    {
      // One hold of the system lock for the page, not one per entry: a folder of thousands would
      // otherwise hand the lock to the drive's threads and back at every name.
      SystemLockScope entries;
      for (;;) {
        if (stored && single) break;
        Candidate k{};
        ULONG dotBefore;
        // Saved before the fetch, because NextCandidate moves the handle's state forward even for
        // an entry that turns out not to fit.
        ULONG positionBefore = H->Position;
        if (!NextCandidate(C, Dir, H, &k, &dotBefore, longName, shortName)) break;
        if (!IsNameInExpression(H, k.Long, H->SearchExpression)) continue;
        // Alignment can carry offset past the buffer: with a length of 100 and an entry ending at
        // 98, the next would start at 104. The unsigned subtraction below would then wrap to a
        // huge value.
        if (offset > length) {
          H->DotState = dotBefore;
          H->Position = positionBefore;
          break;
        }
        ULONG remaining = (length - offset) & ~1u;
        UNICODE_STRING name = k.Long;
        BOOLEAN cut = FALSE;
        if (EntryBytes(fixed, name, version) > remaining) {
          if (stored) {
            // Kept for the next request: a dot entry steps its state back, a found one the
            // formatter's position.
            H->DotState = dotBefore;
            H->Position = positionBefore;
            break;
          }
          // Not even the fixed fields fit, so nothing is written and the entry is kept for a query
          // with a larger buffer.
          if (remaining < fixed) {
            H->DotState = dotBefore;
            H->Position = positionBefore;
            status = STATUS_BUFFER_OVERFLOW;
            break;
          }
          // Only the first entry of a page may be cut. With FileNamesInformation (12 fixed bytes),
          // a 24-byte buffer and report.txt (20 bytes), 12 bytes of name remain, giving "report"
          // and STATUS_BUFFER_OVERFLOW. The cut entry counts as delivered: the position is not
          // stepped back.
          name.Length = static_cast<USHORT>((remaining - fixed) & ~1u);
          version = FALSE;
          cut = TRUE;
          status = STATUS_BUFFER_OVERFLOW;
        }
        // The link is the first ULONG in each served class. It is written only once a following
        // entry is certain, so the last entry keeps its 0.
        if (stored) reinterpret_cast<ULONG*>(buffer + previous)[0] = offset - previous;
        FillEntry(cls, buffer + offset, fixed, startPosition, k, name, version, cut);
        stored = TRUE;
        // The reported length ends with the name, without padding. A 12-byte fixed part and a
        // 10-byte name give 22, and the next entry starts at 24.
        information = offset + EntryBytes(fixed, name, version);
        previous = offset;
        offset = (information + ENTRY_ALIGNMENT - 1) & ~(ENTRY_ALIGNMENT - 1);
        if (cut) break;
      }
    }
    // An overflow with nothing stored keeps its own status, so the caller does not take it for the
    // end of the listing.
    if (!stored && status == STATUS_SUCCESS) status = initial ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
    LockFcb(Dir);
    if (stored) H->Flags |= CCB_FLAG_ENUM_RETURN_NEXT;
    UnlockFcb(Dir);
  } catch (...) {
    // The raise may have come before the mutex was taken or with a buffer missing, hence the
    // tests; the resource is held in every case.
    if (enumerationLocked) ExReleaseFastMutex(&H->EnumerationMutex);
    ExReleaseResourceLite(Dir->Header.Resource);
    if (longName) ExFreePool(longName);
    if (shortName) ExFreePool(shortName);
    throw;
  }
  ExReleaseFastMutex(&H->EnumerationMutex);
  ExReleaseResourceLite(Dir->Header.Resource);
  ExFreePool(longName);
  ExFreePool(shortName);
  // Must be set before CompleteRequest, since the Irp may not be touched once it is completed.
  Irp->IoStatus.Information = information;
  CompleteRequest(C, Irp, status);
  return status;
}

NTSTATUS NotifyChangeDirectory(IrpContext* C, PIRP Irp, Ccb* H) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Vcb* v = C->Vcb;
  C->Flags |= IRP_CONTEXT_WAIT;
  AcquireResource(C, &v->VcbResource, FALSE, AcquireShared);
  try {
    VerifyVcb(C, v);
  } catch (...) {
    ExReleaseResourceLite(&v->VcbResource);
    throw;
  }
  // From here the Irp belongs to the notify package, which may complete it at any moment, so it is
  // not used again below. The watch is filed under the handle and refers to the directory's
  // FullName without copying it, so that string must outlive the watch.
  FsRtlNotifyFullChangeDirectory(v->NotifySync, &v->DirNotifyList, H, &H->Fcb->FullName,
                                 (sp->Flags & SL_WATCH_TREE) != 0, FALSE,
                                 sp->Parameters.NotifyDirectory.CompletionFilter, Irp, nullptr, nullptr);
  ExReleaseResourceLite(&v->VcbResource);
  CleanupIrpContext(C, FALSE);
  return STATUS_PENDING;
}

}  // namespace

NTSTATUS FsDirectoryControl(IrpContext* C, PIRP Irp) {
  Fcb* f;
  Ccb* handle;
  // Both requests use the handle's listing or watch state, so opens of files and volumes are
  // turned away first.
  if (DecodeFileObject(C, IoGetCurrentIrpStackLocation(Irp)->FileObject, &f, &handle) != UserDirectoryOpen)
    Fail(C, STATUS_INVALID_PARAMETER);
  switch (C->MinorFunction) {
    case IRP_MN_QUERY_DIRECTORY: return QueryDirectory(C, Irp, f, handle);
    case IRP_MN_NOTIFY_CHANGE_DIRECTORY: return NotifyChangeDirectory(C, Irp, handle);
    default: Fail(C, STATUS_INVALID_DEVICE_REQUEST);
  }
}
