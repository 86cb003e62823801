// Mounting and verifying volumes: the I/O manager asks the registered file systems in turn
// when a device with an unmounted volume is opened, and asks the mounted one again when its
// device reports a changed medium.
#include <algorithm>
#include <cstring>

#include <nt/ob.h>

#include "io/io_fs_internal.h"
#include "io/io_internal.h"

namespace nt {
namespace {

// An open of the device itself that wants no more than this is served by the device directly
// and mounts nothing.
constexpr ACCESS_MASK kDirectOpenAccess = SYNCHRONIZE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
// Mount walks an open may run before it gives up on a volume that keeps going away.
constexpr int kMountAttempts = 4;

// The devices this thread is mounting: a file system that opens the device it is asked to mount
// gets the device itself rather than a second mount that would wait for the first.
thread_local std::vector<PDEVICE_OBJECT> mountingHere;

// The file systems' answers that let the walk go on to the next one.
bool PassesToNext(NTSTATUS S) { return S == STATUS_UNRECOGNIZED_VOLUME || S == STATUS_FS_DRIVER_REQUIRED; }

NTSTATUS SendVolumeRequest(PDEVICE_OBJECT FileSystemDevice, UCHAR Minor, PVPB Vpb, PDEVICE_OBJECT Target) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(FileSystemDevice);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->Flags = IRP_MOUNT_COMPLETION | IRP_SYNCHRONOUS_PAGING_IO;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  sp->MinorFunction = Minor;
  sp->Parameters.MountVolume.Vpb = Vpb;
  sp->Parameters.MountVolume.DeviceObject = Target;
  return IoCallDriverAndWait(top, irp, nullptr, KernelMode);
}

// With the device lock held: asks each file system of the device's kind until one mounts.
NTSTATUS MountVolumeLocked(PDEVICE_OBJECT Device) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  bool mounted = (Device->Vpb->Flags & VPB_MOUNTED) != 0;
  IoReleaseVpbSpinLock(irql);
  if (mounted) return STATUS_SUCCESS;
  if (IoDeviceIsGoing(Device)) return STATUS_NO_SUCH_DEVICE;

  std::vector<PDEVICE_OBJECT> fileSystems = IoFileSystemsForMount(Device->DeviceType);
  PDEVICE_OBJECT target = IoGetAttachedDevice(Device);
  NTSTATUS s = STATUS_UNRECOGNIZED_VOLUME;
  mountingHere.push_back(Device);
  for (PDEVICE_OBJECT fs : fileSystems) {
    s = SendVolumeRequest(fs, IRP_MN_MOUNT_VOLUME, Device->Vpb, target);
    if (!PassesToNext(s)) break;
  }
  mountingHere.pop_back();
  for (PDEVICE_OBJECT fs : fileSystems) ObDereferenceObject(fs);
  if (!NT_SUCCESS(s)) return s;

  // The file system may have handed the device another VPB (an earlier volume come back).
  IoAcquireVpbSpinLock(&irql);
  PVPB vpb = Device->Vpb;
  if (vpb->DeviceObject) {
    vpb->Flags |= VPB_MOUNTED;
  } else {
    s = STATUS_UNRECOGNIZED_VOLUME;  // success without a volume device: nothing was mounted
  }
  IoReleaseVpbSpinLock(irql);
  return s;
}

void LockDevice(PDEVICE_OBJECT Device) {
  KeWaitForSingleObject(&Device->DeviceLock, Executive, KernelMode, FALSE, nullptr);
}
void UnlockDevice(PDEVICE_OBJECT Device) { KeSetEvent(&Device->DeviceLock, 0, FALSE); }

}  // namespace

PVPB IoAllocateVpb(PDEVICE_OBJECT Device) {
  auto* vpb = static_cast<PVPB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(VPB), kVpbTag));
  if (!vpb) return nullptr;
  memset(vpb, 0, sizeof(VPB));
  vpb->Type = IO_TYPE_VPB;
  vpb->Size = sizeof(VPB);
  vpb->RealDevice = Device;
  return vpb;
}

NTSTATUS IoReferenceVpbForOpen(PDEVICE_OBJECT Device, bool WholeDevice, ACCESS_MASK Access, PVPB* Vpb) {
  *Vpb = nullptr;
  if (!Device->Vpb) return STATUS_SUCCESS;
  if (WholeDevice && !(Access & ~kDirectOpenAccess)) return STATUS_SUCCESS;
  if (std::find(mountingHere.begin(), mountingHere.end(), Device) != mountingHere.end()) return STATUS_SUCCESS;
  for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    PVPB vpb = Device->Vpb;
    if ((vpb->Flags & VPB_MOUNTED) && vpb->DeviceObject) {
      vpb->ReferenceCount++;
      *Vpb = vpb;
    }
    IoReleaseVpbSpinLock(irql);
    if (*Vpb) return STATUS_SUCCESS;
    LockDevice(Device);
    NTSTATUS s = MountVolumeLocked(Device);
    UnlockDevice(Device);
    if (!NT_SUCCESS(s)) return WholeDevice ? STATUS_SUCCESS : s;
  }
  return WholeDevice ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME;
}

}  // namespace nt

using namespace nt;

NTKERNELAPI NTSTATUS IoVerifyVolume(PDEVICE_OBJECT DeviceObject, BOOLEAN AllowRawMount) {
  (void)AllowRawMount;  // no raw file system: an unrecognised medium stays unmounted
  if (!DeviceObject || !DeviceObject->Vpb) return STATUS_INVALID_PARAMETER;
  LockDevice(DeviceObject);
  NTSTATUS s = STATUS_SUCCESS;
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  PVPB vpb = DeviceObject->Vpb;
  PDEVICE_OBJECT volume = (vpb->Flags & VPB_MOUNTED) ? vpb->DeviceObject : nullptr;
  if (volume) ObReferenceObject(volume);
  IoReleaseVpbSpinLock(irql);
  if (volume) {
    s = SendVolumeRequest(volume, IRP_MN_VERIFY_VOLUME, vpb, volume);
    ObDereferenceObject(volume);
  }
  if (s == STATUS_WRONG_VOLUME) {
    // The old VPB stays with the file system that mounted it; the device gets a fresh one
    // unless the file system already left it a free one.
    PVPB fresh = nullptr;
    IoAcquireVpbSpinLock(&irql);
    bool needsFresh = (DeviceObject->Vpb->Flags & VPB_MOUNTED) != 0;
    IoReleaseVpbSpinLock(irql);
    if (needsFresh) fresh = IoAllocateVpb(DeviceObject);
    if (fresh) {
      IoAcquireVpbSpinLock(&irql);
      DeviceObject->Vpb = fresh;
      IoReleaseVpbSpinLock(irql);
    }
    if (fresh || !needsFresh) MountVolumeLocked(DeviceObject);
  }
  UnlockDevice(DeviceObject);
  return s;
}
