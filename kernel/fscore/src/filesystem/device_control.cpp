// Control requests on volume opens: passed to the device below, except the ejects, which the
// core carries out itself, and the storage questions it answers while another program holds
// the drive reserved.
#include <fscore/operation.h>
#include <nt/scsi.h>

#include "control/drive.h"
#include "filesystem/fs_request.h"
#include "control/operation_record.h"

namespace {

constexpr ULONG CDROM_DISK_DATA_TRACK = 2;
constexpr ULONG CHANGE_COUNT = 1;
constexpr ULONG START_STOP_BYTE = 4;
constexpr UCHAR START_STOP_EJECT = 2;  // LoEj set, Start clear

// The media-types answer, as the storage class defines it (one medium).
struct DeviceMediaTypes {
  ULONG DeviceType;
  ULONG MediaInfoCount;
  LARGE_INTEGER Cylinders;
  ULONG MediaType;
  ULONG TracksPerCylinder;
  ULONG SectorsPerTrack;
  ULONG BytesPerSector;
  ULONG NumberMediaSides;
  ULONG MediaCharacteristics;
};
static_assert(sizeof(DeviceMediaTypes) == 40);
constexpr ULONG MEDIA_TYPES_DEVICE_TYPE = 3;
constexpr ULONG MEDIA_TYPE_OPTICAL = 0x35;
constexpr ULONG MEDIA_MOUNTED_READ_WRITE_ERASABLE = 0x80000009;

BOOLEAN IsEjectCode(ULONG Code) {
  return Code == IOCTL_CDROM_EJECT_MEDIA || Code == IOCTL_DISK_EJECT_MEDIA || Code == IOCTL_STORAGE_EJECT_MEDIA;
}

// A pass-through whose command ejects the medium. The command is read only where the caller's
// buffer holds it.
BOOLEAN IsPassThroughEject(PIRP Irp, PIO_STACK_LOCATION Sp) {
  constexpr ULONG CDB_AT = offsetof(SCSI_PASS_THROUGH, Cdb);
  static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == CDB_AT);
  ULONG input = Sp->Parameters.DeviceIoControl.InputBufferLength;
  auto* p = static_cast<const SCSI_PASS_THROUGH*>(Irp->AssociatedIrp.SystemBuffer);
  if (!p || input < CDB_AT) return FALSE;
  ULONG cdbLength = p->CdbLength;
  if (cdbLength <= START_STOP_BYTE || cdbLength > sizeof(p->Cdb) || input < CDB_AT + cdbLength) return FALSE;
  return p->Cdb[0] == scsiop::kStartStopUnit && p->Cdb[START_STOP_BYTE] == START_STOP_EJECT;
}

NTSTATUS Complete(IrpContext* C, PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Information = Information;
  CompleteRequest(C, Irp, Status);
  return Status;
}

// The answers given while another program holds the drive.
NTSTATUS AnswerWhileReserved(IrpContext* C, PIRP Irp, PIO_STACK_LOCATION Sp, Vcb* V, Ccb* Handle) {
  ULONG code = Sp->Parameters.DeviceIoControl.IoControlCode;
  ULONG output = Sp->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  if (IsEjectCode(code)) {
    if (Handle) Handle->Flags |= CCB_FLAG_DISMOUNTED;
    return Complete(C, Irp, STATUS_SUCCESS, 0);
  }
  if (code == IOCTL_STORAGE_MEDIA_REMOVAL) return Complete(C, Irp, STATUS_SUCCESS, 0);
  if (code == IOCTL_STORAGE_CHECK_VERIFY || code == IOCTL_STORAGE_CHECK_VERIFY2) {
    if (!buffer || output < sizeof(ULONG)) return Complete(C, Irp, STATUS_UNSUCCESSFUL, 0);
    *static_cast<ULONG*>(buffer) = CHANGE_COUNT;
    return Complete(C, Irp, STATUS_SUCCESS, sizeof(ULONG));
  }
  if (code == IOCTL_STORAGE_GET_MEDIA_TYPES_EX) {
    if (!buffer || output < sizeof(DeviceMediaTypes)) return Complete(C, Irp, STATUS_INFO_LENGTH_MISMATCH, 0);
    MediaStats stats{};
    if (!DriveGetMediaStats(V->Drive, &stats)) return Complete(C, Irp, STATUS_UNSUCCESSFUL, 0);
    DeviceMediaTypes t{};
    t.DeviceType = MEDIA_TYPES_DEVICE_TYPE;
    t.MediaInfoCount = 1;
    t.Cylinders.QuadPart = static_cast<LONGLONG>(stats.Capacity);
    t.MediaType = MEDIA_TYPE_OPTICAL;
    t.TracksPerCylinder = t.SectorsPerTrack = t.BytesPerSector = t.NumberMediaSides = 1;
    t.MediaCharacteristics = MEDIA_MOUNTED_READ_WRITE_ERASABLE;
    RtlCopyMemory(buffer, &t, sizeof(t));
    return Complete(C, Irp, STATUS_SUCCESS, sizeof(t));
  }
  return Complete(C, Irp, STATUS_ACCESS_DENIED, 0);
}

