// Volume control blocks: set-up at mount, the volume's own Fcbs, internal streams, the purge,
// the open counts a dismount asks for, and the volume's side of the drive bridge.
#include <runtime/time.h>

#include <initializer_list>

#include "filesystem/fs_request.h"

namespace {


VOID AddOpenReferences(Vcb* V, Fcb* F) {
  ++F->FcbReference;
  ++F->FcbUserReference;
  ++V->VcbReference;
  ++V->VcbUserReference;
}

// CreateFcb for a caller holding the VcbMutex: a failure gives the mutex back before it raises.
Fcb* CreateFcbOrUnlock(IrpContext* C, Vcb* V, FileKey Key, NODE_TYPE_CODE NodeType) {
  try {
    return CreateFcb(C, Key, NodeType, nullptr);
  } catch (NtStatusException&) {
    UnlockVcb(V);
    throw;
  }
}

// --- The volume's side of the drive bridge ---
Vcb* AsVcb(PVOID Volume) { return static_cast<Vcb*>(Volume); }
Fcb* AsFcb(PVOID F) { return static_cast<Fcb*>(F); }

ULONG GetCondition(PVOID V) { return AsVcb(V)->VcbCondition; }
// Under the volume's lock, as the file system changes the condition: a volume given up already
// stays so. A dismount under way has let go of the volume's own references, and the check that
// ends the volume once the last other one goes looks for it; set back to purged, the volume
// would be dismounted a second time and never end.
VOID MarkPurged(PVOID V) {
  Vcb* v = AsVcb(V);
  ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
  const ULONG condition = v->VcbCondition;
  if (condition != VCB_DISMOUNT_IN_PROGRESS && condition != VCB_INVALID) v->VcbCondition = VCB_PURGED;
  ExReleaseResourceLite(&v->VcbResource);
}
BOOLEAN CanDismountNow(PVOID V) { return AsVcb(V)->VcbCleanup == 0; }
VOID FlushVolume(PVOID V) {
  ExAcquireResourceExclusiveLite(&AsVcb(V)->VcbResource, TRUE);
  FlushVolumeFiles(nullptr, AsVcb(V));
  ExReleaseResourceLite(&AsVcb(V)->VcbResource);
}
BOOLEAN HasDirtyData(PVOID) { return FALSE; }
VOID LockTable(PVOID V) { ExAcquireResourceExclusiveLite(&AsVcb(V)->VcbResource, TRUE); }
VOID UnlockTable(PVOID V) { ExReleaseResourceLite(&AsVcb(V)->VcbResource); }
PVOID NextFcb(PVOID V, PVOID Previous) {
  // The walk restarts and skips past Previous: the table may change between calls.
  PVOID restart = nullptr;
  BOOLEAN passed = Previous == nullptr;
  while (Fcb* f = GetNextFcb(nullptr, AsVcb(V), &restart)) {
    if (passed && f != AsVcb(V)->VolumeDasdFcb && f != AsVcb(V)->RootIndexFcb) return f;
    if (f == Previous) passed = TRUE;
  }
  return nullptr;
}
VOID FlushAndPurgeFcb(PVOID F) {
  SECTION_OBJECT_POINTERS* s = &AsFcb(F)->Nonpaged->SegmentObject;
  MmFlushImageSection(s, MmFlushForWrite);
  if (s->DataSectionObject || s->SharedCacheMap) {
    IO_STATUS_BLOCK iosb;
    CcFlushCache(s, nullptr, 0, &iosb);
    // Data that could not be written is kept, not dropped with the cache.
    if (NT_SUCCESS(iosb.Status)) CcPurgeCacheSection(s, nullptr, 0, FALSE);
  }
}
VOID DescribeFcb(PVOID P, FcbBridgeInfo* Out) {
  Fcb* f = AsFcb(P);
  Out->File = reinterpret_cast<DRIVE_FILE>(f->Key.Handle);
  Out->KeyHigh = f->Key.High;
  Out->HandleCount = f->HandleCount;
  Out->LastWriteTime = f->LastWriteTime;
  Out->Name = f->FullName;
  Out->DeletePending = (f->FcbState & FCB_STATE_DELETE_PENDING) != 0;
  Out->Purged = (f->FcbState & FCB_STATE_REMOVED) != 0;
}
VOID ChangeFcb(PVOID P, FcbBridgeChange Change) {
  Fcb* f = AsFcb(P);
  switch (Change) {
    case FCB_MARK_PURGED: f->FcbState |= FCB_STATE_REMOVED; break;
    case FCB_CLEAR_DELETE_PENDING: f->FcbState &= ~FCB_STATE_DELETE_PENDING; break;
    case FCB_DROP_HANDLE:
      if (f->HandleCount) --f->HandleCount;
      break;
  }
}
// Named by the root's stream, as the mount announced the volume: programs that keep a disc's
// state (blank, its label) hear that the disc went.
VOID AnnounceDismount(PVOID V) {
  Fcb* root = AsVcb(V)->RootIndexFcb;
  if (root && root->InternalStream) FsRtlNotifyVolumeEvent(root->InternalStream, FSRTL_VOLUME_DISMOUNT);
}

PVOID HoldLinkedVolume(PVOID const* Link) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  Vcb* v = AsVcb(*Link);
  if (v && v->Ending) v = nullptr;
  if (v) ++v->PurgeHolds;
  IoReleaseVpbSpinLock(irql);
  return v;
}
VOID ReleaseVolume(PVOID P) {
  Vcb* v = AsVcb(P);
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  --v->PurgeHolds;
  // A dismount check that found the volume held left it behind for this moment.
  BOOLEAN left = v->VcbCondition == VCB_DISMOUNT_IN_PROGRESS && NothingHoldsVcb(v);
  IoReleaseVpbSpinLock(irql);
  if (left) QueueDismountScan();
}

