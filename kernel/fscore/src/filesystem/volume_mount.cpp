// Mount and verify requests: the core answers for the drives it owns, linking the I/O
// manager's volume (device, VPB, volume device, Vcb) to its Drive once the drive's service
// thread has recognised the medium.
#include <fscore/status.h>

#include "control/drive.h"
#include "filesystem/fs_request.h"
#include "control/operation_record.h"

namespace {

constexpr ULONG MOUNT_WAIT_MS = 90 * 1000;
constexpr ULONG MOUNT_POLL_MS = 100;
constexpr ULONG LABEL_CHARS = 32;
constexpr ULONG FORMAT_NAME_CHARS = 32;

// What the medium says it is: its serial value and label.
struct MediumIdentity {
  ULONG Serial;
  USHORT LabelBytes;
  WCHAR Label[LABEL_CHARS + 1];
};

BOOLEAN ReadMediumIdentity(DRIVE T, MediumIdentity* Out) {
  RtlZeroMemory(Out, sizeof(*Out));
  CHAR format[FORMAT_NAME_CHARS + 1] = {};
  if (!DriveGetMediaInfo(T, &Out->Serial, Out->Label, LABEL_CHARS + 1, format, sizeof(format)))
    return FALSE;
  USHORT n = 0;
  while (n < LABEL_CHARS && Out->Label[n]) ++n;
  Out->LabelBytes = static_cast<USHORT>(n * sizeof(WCHAR));
  return TRUE;
}

LONG FormatterWalksOf(Drive* D) { return InterlockedCompareExchange(&D->FormatterWalks, 0, 0); }

BOOLEAN IsDriveEnabled(ULONGLONG Status1, ULONG Status3) {
  return (Status1 & S1_ENABLED) && !(Status3 & S3_USERDISABLED);
}

BOOLEAN SameMedium(const MediumIdentity& M, PVPB Vpb) {
  return M.Serial == Vpb->SerialNumber && M.LabelBytes == Vpb->VolumeLabelLength &&
         RtlEqualMemory(M.Label, Vpb->VolumeLabel, M.LabelBytes);
}

}  // namespace

BOOLEAN DriveStillOnMountOf(const Vcb* V) {
  return V->Drive && FormatterWalksOf(DriveFromTable(V->Drive)) == V->DriveWalk;
}

BOOLEAN WaitDriveReady(Drive* D, BOOLEAN* Formatting, BOOLEAN* MediaAnswer) {
  *Formatting = FALSE;
  ULONGLONG s1;
  ULONG s2, s3;
  QueryDriveStatus(D, &s1, &s2, &s3);
  *MediaAnswer = (s1 & S1_MEDIAPRESENT) || !IsDriveEnabled(s1, s3);
  BOOLEAN walkAsked = FALSE;
  LONG walksBefore = 0;
  ULONGLONG start = GetTimer();
  for (;;) {
    // Until the medium in the drive has been walked, the formatter may still answer for the one
    // that went (the same serial and label when it was a copy).
    if ((s2 & S2_RECOGNIZED) && (s1 & S1_MEDIAPRESENT) && D->WalkDone && !(s3 & S3_MOUNTING)) return TRUE;
    if (s3 & S3_FORMATTING) {
      *Formatting = TRUE;
      return FALSE;
    }
    // A medium no walk has read yet (auto-mount off, unmounted since, or the drive was still
    // becoming ready at the last walk) is walked once the drive is free: when the wait starts, or
    // when what kept the drive busy ended without a walk. One walk per open.
    if ((s1 & S1_MEDIAPRESENT) && !(s3 & (S3_BUSY | S3_MOUNTING)) && IsDriveEnabled(s1, s3) && !D->WalkDone &&
        !walkAsked) {
      walkAsked = TRUE;
      walksBefore = FormatterWalksOf(D);
      RunDriveOperation(D, OP_MOUNT, 0);
    } else {
      // The walk asked for runs on the drive's own thread: until it has started, a free drive
      // only means it has not started yet.
      const BOOLEAN walkPending = walkAsked && FormatterWalksOf(D) == walksBefore && (s1 & S1_MEDIAPRESENT);
      // A medium that went keeps its volume's formatter attached, and the drive reserved for
      // that volume's writes, until the dismount queued when it went has run: until then the
      // drive has not caught up, and a reserved drive would answer "not recognised".
      const BOOLEAN dismountPending = !(s1 & S1_MEDIAPRESENT) && (s2 & S2_ATTACHED);
      if ((!(s3 & (S3_BUSY | S3_MOUNTING | S3_UNMOUNTING)) && !walkPending && !dismountPending) ||
          GetTimer() - start >= MOUNT_WAIT_MS) {
        // A medium that went while the drive was busy (its mount walk found it gone) is "no
        // medium", not a medium nothing recognised; so is one no walk could read yet, which a
        // program waits out while the drive becomes ready (the next open walks it again).
        *MediaAnswer = ((s1 & S1_MEDIAPRESENT) && D->WalkDone) || !IsDriveEnabled(s1, s3);
        return FALSE;
      }
      ThreadSleep(MOUNT_POLL_MS);
    }
    QueryDriveStatus(D, &s1, &s2, &s3);
  }
}

