// The disk class stand-in ("\Driver\Disk"): reads and writes in the medium's blocks, the
// geometry and length queries, the media requests, and its drives.
#include <storage/disk_class.h>

#include <cstring>

#include "class_device.h"

namespace storage {
namespace {

// The medium's block size and count, from READ CAPACITY when not known since the last change.
NTSTATUS Capacity(ClassData* D, ULONG* BlockSize, ULONGLONG* Blocks) {
  {
    std::lock_guard<std::mutex> g(D->Lock);
    if (D->BlockSize) {
      *BlockSize = D->BlockSize;
      *Blocks = D->Blocks;
      return STATUS_SUCCESS;
    }
  }
  UCHAR cdb[10] = {scsiop::kReadCapacity};
  UCHAR data[8] = {};
  CdbOutcome o = SendCdb(D, cdb, sizeof(cdb), data, sizeof(data), DataWay::In);
  if (!NT_SUCCESS(o.Status)) return o.Status;
  ULONG last = ULONG(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  ULONG size = ULONG(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
  // A block size that does not divide the transfers the class makes cannot be served.
  if (o.Transferred < sizeof(data) || size == 0 || kCdRomBlockSize % size) return STATUS_UNRECOGNIZED_MEDIA;
  std::lock_guard<std::mutex> g(D->Lock);
  D->BlockSize = *BlockSize = size;
  D->Blocks = *Blocks = ULONGLONG(last) + 1;
  return STATUS_SUCCESS;
}

NTSTATUS DiskDeviceControl(ClassData* D, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
  ULONG outLen = sp->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY && code != IOCTL_DISK_GET_LENGTH_INFO) return ClassDeviceControl(D, Irp);
  ULONG need = code == IOCTL_DISK_GET_DRIVE_GEOMETRY ? sizeof(DISK_GEOMETRY) : sizeof(GET_LENGTH_INFORMATION);
  if (outLen < need || !buffer) return CompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL);
  ULONG size;
  ULONGLONG blocks;
  NTSTATUS s = Capacity(D, &size, &blocks);
  if (!NT_SUCCESS(s)) return CompleteIrp(Irp, s);
  if (code == IOCTL_DISK_GET_LENGTH_INFO) {
    GET_LENGTH_INFORMATION info = {};
    info.Length.QuadPart = LONGLONG(blocks * size);
    std::memcpy(buffer, &info, sizeof(info));
  } else {
    DISK_GEOMETRY g = {};
    g.Cylinders.QuadPart = LONGLONG(blocks);
    g.MediaType = D->Removable ? RemovableMedia : FixedMedia;
    g.TracksPerCylinder = 1;
    g.SectorsPerTrack = 1;
    g.BytesPerSector = size;
    std::memcpy(buffer, &g, sizeof(g));
  }
  return CompleteIrp(Irp, STATUS_SUCCESS, need);
}

NTSTATUS DiskDispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  ClassHold hold(Device, ClassKind::Disk);
  ClassData* d = hold.Data();
  if (!d) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  NTSTATUS s;
  if (ServeCommon(d, Irp, &s)) return s;
  switch (IoGetCurrentIrpStackLocation(Irp)->MajorFunction) {
    case IRP_MJ_FLUSH_BUFFERS: {
      UCHAR cdb[10] = {scsiop::kSynchronizeCache};
      return CompleteIrp(Irp, SendCdb(d, cdb, sizeof(cdb), nullptr, 0, DataWay::None).Status);
    }
    case IRP_MJ_READ:
    case IRP_MJ_WRITE: {
      ULONG size;
      ULONGLONG blocks;
      s = Capacity(d, &size, &blocks);
      return NT_SUCCESS(s) ? BlockReadWrite(d, Irp, size) : CompleteIrp(Irp, s);
    }
    case IRP_MJ_DEVICE_CONTROL:
      return DiskDeviceControl(d, Irp);
    default:
      return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

const ClassDriverInfo kDisk = {ClassKind::Disk, u"\\Driver\\Disk", DiskDispatch};

}  // namespace

NTSTATUS DiskAddDrive(PDEVICE_OBJECT TargetDevice, const std::vector<PDRIVER_OBJECT>& LowerFilters,
                      const DiskOptions& Options, PDEVICE_OBJECT* ClassDevice) {
  if (!TargetDevice) return STATUS_INVALID_PARAMETER;
  const bool removable = TargetDevice->Characteristics & FILE_REMOVABLE_MEDIA;
  if (Options.DriveLetter && !removable) return STATUS_INVALID_PARAMETER;
  return AddClassDrive(kDisk, TargetDevice, LowerFilters, Options.DriveLetter, removable ? Options.PollIntervalMs : 0,
                       ClassDevice);
}

NTSTATUS DiskRemoveDrive(PDEVICE_OBJECT ClassDevice) {
  if (!AsClass(ClassDevice, ClassKind::Disk)) return STATUS_INVALID_PARAMETER;
  return SendPnp(ClassDevice, IRP_MN_REMOVE_DEVICE);
}

bool DiskQueryState(PDEVICE_OBJECT ClassDevice, DiskClassState* State) {
  ClassData* d = AsClass(ClassDevice, ClassKind::Disk);
  if (!d || !State) return false;
  std::lock_guard<std::mutex> g(d->Lock);
  State->Number = d->Number;
  State->Removable = d->Removable;
  State->MediaChangeCount = d->MediaChangeCount;
  State->Polls = d->Polls;
  State->MediaPresent = d->MediaPresent;
  State->BlockSize = d->BlockSize;
  State->Blocks = d->Blocks;
  State->MaximumTransferLength = d->MaximumTransferLength;
  return true;
}

}  // namespace storage