const VolumeBridgeOps volumeBridge = {GetCondition, MarkPurged,   CanDismountNow, FlushVolume,
                                      HasDirtyData, LockTable,    UnlockTable,    NextFcb,
                                      FlushAndPurgeFcb, DescribeFcb, ChangeFcb,   AnnounceDismount,
                                      HoldLinkedVolume, ReleaseVolume};

}  // namespace

VOID RegisterVolumeBridge() { SetVolumeBridge(&volumeBridge); }

VolumeDeviceObject* VolumeDeviceOf(Vcb* V) { return FS_CONTAINING(V, VolumeDeviceObject, Vcb); }

Vcb* VcbOfVolumeDevice(PDEVICE_OBJECT Device) {
  if (!Device || Device == FsData.FileSystemDeviceObject ||
      Device->DeviceType != FILE_DEVICE_CD_ROM_FILE_SYSTEM || !Device->DeviceExtension)
    return nullptr;
  Vcb* v = &static_cast<VolumeDeviceObject*>(Device->DeviceExtension)->Vcb;
  return v->NodeTypeCode == NODE_VCB ? v : nullptr;
}

VOID InitializeVcb(IrpContext*, Vcb* V, PDEVICE_OBJECT Target, PVPB Vpb) {
  RtlZeroMemory(V, sizeof(Vcb));
  V->NodeTypeCode = NODE_VCB;
  V->NodeByteSize = sizeof(Vcb);
  ListInit(&V->DirNotifyList);
  FsRtlNotifyInitializeSync(&V->NotifySync);
  V->SpareVpb = static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VPB), TAG_SPARE_VPB));
  if (!V->SpareVpb) {
    FsRtlNotifyUninitializeSync(&V->NotifySync);
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
  ExInitializeResourceLite(&V->VcbResource);
  ExInitializeResourceLite(&V->FileResource);
  ExInitializeFastMutex(&V->VcbMutex);
  ExInitializeFastMutex(&V->FcbTableMutex);
  ListInsertTail(&FsData.VcbQueue, &V->VcbLinks);
  ObReferenceObject(Target);
  V->TargetDeviceObject = Target;
  V->Vpb = Vpb;
  if (Vpb->RealDevice->Characteristics & FILE_REMOVABLE_MEDIA) V->VcbState |= VCB_STATE_REMOVABLE_MEDIA;
  InitializeFcbTable(V);
  V->VcbCondition = VCB_MOUNT_IN_PROGRESS;
  V->VcbReference = VCB_INITIAL_REFERENCES;
}

