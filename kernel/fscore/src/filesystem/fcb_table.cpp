// File control blocks and handle blocks: creation keyed by the formatter's handle, the FCB
// table, initialisation from a find record, teardown towards the root, and the file object's
// link to them.
#include <runtime/time.h>

#include "filesystem/fs_request.h"

namespace {

struct FcbTableEntry {
  FileKey Key;
  ::Fcb* Fcb;
};

// Orders by High, then Handle, then HandleHigh. High is compared as signed, so 0xFFFFFFFF sorts
// before 0. The Fcb pointer takes no part, which lets lookups and deletions probe with a key and a
// null Fcb. Insertion, lookup and deletion all depend on this one order.
RTL_GENERIC_COMPARE_RESULTS CompareKeys(PRTL_GENERIC_TABLE, PVOID First, PVOID Second) {
  const FileKey& a = static_cast<FcbTableEntry*>(First)->Key;
  const FileKey& b = static_cast<FcbTableEntry*>(Second)->Key;
  auto ah = static_cast<LONG>(a.High), bh = static_cast<LONG>(b.High);
  if (ah != bh) return ah < bh ? GenericLessThan : GenericGreaterThan;
  if (a.Handle != b.Handle) return a.Handle < b.Handle ? GenericLessThan : GenericGreaterThan;
  if (a.HandleHigh != b.HandleHigh) return a.HandleHigh < b.HandleHigh ? GenericLessThan : GenericGreaterThan;
  return GenericEqual;
}
// Null when there is no memory (never raises): the insert runs under the table's mutex, and its
// caller raises once that is let go.
PVOID AllocateEntry(PRTL_GENERIC_TABLE, ULONG Size) {
  return ExAllocatePoolWithTag(PagedPool, Size, TAG_FCB_TABLE);
}
VOID FreeEntry(PRTL_GENERIC_TABLE, PVOID Buffer) { ExFreePool(Buffer); }

// Zero stays zero instead of being converted into a date in 1970.
LONGLONG NtTimeOfLocal(LONG LocalSeconds) {
  return LocalSeconds ? TimeUnixToNt(TimeUnixLocalToUct(LocalSeconds)) : 0;
}

VOID FillTimes(Fcb* F, const FindRecord* Find) {
  F->RawCreationTime = Find->CreationTime;
  F->RawModificationTime = F->RawModificationTime2 = Find->ModificationTime;
  F->CreationTime = NtTimeOfLocal(Find->CreationTime);
  F->LastWriteTime = NtTimeOfLocal(Find->ModificationTime);
  F->LastAccessTime = 0;
  F->FileAttributes = Find->Attributes & FCB_ATTRIBUTE_BITS;
}

// FALSE when there is no memory for the entry.
BOOLEAN InsertInTable(Fcb* F) {
  Vcb* v = F->Vcb;
  FcbTableEntry entry{F->Key, F};
  ExAcquireFastMutex(&v->FcbTableMutex);
  BOOLEAN inserted = FALSE;
  // The table copies the entry into memory from AllocateEntry, so a local variable will do. A null
  // result means that allocation failed.
  PVOID e = RtlInsertElementGenericTable(&v->FcbTable, &entry, sizeof(entry), &inserted);
  ExReleaseFastMutex(&v->FcbTableMutex);
  if (!e) return FALSE;
  F->FcbState |= FCB_STATE_IN_FCB_TABLE;
  return TRUE;
}

// The caller holds the VcbMutex.
VOID TakeOutOfTable(Vcb* V, Fcb* F) {
  // The state bit makes this harmless for an Fcb that was never inserted or has already been taken
  // out.
  if (!(F->FcbState & FCB_STATE_IN_FCB_TABLE)) return;
  FcbTableEntry probe{F->Key, nullptr};
  ExAcquireFastMutex(&V->FcbTableMutex);
  RtlDeleteElementGenericTable(&V->FcbTable, &probe);
  ExReleaseFastMutex(&V->FcbTableMutex);
  F->FcbState &= ~FCB_STATE_IN_FCB_TABLE;
}

// Links a child to its parent, holding references on the parent and the volume.
VOID LinkDirectly(Fcb* F, Fcb* Parent) {
  F->ParentFcb = Parent;
  ListInsertTail(&Parent->ChildList, &F->FcbLinks);
  // Each direct child counts once in all four counters; UnlinkFromParent must take back exactly
  // these.
  ++Parent->FcbReference;
  ++Parent->FcbUserReference;
  ++F->Vcb->VcbReference;
  ++F->Vcb->VcbUserReference;
}

// Undoes the link to the parent, directly or through the parent's indirect list. The caller
// holds the VcbMutex.
VOID UnlinkFromParent(Fcb* F) {
  Fcb* parent = F->ParentFcb;
  // An indirect link took no references, so only its record is removed and freed and no counter
  // changes.
  if (F->IndirectLink) {
    ListRemove(&F->IndirectLink->Links);
    ExFreePool(F->IndirectLink);
    F->IndirectLink = nullptr;
  } else if (parent) {
    ListRemove(&F->FcbLinks);
    --parent->FcbReference;
    --parent->FcbUserReference;
    --F->Vcb->VcbReference;
    --F->Vcb->VcbUserReference;
  }
  F->ParentFcb = nullptr;
}

// The insert that ends an Fcb's initialisation. Without room for it the Fcb lets go of its
// parent again, as it was when made, and its maker deletes it: an Fcb outside the table is found
// by no purge, and would hold its parent and the volume for ever.
VOID InsertInTableOrUnlink(Fcb* F) {
  if (InsertInTable(F)) return;
  UnlinkFromParent(F);
  ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
}

}  // namespace