NTSTATUS DeviceControlCompletion(PDEVICE_OBJECT, PIRP Irp, PVOID) {
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  return STATUS_SUCCESS;
}

NTSTATUS PassDown(IrpContext* C, PIRP Irp, Vcb* V) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, DeviceControlCompletion, nullptr, TRUE, TRUE, TRUE);
  PDEVICE_OBJECT target = V->TargetDeviceObject;
  CleanupIrpContext(C, FALSE);
  return IoCallDriver(target, Irp);
}

}  // namespace

NTSTATUS FsDeviceControl(IrpContext* C, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  Fcb* f;
  Ccb* handle;
  if (DecodeFileObject(C, sp->FileObject, &f, &handle) != UserVolumeOpen)
    FS_RAISE(C, STATUS_INVALID_PARAMETER, FS_FILE_INFORMATION);
  Vcb* v = C->Vcb;
  BOOLEAN recognised = DriveIsRecognized(v->Drive);
  if (recognised && DriveIsReserved(v->Drive)) return AnswerWhileReserved(C, Irp, sp, v, handle);
  ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  if (code == IOCTL_CDROM_DISK_TYPE) {
    VerifyVcb(C, v);
    PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
    if (!buffer || sp->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG))
      return Complete(C, Irp, STATUS_BUFFER_TOO_SMALL, 0);
    *static_cast<ULONG*>(buffer) = CDROM_DISK_DATA_TRACK;
    return Complete(C, Irp, STATUS_SUCCESS, sizeof(ULONG));
  }
  if (code == IOCTL_CDROM_READ_TOC) VerifyVcb(C, v);
  BOOLEAN eject = IsEjectCode(code) ||
                  ((code == IOCTL_SCSI_PASS_THROUGH || code == IOCTL_SCSI_PASS_THROUGH_DIRECT) &&
                   IsPassThroughEject(Irp, sp));
  if (eject && recognised) {
    // The core's own drive goes through its own unmount and eject. A caller holding the
    // volume's lock already keeps everyone else off it: the unmount need not open the volume
    // for itself, which the caller's own handle would refuse.
    DriveRelease(v->Drive);
    BOOLEAN heldByCaller = (v->VcbState & VCB_STATE_LOCKED) && v->VolumeLockFileObject == sp->FileObject;
    BOOLEAN done;
    {
      SystemLockScope scope;
      Drive* d = DriveFromTable(v->Drive);
      ULONG instance = d->MediaInstanceCounter;
      UCHAR ejecting = d->EjectInProgress;
      if (heldByCaller) d->EjectInProgress = 1;
      RunDriveOperation(d, OP_UNMOUNT, OPFLAG_UNMOUNT_EJECT);
      d->EjectInProgress = ejecting;
      done = d->MediaInstanceCounter != instance;
    }
    // A refused unmount (the volume still in use: a program locks and dismounts it first) is
    // not reported as an eject.
    if (!done) return Complete(C, Irp, STATUS_DEVICE_BUSY, 0);
    if (handle) handle->Flags |= CCB_FLAG_DISMOUNTED;
    return Complete(C, Irp, STATUS_SUCCESS, 0);
  }
  return PassDown(C, Irp, v);
}