PDEVICE_OBJECT LetterDevice(ULONG Letter, BOOLEAN Topmost) {
  WCHAR path[] = {u'\\', u'?', u'?', u'\\', static_cast<WCHAR>(Letter), u':', 0};
  UNICODE_STRING name{6 * sizeof(WCHAR), sizeof(path), path};
  PFILE_OBJECT file;
  PDEVICE_OBJECT device;
  if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &device)))
    return nullptr;
  PDEVICE_OBJECT found = Topmost ? IoGetAttachedDevice(file->DeviceObject) : file->DeviceObject;
  ObDereferenceObject(file);
  return found;
}

namespace {

// The drive whose letter's device is the one to mount, once its medium is recognised.
Drive* FindDriveForMount(PIRP Irp, BOOLEAN* MediaPresent) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT target = IoGetAttachedDevice(sp->Parameters.MountVolume.DeviceObject);
  PVPB vpb = sp->Parameters.MountVolume.Vpb;
  SystemLockScope scope;
  Drive* found = nullptr;
  for (Drive* d = DriveList; d && !found; d = d->Next)
    if (d->Letter && LetterDevice(d->Letter) == target) found = d;
  if (!found) return nullptr;
  BOOLEAN formatting, media;
  if (!WaitDriveReady(found, &formatting, &media)) {
    if (!media && !found->Table.IsDeviceReserved(&found->Table, nullptr)) *MediaPresent = FALSE;
    return nullptr;
  }
  found->VolumeParameterBlock = vpb;
  MediumIdentity id;
  ReadMediumIdentity(&found->Table, &id);
  vpb->SerialNumber = id.Serial;
  vpb->VolumeLabelLength = id.LabelBytes;
  RtlCopyMemory(vpb->VolumeLabel, id.Label, id.LabelBytes);
  return found;
}

VOID LinkVolumeToDrive(Vcb* V, Drive* D) {
  LinkDriveVolume(&D->Table, V);
  SystemLockScope scope;
  ULONGLONG s1;
  ULONG s2, s3;
  QueryDriveStatus(D, &s1, &s2, &s3);
  if ((D->Table.GetDriveCaps(&D->Table) & CAPS_READONLY) || !(s1 & S1_WRITABLE_DRIVE) ||
      !(s1 & S1_PHYSWRITABLE) || (s2 & S2_READONLY) || (s1 & S1_WRITEPROTECTED))
    V->VcbState |= VCB_STATE_READ_ONLY;
}

// An earlier volume of the same medium on the same device, waiting for its medium to return.
Vcb* FindDuplicateVcb(Vcb* New) {
  for (PLIST_ENTRY e = FsData.VcbQueue.Flink; e != &FsData.VcbQueue; e = e->Flink) {
    Vcb* v = FS_CONTAINING(e, Vcb, VcbLinks);
    if (v == New || v->VcbCondition != VCB_NOT_MOUNTED || !DriveStillOnMountOf(v)) continue;
    PVPB old = v->Vpb, fresh = New->Vpb;
    if (old->RealDevice == fresh->RealDevice && old->SerialNumber == fresh->SerialNumber &&
        old->VolumeLabelLength == fresh->VolumeLabelLength &&
        RtlEqualMemory(old->VolumeLabel, fresh->VolumeLabel, old->VolumeLabelLength))
      return v;
  }
  return nullptr;
}