VOID InitializeFcbTable(Vcb* V) {
  RtlInitializeGenericTable(&V->FcbTable, CompareKeys, AllocateEntry, FreeEntry, nullptr);
}

// Not recursive: a thread that already holds the VcbMutex would deadlock here.
VOID LockVcb(Vcb* V) {
  ExAcquireFastMutex(&V->VcbMutex);
  V->VcbLockThread = KeGetCurrentThread();
}
VOID UnlockVcb(Vcb* V) {
  // Cleared while the mutex is still held; afterwards it could wipe out the next holder's mark.
  V->VcbLockThread = nullptr;
  ExReleaseFastMutex(&V->VcbMutex);
}

VOID LockFcb(Fcb* F) {
  // The owner can be read without the mutex because only the running thread ever stores its own
  // address there. Nested calls just count: two locks bring the recursion to 2, and the second
  // unlock releases.
  if (F->FcbMutexOwner != KeGetCurrentThread()) {
    ExAcquireFastMutex(&F->Nonpaged->FcbMutex);
    F->FcbMutexOwner = KeGetCurrentThread();
  }
  ++F->FcbMutexRecursion;
}
VOID UnlockFcb(Fcb* F) {
  if (--F->FcbMutexRecursion == 0) {
    F->FcbMutexOwner = nullptr;
    ExReleaseFastMutex(&F->Nonpaged->FcbMutex);
  }
}

// The mutex covers only the search, and no reference is taken on the Fcb that is returned.
Fcb* LookupFcbTable(IrpContext*, Vcb* V, FileKey Key) {
  FcbTableEntry probe{Key, nullptr};
  ExAcquireFastMutex(&V->FcbTableMutex);
  auto* e = static_cast<FcbTableEntry*>(RtlLookupElementGenericTable(&V->FcbTable, &probe));
  ExReleaseFastMutex(&V->FcbTableMutex);
  return e ? e->Fcb : nullptr;
}

// For callers that do not hold the VcbMutex. TeardownStructures already holds it and so calls
// TakeOutOfTable directly.
VOID RemoveFromFcbTable(Vcb* V, Fcb* F) {
  LockVcb(V);
  TakeOutOfTable(V, F);
  UnlockVcb(V);
}

// Walks the table one entry per call: the caller starts with a null *RestartKey and passes it back
// unchanged until null is returned. The mutex is let go between calls.
Fcb* GetNextFcb(IrpContext*, Vcb* V, PVOID* RestartKey) {
  ExAcquireFastMutex(&V->FcbTableMutex);
  auto* e = static_cast<FcbTableEntry*>(
      RtlEnumerateGenericTableWithoutSplaying(&V->FcbTable, RestartKey));
  ExReleaseFastMutex(&V->FcbTableMutex);
  return e ? e->Fcb : nullptr;
}

