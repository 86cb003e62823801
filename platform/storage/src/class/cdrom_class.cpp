// The CD-ROM class stand-in ("\Driver\Cdrom"): its requests (2048-byte block reads and writes,
// exclusive access, the media requests) and its drives.
#include "class_device.h"

namespace storage {
namespace {

NTSTATUS CdRomDeviceControl(ClassData* D, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  if (code == IOCTL_CDROM_EXCLUSIVE_ACCESS) return CdRomExclusiveAccess(D, Irp);
  // The port's own queries answer whoever holds the drive.
  if (code != IOCTL_STORAGE_QUERY_PROPERTY && code != IOCTL_SCSI_GET_ADDRESS && LockedByOther(D, sp->FileObject))
    return CompleteIrp(Irp, STATUS_ACCESS_DENIED);
  return ClassDeviceControl(D, Irp);
}

NTSTATUS CdRomDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  ClassHold hold(Device, ClassKind::CdRom);
  ClassData* d = hold.Data();
  if (!d) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  NTSTATUS s;
  if (ServeCommon(d, Irp, &s)) return s;
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  switch (sp->MajorFunction) {
    case IRP_MJ_FLUSH_BUFFERS:
      return CompleteIrp(Irp, STATUS_SUCCESS);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      if (LockedByOther(d, sp->FileObject)) return CompleteIrp(Irp, STATUS_ACCESS_DENIED);
      return BlockReadWrite(d, Irp, kCdRomBlockSize);
    case IRP_MJ_DEVICE_CONTROL:
      return CdRomDeviceControl(d, Irp);
    default:
      return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

const ClassDriverInfo kCdRom = {ClassKind::CdRom, u"\\Driver\\Cdrom", CdRomDispatch};

}  // namespace

std::vector<PDRIVER_OBJECT> CdRomLowerFilters(std::vector<std::u16string>* Missing) {
  return ClassLowerFilters(kCdRomClassKey, Missing);
}

NTSTATUS CdRomAddDrive(PDEVICE_OBJECT TargetDevice, const std::vector<PDRIVER_OBJECT>& LowerFilters,
                       const CdRomOptions& Options, PDEVICE_OBJECT* ClassDevice) {
  return AddClassDrive(kCdRom, TargetDevice, LowerFilters, Options.DriveLetter, Options.PollIntervalMs, ClassDevice);
}

NTSTATUS CdRomRemoveDrive(PDEVICE_OBJECT ClassDevice) {
  if (!AsClass(ClassDevice, ClassKind::CdRom)) return STATUS_INVALID_PARAMETER;
  // An orderly removal asks those holding the device open first; one of them may keep it.
  NTSTATUS s = NtReportTargetDeviceChange(ClassDevice, &GUID_TARGET_DEVICE_QUERY_REMOVE);
  if (!NT_SUCCESS(s)) return s;
  // They hear that it has gone and close it before the stack goes, as the stack is removed only
  // once its handles are closed.
  NtReportTargetDeviceChange(ClassDevice, &GUID_TARGET_DEVICE_REMOVE_COMPLETE);
  return SendPnp(ClassDevice, IRP_MN_REMOVE_DEVICE);
}

bool CdRomQueryState(PDEVICE_OBJECT ClassDevice, CdRomState* State) {
  ClassData* d = AsClass(ClassDevice, ClassKind::CdRom);
  if (!d || !State) return false;
  std::lock_guard<std::mutex> g(d->Lock);
  State->MediaChangeCount = d->MediaChangeCount;
  State->Polls = d->Polls;
  State->ExclusivelyLocked = d->ExclusiveOwner != nullptr;
  State->MediaPresent = d->MediaPresent;
  State->MaximumTransferLength = d->MaximumTransferLength;
  return true;
}

bool CdRomPollNow(PDEVICE_OBJECT ClassDevice) {
  ClassData* d = AsClass(ClassDevice, ClassKind::CdRom);
  if (!d) return false;
  PollOnce(d);
  return true;
}

}  // namespace storage
