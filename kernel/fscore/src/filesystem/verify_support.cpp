// Checks every request makes of its volume's condition, the verify a changed medium asks for,
// and the dismount check that decides when a volume's records can go.
#include <initializer_list>

#include "filesystem/fs_request.h"

namespace {

// References a volume that may go holds: the mount's own and the two volume Fcbs'.
constexpr ULONG VCB_IDLE_REFERENCES = 4;
// User references of an otherwise unused volume: the root and the volume Fcb.
constexpr ULONG VCB_IDLE_USER_REFERENCES = 3;

[[noreturn]] VOID RaiseWithVerifyDevice(IrpContext* C, Vcb* V, NTSTATUS Status) {
  if (C && C->Irp) IoSetHardErrorOrVerifyDevice(C->Irp, V->Vpb->RealDevice);
  FS_RAISE(C, Status, FS_FILE_VERIFY);
}

BOOLEAN DeviceAsksVerify(Vcb* V) {
  return V->Vpb && (V->Vpb->RealDevice->Flags & DO_VERIFY_VOLUME) != 0;
}

BOOLEAN IsRelativeCreate(IrpContext* C) {
  PFILE_OBJECT f = C->Irp ? IoGetCurrentIrpStackLocation(C->Irp)->FileObject : nullptr;
  return f && f->RelatedFileObject;
}

// Returns TRUE while the Vcb still exists.
BOOLEAN DismountVcb(IrpContext* C, Vcb* V) {
  V->VcbCondition = VCB_DISMOUNT_IN_PROGRESS;
  // The volume's own hold on its two Fcbs; the Vcb's counts drop when the Fcbs are deleted.
  for (Fcb* f : {V->VolumeDasdFcb, V->RootIndexFcb}) {
    if (!f) continue;
    LockVcb(V);
    --f->FcbReference;
    --f->FcbUserReference;
    UnlockVcb(V);
  }
  PurgeVolume(C, V, TRUE);
  FlushVolumeFiles(C, V);
  --V->VcbReference;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  PVPB vpb = V->Vpb;
  BOOLEAN remaining = !NothingHoldsVcb(V);
  if (!remaining) V->Ending = TRUE;
  PDEVICE_OBJECT real = vpb->RealDevice;
  if (real->Vpb == vpb) {
    if (remaining) {
      HandSpareVpbToDevice(V);
      IoReleaseVpbSpinLock(irql);
      return TRUE;
    }
    --vpb->ReferenceCount;
    vpb->DeviceObject = nullptr;
    vpb->Flags &= ~(VPB_MOUNTED | VPB_LOCKED);
    IoReleaseVpbSpinLock(irql);
    // The device keeps its VPB for the next mount.
    V->Vpb = nullptr;
    DeleteVcb(C, V);
    return FALSE;
  }
  if (remaining) {
    IoReleaseVpbSpinLock(irql);
    return TRUE;
  }
  --vpb->ReferenceCount;
  IoReleaseVpbSpinLock(irql);
  DeleteVcb(C, V);
  return FALSE;
}

}  // namespace

BOOLEAN NothingHoldsVcb(Vcb* V) {
  return V->VcbReference == 0 && V->Vpb && V->Vpb->ReferenceCount == 1 && V->PurgeHolds == 0;
}

BOOLEAN HandSpareVpbToDevice(Vcb* V) {
  PVPB spare = V->SpareVpb;
  if (!spare) return FALSE;
  PVPB vpb = V->Vpb;
  V->SpareVpb = nullptr;
  RtlZeroMemory(spare, sizeof(VPB));
  spare->Type = IO_TYPE_VPB;
  spare->Size = sizeof(VPB);
  spare->RealDevice = vpb->RealDevice;
  spare->Flags = vpb->Flags & VPB_REMOVE_PENDING;
  vpb->RealDevice->Vpb = spare;
  return TRUE;
}