// Returns the Fcb already in the table for the key, whatever NodeType says, or builds a new one. A
// new Fcb is not in the table yet: InitializeDirectoryFcb or InitializeFileFcb puts it there as
// its last step.
Fcb* CreateFcb(IrpContext* C, FileKey Key, NODE_TYPE_CODE NodeType, BOOLEAN* Existed) {
  Vcb* v = C->Vcb;
  if (Fcb* found = LookupFcbTable(C, v, Key)) {
    found->FcbState &= ~FCB_STATE_REMOVED;
    if (Existed) *Existed = TRUE;
    return found;
  }
  if (Existed) *Existed = FALSE;
  if (NodeType < NODE_INDEX_FCB_OLD || NodeType > NODE_DATA_FCB)
    KeBugCheckEx(FILE_SYSTEM_BUGCHECK, static_cast<ULONG_PTR>(NodeType), 0, 0, 0);
  BOOLEAN index = NodeType != NODE_DATA_FCB;
  // This allocation raises by itself when memory is short, with nothing to undo yet. The later
  // ones return null and are checked together below.
  auto* f = static_cast<Fcb*>(FsRtlAllocatePoolWithTag(PagedPool, sizeof(Fcb),
                                                       index ? TAG_INDEX_FCB : TAG_DATA_FCB));
  RtlZeroMemory(f, sizeof(Fcb));
  ListInit(&f->ChildList);
  ListInit(&f->IndirectChildren);
  ListInit(&f->FcbLinks);
  if (!index) FsRtlInitializeOplock(&f->Oplock);
  f->Header.NodeTypeCode = NodeType;
  f->Header.NodeByteSize = sizeof(Fcb);
  f->Vcb = v;
  f->Key = Key;
  auto* paging = static_cast<PERESOURCE>(ExAllocateFromNPagedLookasideList(&FsData.PagingResourceList));
  // Resources and fast mutexes must stay resident, so they live in nonpaged memory apart from the
  // paged Fcb.
  auto* np = static_cast<FcbNonpaged*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(FcbNonpaged), TAG_FCB_NONPAGED));
  // The full name is copied from the current request's file object; without a request the Fcb gets
  // an empty name, which does not count as a failed allocation.
  PFILE_OBJECT file = C->Irp ? IoGetCurrentIrpStackLocation(C->Irp)->FileObject : nullptr;
  USHORT nameBytes = file ? file->FileName.Length : 0;
  PWSTR name = nameBytes ? static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, nameBytes, TAG_FULL_NAME))
                        : nullptr;
  if (!paging || !np || (nameBytes && !name)) {
    if (paging) ExFreeToNPagedLookasideList(&FsData.PagingResourceList, paging);
    if (np) ExFreePool(np);
    if (name) ExFreePool(name);
    if (!index) FsRtlUninitializeOplock(&f->Oplock);
    ExFreePool(f);
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
  // Resources are initialised only once all memory is in hand, so the failure path above can free
  // the blocks without deleting a resource first.
  ExInitializeResourceLite(paging);
  f->Header.PagingIoResource = paging;
  if (nameBytes) RtlCopyMemory(name, file->FileName.Buffer, nameBytes);
  f->FullName.Buffer = name;
  f->FullName.Length = f->FullName.MaximumLength = nameBytes;
  f->FinalNameOffset = FinalNameOffsetOf(name, nameBytes);
  RtlZeroMemory(np, sizeof(*np));
  np->NodeTypeCode = NODE_FCB_NONPAGED;
  np->NodeByteSize = sizeof(*np);
  ExInitializeResourceLite(&np->FcbResource);
  ExInitializeFastMutex(&np->FcbMutex);
  ExInitializeFastMutex(&np->AdvancedFcbHeaderMutex);
  f->Nonpaged = np;
  FsRtlSetupAdvancedFcbHeader(&f->Header, &np->AdvancedFcbHeaderMutex);
  return f;
}

// A directory reports one block, 2048 bytes, for all three sizes. The table insert comes last, so
// that a lookup finds the Fcb only with its times and parent set.
VOID InitializeDirectoryFcb(IrpContext*, Fcb* F, Fcb* Parent, const FindRecord* Find) {
  F->Header.Resource = &F->Vcb->FileResource;
  F->Header.AllocationSize.QuadPart = F->Header.FileSize.QuadPart =
      F->Header.ValidDataLength.QuadPart = BLOCK_SIZE;
  FillTimes(F, Find);
  if (Parent) LinkDirectly(F, Parent);
  InsertInTableOrUnlink(F);
}