VOID DeleteVcb(IrpContext*, Vcb* V) {
  if (V->SpareVpb) ExFreePool(V->SpareVpb);
  V->SpareVpb = nullptr;
  // A VPB the device no longer uses is the volume's to free; the device keeps its current one.
  if (V->Vpb && V->Vpb != V->Vpb->RealDevice->Vpb) {
    ExFreePool(V->Vpb);
  } else if (V->Vpb) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    V->Vpb->DeviceObject = nullptr;
    V->Vpb->Flags &= ~(VPB_MOUNTED | VPB_LOCKED);
    IoReleaseVpbSpinLock(irql);
  }
  V->Vpb = nullptr;
  // The caller's hold on the volume ends with it.
  while (ExIsResourceAcquiredSharedLite(&V->VcbResource)) ExReleaseResourceLite(&V->VcbResource);
  ObDereferenceObject(V->TargetDeviceObject);
  ListRemove(&V->VcbLinks);
  ExDeleteResourceLite(&V->VcbResource);
  ExDeleteResourceLite(&V->FileResource);
  FsRtlNotifyUninitializeSync(&V->NotifySync);
  if (V->Drive) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    UnlinkDriveVolume(V->Drive, V);
    IoReleaseVpbSpinLock(irql);
  }
  V->Drive = nullptr;
  V->NodeTypeCode = 0;
  IoDeleteDevice(VolumeDeviceOf(V)->DeviceObject);
}

VOID CreateVolumeFcbs(IrpContext* C, Vcb* V) {
  V->BlockSize = BLOCK_SIZE;
  V->BlockShift = BLOCK_SHIFT;
  V->BlockMask = BLOCK_SIZE - 1;

  LockVcb(V);
  Fcb* root = CreateFcbOrUnlock(C, V, FileKey{0, 0, 0}, NODE_INDEX_FCB);
  V->RootIndexFcb = root;
  AddOpenReferences(V, root);
  root->FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  root->FcbState |= FCB_STATE_INITIALIZED;
  UnlockVcb(V);
  FindRecord rootFind{};
  rootFind.Attributes = FILE_ATTRIBUTE_DIRECTORY;
  try {
    InitializeDirectoryFcb(C, root, nullptr, &rootFind);
  } catch (NtStatusException&) {
    DeleteFcb(C, root);  // gives back the volume's counts the root took
    throw;
  }
  static const WCHAR rootName[] = {u'\\', 0};
  if (!root->FullName.Buffer) {
    root->FullName.Buffer = static_cast<PWSTR>(FsRtlAllocatePoolWithTag(PagedPool, sizeof(WCHAR), TAG_FULL_NAME));
    root->FullName.Buffer[0] = u'\\';
    root->FullName.Length = root->FullName.MaximumLength = sizeof(WCHAR);
    root->FinalNameOffset = sizeof(WCHAR);
  }
  CreateInternalStream(C, V, root, rootName);

  LockVcb(V);
  Fcb* volume = CreateFcbOrUnlock(C, V, FileKey{VOLUME_STREAM_HANDLE, VOLUME_STREAM_HIGH, 0}, NODE_DATA_FCB);
  V->VolumeDasdFcb = volume;
  AddOpenReferences(V, volume);
  volume->Header.Resource = &V->FileResource;
  volume->FcbState |= FCB_STATE_INITIALIZED;
  UnlockVcb(V);

  WCHAR longName[LONG_NAME_CHARS + 1];
  WCHAR shortName[SHORT_NAME_CHARS + 1];
  UNICODE_STRING longString{0, sizeof(longName), longName};
  UNICODE_STRING shortString{0, sizeof(shortName), shortName};
  UNICODE_STRING rootPath{sizeof(WCHAR), sizeof(WCHAR), const_cast<PWSTR>(rootName)};
  ULONG attributes = 0;
  LONG modified = 0;
  ULONGLONG size = 0;
  // A failed query leaves zero times.
  DriveGetAttribs(V->Drive, &rootPath, &longString, &shortString, &attributes, 0, &modified, &size);
  for (Fcb* f : {root, volume}) {
    f->RawCreationTime = f->RawModificationTime = f->RawModificationTime2 = modified;
    f->CreationTime = f->LastWriteTime =
        modified ? TimeUnixToNt(TimeUnixLocalToUct(modified)) : 0;
    f->LastAccessTime = 0;
  }
}