// The caller holds the volume exclusive: closes on other threads, which tear Fcbs down holding
// it shared, wait, so the walk's restart key stays valid.
NTSTATUS FlushVolumeFiles(IrpContext* C, Vcb* V) {
  NTSTATUS result = STATUS_SUCCESS;
  PVOID restart = nullptr;
  while (Fcb* f = GetNextFcb(C, V, &restart)) {
    SECTION_OBJECT_POINTERS* s = &f->Nonpaged->SegmentObject;
    if (!s->SharedCacheMap || IsIndexFcb(f)) continue;
    IO_STATUS_BLOCK iosb{};
    CcFlushCache(s, nullptr, 0, &iosb);
    if (!NT_SUCCESS(iosb.Status) && NT_SUCCESS(result)) result = iosb.Status;
  }
  return result;
}

ULONG VerifyVcb(IrpContext* C, Vcb* V) {
  BOOLEAN create = C->MajorFunction == IRP_MJ_CREATE;
  if (V->VcbCondition == VCB_INVALID || (V->VcbCondition == VCB_DISMOUNT_IN_PROGRESS && !create))
    FS_RAISE(C, STATUS_FILE_INVALID, FS_FILE_VERIFY);
  // A changed medium is verified before anything is opened on it.
  if (DeviceAsksVerify(V)) RaiseWithVerifyDevice(C, V, STATUS_VERIFY_REQUIRED);
  // Before a file is opened the drive is asked, so that a medium taken out or swapped since its
  // last poll is not answered for from the old one's volume. (An open of the volume itself is
  // the drive's own, to lock or dismount it.)
  if (create && !IsRelativeCreate(C) && !IsCreateOfVolume(C) && (V->VcbState & VCB_STATE_REMOVABLE_MEDIA) &&
      V->VcbCondition == VCB_MOUNTED) {
    DriveCheckMedium(V->Drive);
    if (!DriveStillOnMountOf(V)) {
      V->Vpb->RealDevice->Flags |= DO_VERIFY_VOLUME;
      RaiseWithVerifyDevice(C, V, STATUS_VERIFY_REQUIRED);
    }
  }
  // So is a medium the drive dismounted under the volume while files were open: the volume's
  // files are purged, and the medium in the drive now gets a volume of its own.
  if (create && !IsRelativeCreate(C) && (V->VcbState & VCB_STATE_REMOVABLE_MEDIA) &&
      (V->VcbCondition == VCB_NOT_MOUNTED || V->VcbCondition == VCB_DISMOUNT_IN_PROGRESS ||
       V->VcbCondition == VCB_PURGED)) {
    V->Vpb->RealDevice->Flags |= DO_VERIFY_VOLUME;
    RaiseWithVerifyDevice(C, V, STATUS_VERIFY_REQUIRED);
  }
  if (V->VcbCondition == VCB_NOT_MOUNTED) RaiseWithVerifyDevice(C, V, STATUS_WRONG_VOLUME);
  if (V->VcbCondition == VCB_DISMOUNT_IN_PROGRESS) FS_RAISE(C, STATUS_FILE_INVALID, FS_FILE_VERIFY);
  return V->VcbCondition;
}

BOOLEAN VerifyFcbOperation(IrpContext* C, Fcb* F) {
  Vcb* v = F->Vcb;
  if (C && C->Irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(C->Irp)->FileObject;
    BOOLEAN paging = (C->Irp->Flags & IRP_PAGING_IO) != 0;
    BOOLEAN allowed = C->MajorFunction == IRP_MJ_CLOSE ||
                      C->MajorFunction == IRP_MJ_QUERY_INFORMATION ||
                      (C->MajorFunction == IRP_MJ_READ && (C->MinorFunction & IRP_MN_MDL));
    if (file && (file->Flags & FO_CLEANUP_COMPLETE) && !paging && !allowed)
      FS_RAISE(C, STATUS_FILE_CLOSED, FS_FILE_VERIFY);
  }
  ULONG condition = v->VcbCondition;
  if (!C)
    return (condition == VCB_MOUNT_IN_PROGRESS || condition == VCB_MOUNTED) && !DeviceAsksVerify(v);
  if (condition == VCB_INVALID || condition == VCB_DISMOUNT_IN_PROGRESS)
    FS_RAISE(C, STATUS_FILE_INVALID, FS_FILE_VERIFY);
  if (DeviceAsksVerify(v)) RaiseWithVerifyDevice(C, v, STATUS_VERIFY_REQUIRED);
  if (condition == VCB_NOT_MOUNTED) RaiseWithVerifyDevice(C, v, STATUS_WRONG_VOLUME);
  return TRUE;
}