// A mount that failed once its Vcb was set up: the volume goes as a dismount takes it, which
// gives the device its VPB back, unreferenced, for the next mount. The mount's resources are let
// go with it.
VOID AbandonMount(IrpContext* C, Vcb* V) {
  C->Vcb = nullptr;
  V->VcbReference -= VCB_SETUP_REFERENCES;
  if (CheckForDismount(C, V, TRUE)) ExReleaseResourceLite(&V->VcbResource);
  ExReleaseResourceLite(&FsData.DataResource);
}

NTSTATUS FsMountVolume(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PVPB vpb = sp->Parameters.MountVolume.Vpb;
  PDEVICE_OBJECT target = sp->Parameters.MountVolume.DeviceObject;
  BOOLEAN mediaPresent = TRUE;
  Drive* drive = FindDriveForMount(Irp, &mediaPresent);
  if (!drive) {
    NTSTATUS s = mediaPresent ? STATUS_UNRECOGNIZED_VOLUME : STATUS_NO_MEDIA_IN_DEVICE;
    CompleteRequest(C, Irp, s);
    return s;
  }
  ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
  ScanForDismount(C);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS s = IoCreateDevice(FsData.DriverObject, sizeof(VolumeDeviceObject), nullptr,
                              FILE_DEVICE_CD_ROM_FILE_SYSTEM, 0, FALSE, &device);
  if (!NT_SUCCESS(s)) {
    ExReleaseResourceLite(&FsData.DataResource);
    CompleteRequest(C, Irp, s);
    return s;
  }
  auto* volume = static_cast<VolumeDeviceObject*>(device->DeviceExtension);
  volume->DeviceObject = device;
  device->StackSize = static_cast<CCHAR>(target->StackSize + 1);
  if (device->AlignmentRequirement < target->AlignmentRequirement)
    device->AlignmentRequirement = target->AlignmentRequirement;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  volume->PostedRequestCount = volume->OverflowQueueCount = 0;
  ListInit(&volume->OverflowQueue);
  KeInitializeSpinLock(&volume->OverflowQueueSpinLock);
  vpb->DeviceObject = device;
  Vcb* v = &volume->Vcb;
  try {
    InitializeVcb(C, v, target, vpb);
  } catch (NtStatusException& e) {
    vpb->DeviceObject = nullptr;
    IoDeleteDevice(device);
    ExReleaseResourceLite(&FsData.DataResource);
    CompleteRequest(C, Irp, e.Status());
    return e.Status();
  }
  C->Vcb = v;
  ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  ++vpb->ReferenceCount;
  IoReleaseVpbSpinLock(irql);
  vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;

  if (Vcb* old = FindDuplicateVcb(v)) {
    // The medium came back: the device takes the old volume's VPB again.
    IoAcquireVpbSpinLock(&irql);
    old->Vpb->RealDevice = vpb->RealDevice;
    vpb->RealDevice->Vpb = old->Vpb;
    --vpb->ReferenceCount;
    vpb->DeviceObject = nullptr;
    IoReleaseVpbSpinLock(irql);
    ObDereferenceObject(old->TargetDeviceObject);
    ObReferenceObject(target);
    old->TargetDeviceObject = target;
    old->VcbCondition = VCB_MOUNTED;
    LinkVolumeToDrive(old, drive);
    ExReleaseResourceLite(&v->VcbResource);
    v->Vpb = nullptr;
    DeleteVcb(C, v);
    ExFreePool(vpb);  // the fresh VPB the device no longer points to
    ExReleaseResourceLite(&FsData.DataResource);
    CompleteRequest(C, Irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  try {
    v->Drive = &drive->Table;
    v->DriveWalk = FormatterWalksOf(drive);
    CreateVolumeFcbs(C, v);
  } catch (NtStatusException& e) {
    AbandonMount(C, v);
    CompleteRequest(C, Irp, e.Status());
    return e.Status();
  }
  LinkVolumeToDrive(v, drive);
  v->VcbReference -= VCB_SETUP_REFERENCES;
  v->VcbCondition = VCB_MOUNTED;
  // Once its resources are let go the volume may be dismounted at any moment: the stream the
  // announcement names is held until it is done.
  PFILE_OBJECT announced = v->RootIndexFcb ? v->RootIndexFcb->InternalStream : nullptr;
  if (announced) ObReferenceObject(announced);
  ExReleaseResourceLite(&v->VcbResource);
  ExReleaseResourceLite(&FsData.DataResource);
  if (MountReleasedSeam) MountReleasedSeam(v);
  if (announced) {
    FsRtlNotifyVolumeEvent(announced, FSRTL_VOLUME_MOUNT);
    ObDereferenceObject(announced);
  }
  CompleteRequest(C, Irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

// A verify passes only when the drive still holds the medium the volume was mounted from.
NTSTATUS FsVerifyVolume(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Vcb* v = VcbOfVolumeDevice(sp->Parameters.VerifyVolume.DeviceObject);
  if (!v) {
    CompleteRequest(C, Irp, STATUS_WRONG_VOLUME);
    return STATUS_WRONG_VOLUME;
  }
  ExAcquireResourceExclusiveLite(&FsData.DataResource, TRUE);
  ExAcquireResourceExclusiveLite(&v->VcbResource, TRUE);
  // A verify the I/O manager sent before another thread dismounted the volume: the dismount has
  // let go of the volume's own references, and the check that ends the volume once the last
  // other one goes looks for it. Set back, the volume would be dismounted a second time.
  if (v->VcbCondition == VCB_DISMOUNT_IN_PROGRESS) {
    ExReleaseResourceLite(&v->VcbResource);
    ExReleaseResourceLite(&FsData.DataResource);
    CompleteRequest(C, Irp, STATUS_WRONG_VOLUME);
    return STATUS_WRONG_VOLUME;
  }
  MediumIdentity id;
  // A volume the drive purged never comes back, even for the same medium: its files were
  // closed on the formatter. It stays invalid until its last handle goes.
  BOOLEAN purged = v->VcbCondition == VCB_PURGED;
  BOOLEAN same = !purged && DriveStillOnMountOf(v) && DriveIsRecognized(v->Drive) &&
                 ReadMediumIdentity(v->Drive, &id) && SameMedium(id, v->Vpb);
  NTSTATUS s = STATUS_SUCCESS;
  BOOLEAN stillThere = TRUE;
  if (same) {
    v->VcbCondition = VCB_MOUNTED;
    v->Vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  } else {
    s = STATUS_WRONG_VOLUME;
    v->VcbCondition = purged ? VCB_INVALID : VCB_NOT_MOUNTED;
    // What the files' caches still hold cannot reach this medium: written first, it fails and
    // stays with the lazy writer, which reports it lost, rather than being dropped unreported.
    if (v->VcbCleanup == 0 && NT_SUCCESS(PurgeVolume(C, v, FALSE, PURGE_WRITE_FIRST)))
      stillThere = CheckForDismount(C, v, FALSE);
  }
  if (stillThere) ExReleaseResourceLite(&v->VcbResource);
  ExReleaseResourceLite(&FsData.DataResource);
  CompleteRequest(C, Irp, s);
  return s;
}

}  // namespace

VOID (*MountReleasedSeam)(Vcb* V) = nullptr;

NTSTATUS FsFileSystemControl(IrpContext* C, PIRP Irp) {
  switch (C->MinorFunction) {
    case IRP_MN_MOUNT_VOLUME: return FsMountVolume(C, Irp);
    case IRP_MN_VERIFY_VOLUME: return FsVerifyVolume(C, Irp);
    case IRP_MN_USER_FS_REQUEST: return FsUserFsRequest(C, Irp);
    default:
      CompleteRequest(C, Irp, STATUS_INVALID_DEVICE_REQUEST);
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}