VOID InitializeFileFcb(IrpContext*, Fcb* F, Fcb* Parent, const FindRecord* Find) {
  // A parent without the directory attribute gets its child through a separate record that holds
  // no references. Such a parent can go before the child, and its teardown then clears the child's
  // pointers.
  BOOLEAN indirect = Parent && !(Parent->FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // Made before the Fcb is locked, so that a failure leaves it untouched.
  auto* link = indirect ? static_cast<FcbLink*>(FsRtlAllocatePoolWithTag(NonPagedPool, sizeof(FcbLink),
                                                                          TAG_FCB_NONPAGED))
                        : nullptr;
  LockFcb(F);
  F->Header.Resource = &F->Vcb->FileResource;
  F->Header.AllocationSize.QuadPart = F->Header.FileSize.QuadPart =
      F->Header.ValidDataLength.QuadPart = static_cast<LONGLONG>(Find->Size);
  FillTimes(F, Find);
  F->FcbState |= FCB_STATE_INITIALIZED;
  if (Parent && !indirect) {
    LinkDirectly(F, Parent);
  } else if (Parent) {
    link->Child = F;
    ListInsertTail(&Parent->IndirectChildren, &link->Links);
    F->ParentFcb = Parent;
    F->IndirectLink = link;
  }
  UnlockFcb(F);
  // Done after the FcbMutex is let go, because this can raise and would otherwise leave the Fcb
  // locked.
  InsertInTableOrUnlink(F);
}

// The Fcb must already be out of the table and unlinked from its parent; neither is done here.
VOID DeleteFcb(IrpContext*, Fcb* F) {
  Vcb* v = F->Vcb;
  FsRtlTeardownPerStreamContexts(&F->Header);
  // A resource must be deleted before its memory is given back, since the system keeps initialised
  // resources on a list of its own.
  ExDeleteResourceLite(F->Header.PagingIoResource);
  ExFreeToNPagedLookasideList(&FsData.PagingResourceList, F->Header.PagingIoResource);
  ExDeleteResourceLite(&F->Nonpaged->FcbResource);
  ExFreePool(F->Nonpaged);
  if (F->FullName.Buffer) ExFreePool(F->FullName.Buffer);
  if (!IsIndexFcb(F)) {
    if (F->FileLock) FsRtlFreeFileLock(F->FileLock);
    FsRtlUninitializeOplock(&F->Oplock);
  }
  // These two Fcbs are pointed to by the volume itself, so the pointer is cleared and the volume's
  // two counts drop by one.
  if (F == v->RootIndexFcb || F == v->VolumeDasdFcb) {
    if (F == v->RootIndexFcb) v->RootIndexFcb = nullptr;
    if (F == v->VolumeDasdFcb) v->VolumeDasdFcb = nullptr;
    InterlockedDecrement(reinterpret_cast<LONG volatile*>(&v->VcbReference));
    InterlockedDecrement(reinterpret_cast<LONG volatile*>(&v->VcbUserReference));
  }
  ExFreePool(F);
}

// Deletes Starting if nothing references it, then moves up. Unlinking a direct child lowers its
// parent's count, so a directory whose last reference was that child goes in the next round. The
// walk ends at the first Fcb still referenced or after one without a parent.
VOID TeardownStructures(IrpContext* C, Fcb* Starting, BOOLEAN* RemovedStarting) {
  IrpContext* top = C->TopLevel ? C->TopLevel : C;
  *RemovedStarting = FALSE;
  // The mark sits on the top-level context, so a nested call within the same request sees it and
  // returns with nothing removed.
  if (top->Flags & IRP_CONTEXT_IN_TEARDOWN) return;
  top->Flags |= IRP_CONTEXT_IN_TEARDOWN;
  Vcb* v = Starting->Vcb;
  Fcb* current = Starting;
  Fcb* heldParent = nullptr;  // its resource was taken here
  while (current) {
    if (IsIndexFcb(current) && current->FcbUserReference == 0 && current->InternalStream)
      DeleteInternalStream(C, current);
    if (current->FcbReference != 0) break;
    Fcb* parent = current->ParentFcb;
    // Taken before the VcbMutex because it may wait, and kept into the next round, where the
    // parent becomes current.
    if (parent) ExAcquireResourceExclusiveLite(&parent->Nonpaged->FcbResource, TRUE);
    LockVcb(v);
    // The earlier test ran without the VcbMutex, and a new reference may have arrived during the
    // waits. Any resource held on current itself is released after the loop.
    if (current->FcbReference != 0) {
      UnlockVcb(v);
      if (parent) ExReleaseResourceLite(&parent->Nonpaged->FcbResource);
      break;
    }
    // Unlinking and leaving the table happen under one hold of the VcbMutex, so no other holder of
    // it sees the Fcb half removed.
    UnlinkFromParent(current);
    // Indirect children outlive this Fcb; their pointers to it and to the freed records are
    // cleared, and no count needs adjusting.
    while (PLIST_ENTRY e = ListRemoveHead(&current->IndirectChildren)) {
      FcbLink* link = FS_CONTAINING(e, FcbLink, Links);
      link->Child->ParentFcb = nullptr;
      link->Child->IndirectLink = nullptr;
      ExFreePool(link);
    }
    TakeOutOfTable(v, current);
    UnlockVcb(v);
    // The formatter's file is closed only for a file key with a nonzero handle, not marked
    // removed, whose handle count is exactly one.
    if (IsFileKey(current->Key) && current->Key.Handle && !(current->FcbState & FCB_STATE_REMOVED) &&
        current->HandleCount == 1)
      DriveCloseFcbFile(v->Drive, current);
    if (current == Starting) {
      *RemovedStarting = TRUE;
      // The caller holds it and will not release a resource that is gone.
      while (ExIsResourceAcquiredSharedLite(&current->Nonpaged->FcbResource))
        ExReleaseResourceLite(&current->Nonpaged->FcbResource);
    }
    // Must be released before DeleteFcb deletes the resource. Starting never matches, since
    // heldParent is still null in the first round.
    if (current == heldParent) ExReleaseResourceLite(&current->Nonpaged->FcbResource);
    DeleteFcb(C, current);
    heldParent = parent;
    current = parent;
  }
  // Reached with a parent held only when the walk stopped at an Fcb that stays.
  if (heldParent) ExReleaseResourceLite(&heldParent->Nonpaged->FcbResource);
  top->Flags &= ~IRP_CONTEXT_IN_TEARDOWN;
}

Ccb* CreateCcb(IrpContext*, Fcb* F, ULONG Flags) {
  auto* c = static_cast<Ccb*>(FsRtlAllocatePoolWithTag(PagedPool, sizeof(Ccb), TAG_CCB));
  RtlZeroMemory(c, sizeof(Ccb));
  c->NodeTypeCode = NODE_CCB;
  c->NodeByteSize = sizeof(Ccb);
  c->Flags = Flags;
  c->Fcb = F;
  ExInitializeFastMutex(&c->EnumerationMutex);
  return c;
}

VOID DeleteCcb(IrpContext*, Ccb* C) {
  // VersionExpression points into this same buffer and must not be freed separately.
  if (C->SearchExpression.Buffer) ExFreePool(C->SearchExpression.Buffer);
  if (C->OwnedName) ExFreePool(C->OwnedName);
  ExFreePool(C);
}

// The lock is made on first need. Test and store both happen under the FcbMutex, so two threads
// cannot each make one, and the raise waits until the mutex is free.
BOOLEAN CreateFileLock(IrpContext*, Fcb* F, BOOLEAN RaiseOnError) {
  BOOLEAN ok = TRUE;
  LockFcb(F);
  if (!F->FileLock) {
    F->FileLock = FsRtlAllocateFileLock(nullptr, nullptr);
    ok = F->FileLock != nullptr;
  }
  UnlockFcb(F);
  if (!ok && RaiseOnError) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  return ok;
}

TYPE_OF_OPEN DecodeFileObject(IrpContext*, PFILE_OBJECT File, Fcb** F, Ccb** C) {
  // Undoes the packing of SetFileObject: the low three bits give the kind, the rest the Ccb. A
  // null FsContext means unopened, whatever those bits say.
  auto word = reinterpret_cast<ULONG_PTR>(File->FsContext2);
  *F = static_cast<Fcb*>(File->FsContext);
  *C = reinterpret_cast<Ccb*>(word & ~TYPE_OF_OPEN_MASK);
  auto kind = static_cast<TYPE_OF_OPEN>(word & TYPE_OF_OPEN_MASK);
  if (!*F) return UnopenedFileObject;
  return kind;
}

VOID SetFileObject(IrpContext*, PFILE_OBJECT File, TYPE_OF_OPEN Kind, Fcb* F, Ccb* C) {
  if (Kind == UnopenedFileObject) {
    File->FsContext = nullptr;
    File->FsContext2 = nullptr;
    return;
  }
  File->FsContext = F;
  // Pool blocks are at least 8-byte aligned, which leaves the low three bits free for the kind: a
  // Ccb at 0x1000 opened as UserFileOpen (4) is stored as 0x1004.
  File->FsContext2 = reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(C) | Kind);
  // All file objects of one Fcb share its section pointers, and so the same cached data.
  File->SectionObjectPointer = &F->Nonpaged->SegmentObject;
}