VOID VerifyPurgeWrite(IrpContext* C, Fcb* F) {
  if (DeviceAsksVerify(F->Vcb)) FS_RAISE(C, STATUS_TOO_LATE, FS_FILE_VERIFY);
}

NTSTATUS PerformVerify(IrpContext* C, PIRP Irp, PDEVICE_OBJECT Device) {
  if (C->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL &&
      (C->MinorFunction == IRP_MN_MOUNT_VOLUME || C->MinorFunction == IRP_MN_VERIFY_VOLUME))
    return PostRequest(C, Irp);
  Vcb* v = C->Vcb;
  NTSTATUS s = STATUS_SUCCESS;
  if (Device->Flags & DO_VERIFY_VOLUME) {
    s = IoVerifyVolume(Device, IsCreateOfVolume(C));
    if (v) {
      if (s == STATUS_WRONG_VOLUME && v->VcbCondition == VCB_MOUNTED) s = STATUS_SUCCESS;
      else if (NT_SUCCESS(s) && v->VcbCondition != VCB_MOUNTED) s = STATUS_WRONG_VOLUME;
      ULONG cond = v->VcbCondition;
      if ((cond == VCB_NOT_MOUNTED || cond == VCB_INVALID || cond == VCB_DISMOUNT_IN_PROGRESS) &&
          v->VcbReference <= VCB_IDLE_REFERENCES) {
        ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
        ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
        if (CheckForDismount(C, v, FALSE)) ExReleaseResourceLite(&v->VcbResource);
        ExReleaseResourceLite(&FsData.DataResource);
      }
    }
    if (C->MajorFunction == IRP_MJ_CREATE && !IsRelativeCreate(C) &&
        (NT_SUCCESS(s) || s == STATUS_WRONG_VOLUME)) {
      Irp->IoStatus.Information = IO_REMOUNT;
      CompleteRequest(C, Irp, STATUS_REPARSE);
      return STATUS_REPARSE;
    }
    if (!NT_SUCCESS(s)) {
      if (IsUserInducedStatus(s)) IoSetHardErrorOrVerifyDevice(Irp, Device);
      RaiseStatus(C, s, TRUE, FS_FILE_VERIFY, __LINE__);
    }
  }
  return PostRequest(C, Irp);
}

BOOLEAN CheckForDismount(IrpContext* C, Vcb* V, BOOLEAN Force) {
  FlushVolumeFiles(C, V);
  if (V->VcbCondition == VCB_DISMOUNT_IN_PROGRESS) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    BOOLEAN ending = NothingHoldsVcb(V);
    if (ending) V->Ending = TRUE;
    IoReleaseVpbSpinLock(irql);
    if (!ending) return TRUE;
    DeleteVcb(C, V);
    return FALSE;
  }
  if (V->VcbUserReference < VCB_IDLE_USER_REFERENCES || Force) return DismountVcb(C, V);
  return TRUE;
}

VOID ScanForDismount(IrpContext* C) {
  for (PLIST_ENTRY e = FsData.VcbQueue.Flink; e != &FsData.VcbQueue;) {
    Vcb* v = FS_CONTAINING(e, Vcb, VcbLinks);
    e = e->Flink;  // the check may delete it
    ULONG cond = v->VcbCondition;
    if (cond == VCB_INVALID || cond == VCB_DISMOUNT_IN_PROGRESS || cond == VCB_PURGED ||
        (cond == VCB_NOT_MOUNTED && v->VcbReference <= VCB_IDLE_REFERENCES)) {
      ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
      if (CheckForDismount(C, v, FALSE)) ExReleaseResourceLite(&v->VcbResource);
    }
  }
}