VOID CreateInternalStream(IrpContext*, Vcb* V, Fcb* F, PCWSTR Name) {
  LockFcb(F);
  if (F->InternalStream) {
    UnlockFcb(F);
    return;
  }
  PFILE_OBJECT stream = IoCreateStreamFileObjectLite(nullptr, V->Vpb->RealDevice);
  if (!stream) {
    UnlockFcb(F);
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
  stream->ReadAccess = TRUE;
  stream->WriteAccess = FALSE;
  stream->DeleteAccess = FALSE;
  stream->SectionObjectPointer = &F->Nonpaged->SegmentObject;
  SetFileObject(nullptr, stream, StreamFileOpen, F, nullptr);
  (void)Name;  // the stand-in's stream objects carry no name of their own
  F->InternalStream = stream;
  ++F->FcbReference;
  ++V->VcbReference;
  CC_FILE_SIZES sizes{F->Header.AllocationSize, F->Header.FileSize, F->Header.ValidDataLength};
  CcInitializeCacheMap(stream, &sizes, TRUE, &FsData.CacheManagerVolumeCallbacks, F);
  UnlockFcb(F);
}

VOID DeleteInternalStream(IrpContext*, Fcb* F) {
  LockFcb(F);
  PFILE_OBJECT stream = F->InternalStream;
  F->InternalStream = nullptr;
  UnlockFcb(F);
  if (!stream) return;
  if (stream->PrivateCacheMap) CcUninitializeCacheMap(stream, nullptr, nullptr);
  ObDereferenceObject(stream);
}

NTSTATUS PurgeVolume(IrpContext* C, Vcb* V, BOOLEAN DismountUnderway, PurgeData Data) {
  FspClose(V);
  NTSTATUS result = STATUS_SUCCESS;
  ExAcquireResourceExclusiveLite(&V->FileResource, TRUE);
  PVOID restart = nullptr;
  Fcb* previous = nullptr;
  for (Fcb* f = GetNextFcb(C, V, &restart); f;) {
    LockVcb(V);
    ++f->FcbReference;
    if (previous) --previous->FcbReference;
    UnlockVcb(V);
    if (previous) {
      BOOLEAN removed;
      ExAcquireResourceExclusiveLite(&previous->Nonpaged->FcbResource, TRUE);
      TeardownStructures(C, previous, &removed);
      if (!removed) ExReleaseResourceLite(&previous->Nonpaged->FcbResource);
    }
    SECTION_OBJECT_POINTERS* s = &f->Nonpaged->SegmentObject;
    MmFlushImageSection(s, MmFlushForWrite);
    if (s->DataSectionObject) {
      NTSTATUS status = STATUS_SUCCESS;
      if (Data == PURGE_WRITE_FIRST) {
        IO_STATUS_BLOCK iosb{};
        CcFlushCache(s, nullptr, 0, &iosb);
        status = iosb.Status;
      }
      // Data that could not be written stays cached rather than dropped.
      if (NT_SUCCESS(status) && !CcPurgeCacheSection(s, nullptr, 0, FALSE)) status = STATUS_UNABLE_TO_DELETE_SECTION;
      if (!NT_SUCCESS(status) && NT_SUCCESS(result)) result = status;
    }
    if (DismountUnderway && IsIndexFcb(f)) DeleteInternalStream(C, f);
    previous = f;
    // The restart key may name an Fcb the teardown removed: restart and skip what was seen.
    restart = nullptr;
    Fcb* next = nullptr;
    BOOLEAN passed = FALSE;
    while (Fcb* candidate = GetNextFcb(C, V, &restart)) {
      if (passed) {
        next = candidate;
        break;
      }
      if (candidate == f) passed = TRUE;
    }
    f = next;
  }
  if (previous) {
    LockVcb(V);
    --previous->FcbReference;
    UnlockVcb(V);
    BOOLEAN removed;
    ExAcquireResourceExclusiveLite(&previous->Nonpaged->FcbResource, TRUE);
    TeardownStructures(C, previous, &removed);
    if (!removed) ExReleaseResourceLite(&previous->Nonpaged->FcbResource);
  }
  if (DismountUnderway && V->VolumeDasdFcb) {
    Fcb* volume = V->VolumeDasdFcb;
    SECTION_OBJECT_POINTERS* s = &volume->Nonpaged->SegmentObject;
    if (s->DataSectionObject) CcPurgeCacheSection(s, nullptr, 0, FALSE);
    BOOLEAN removed;
    ExAcquireResourceExclusiveLite(&volume->Nonpaged->FcbResource, TRUE);
    TeardownStructures(C, volume, &removed);
    if (!removed) ExReleaseResourceLite(&volume->Nonpaged->FcbResource);
  }
  ExReleaseResourceLite(&V->FileResource);
  return result;
}

ULONG CountUnsharedDeleteOpens(Vcb* V) {
  if (!V->Drive) return 0;
  ULONG count = 0;
  PVOID restart = nullptr;
  while (Fcb* f = GetNextFcb(nullptr, V, &restart))
    if (IsFileKey(f->Key) && f->Key.Handle && f->Key.Handle != VOLUME_STREAM_HANDLE &&
        f->ShareAccess.OpenCount && f->ShareAccess.SharedDelete < f->ShareAccess.OpenCount)
      ++count;
  return count;
}
