// A stand-in of another CD file system of the machine: it registers like any file system and
// claims the ISO 9660 discs it is asked to mount, so that whoever intercepts foreign mounts and
// verifies meets a real one. It serves volume opens only; files on its volumes are not found.
#include <nt/ex.h>
#include <nt/io_fs.h>
#include <nt/rtl.h>

#include <cstring>
#include <memory>

#include "iso9660/iso9660_descriptor.h"

namespace nt {
namespace {

enum class IsoDeviceKind { Control, Volume };

struct IsoDeviceExtension {
  IsoDeviceKind Kind;
  PVPB Vpb;             // volumes: the VPB they were mounted with
  PDEVICE_OBJECT Target;  // volumes: the device the disc is read through
  IsoVolume Volume;
};

// The driver's one global: its control device, guarded by the start and stop calls' caller.
PDEVICE_OBJECT isoControlDevice = nullptr;

NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_CD_ROM_INCREMENT);
  return Status;
}

// Reads the primary descriptor through the device, past any pending verification.
NTSTATUS ReadVolume(PDEVICE_OBJECT Target, IsoVolume* Volume) {
  std::unique_ptr<UCHAR[]> sector(new UCHAR[kIsoSectorSize]());
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(kIsoPrimaryDescriptorSector) * kIsoSectorSize;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, Target, sector.get(), kIsoSectorSize, &offset, &done, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  NTSTATUS s = IoCallDriver(Target, irp);
  if (s == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    s = iosb.Status;
  }
  if (!NT_SUCCESS(s)) return s;
  if (iosb.Information < kIsoSectorSize) return STATUS_UNRECOGNIZED_VOLUME;
  return ParseIsoPrimaryDescriptor(sector.get(), kIsoSectorSize, Volume) ? STATUS_SUCCESS : STATUS_UNRECOGNIZED_VOLUME;
}

NTSTATUS Mount(PDEVICE_OBJECT Control, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PDEVICE_OBJECT target = sp->Parameters.MountVolume.DeviceObject;
  PVPB vpb = sp->Parameters.MountVolume.Vpb;
  IsoVolume volume;
  NTSTATUS s = ReadVolume(target, &volume);
  // Whatever kept it from reading a descriptor, the disc is not one this file system knows.
  if (!NT_SUCCESS(s)) return Complete(Irp, s == STATUS_NO_MEDIA_IN_DEVICE ? s : STATUS_UNRECOGNIZED_VOLUME);
  PDEVICE_OBJECT dev;
  s = IoCreateDevice(Control->DriverObject, sizeof(IsoDeviceExtension), nullptr, FILE_DEVICE_CD_ROM_FILE_SYSTEM, 0,
                     FALSE, &dev);
  if (!NT_SUCCESS(s)) return Complete(Irp, s);
  auto* x = static_cast<IsoDeviceExtension*>(dev->DeviceExtension);
  *x = {IsoDeviceKind::Volume, vpb, target, volume};
  dev->StackSize = static_cast<CCHAR>(target->StackSize + 1);
  dev->AlignmentRequirement = target->AlignmentRequirement;
  dev->Flags &= ~DO_DEVICE_INITIALIZING;
  memcpy(vpb->VolumeLabel, volume.Label, volume.LabelChars * sizeof(WCHAR));
  vpb->VolumeLabelLength = static_cast<USHORT>(volume.LabelChars * sizeof(WCHAR));
  vpb->SerialNumber = volume.Serial;
  vpb->DeviceObject = dev;
  vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  return Complete(Irp, STATUS_SUCCESS);
}

NTSTATUS Verify(PIRP Irp) {
  PVPB vpb = IoGetCurrentIrpStackLocation(Irp)->Parameters.VerifyVolume.Vpb;
  auto* x = static_cast<IsoDeviceExtension*>(vpb->DeviceObject->DeviceExtension);
  IsoVolume now;
  NTSTATUS s = ReadVolume(x->Target, &now);
  if (!NT_SUCCESS(s) || now.Serial != x->Volume.Serial) return Complete(Irp, STATUS_WRONG_VOLUME);
  vpb->RealDevice->Flags &= ~DO_VERIFY_VOLUME;
  return Complete(Irp, STATUS_SUCCESS);
}

NTSTATUS Dispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  auto* x = static_cast<IsoDeviceExtension*>(Device->DeviceExtension);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  switch (sp->MajorFunction) {
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      if (x->Kind == IsoDeviceKind::Control && sp->MinorFunction == IRP_MN_MOUNT_VOLUME) return Mount(Device, Irp);
      if (sp->MinorFunction == IRP_MN_VERIFY_VOLUME) return Verify(Irp);
      return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
    case IRP_MJ_CREATE:
      // The volume itself opens; nothing below it is served.
      return Complete(Irp, sp->FileObject->FileName.Length == 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND,
                      FILE_OPENED);
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      return Complete(Irp, STATUS_SUCCESS);
    default:
      return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS InitIsoDriver(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  for (auto& f : Driver->MajorFunction) f = Dispatch;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(u"\\Cdfs"));
  NTSTATUS s = IoCreateDevice(Driver, sizeof(IsoDeviceExtension), &name, FILE_DEVICE_CD_ROM_FILE_SYSTEM, 0, FALSE,
                              &isoControlDevice);
  if (!NT_SUCCESS(s)) return s;
  static_cast<IsoDeviceExtension*>(isoControlDevice->DeviceExtension)->Kind = IsoDeviceKind::Control;
  isoControlDevice->Flags &= ~DO_DEVICE_INITIALIZING;
  IoRegisterFileSystem(isoControlDevice);
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI NTSTATUS NtStartIsoFileSystem() {
  if (isoControlDevice) return STATUS_SUCCESS;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(u"\\FileSystem\\Cdfs"));
  return IoCreateDriver(&name, InitIsoDriver);
}

NTKERNELAPI VOID NtStopIsoFileSystem() {
  if (!isoControlDevice) return;
  PDRIVER_OBJECT driver = isoControlDevice->DriverObject;
  IoUnregisterFileSystem(isoControlDevice);
  // Volumes whose VPB the device no longer holds keep theirs; it goes with them.
  for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice) {
    auto* x = static_cast<IsoDeviceExtension*>(d->DeviceExtension);
    if (x->Kind != IsoDeviceKind::Volume) continue;
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    if (x->Vpb->RealDevice->Vpb == x->Vpb) {
      x->Vpb->Flags &= ~VPB_MOUNTED;
      x->Vpb->DeviceObject = nullptr;
      IoReleaseVpbSpinLock(irql);
    } else {
      IoReleaseVpbSpinLock(irql);
      ExFreePool(x->Vpb);
    }
  }
  isoControlDevice = nullptr;
  IoDeleteDriver(driver);
}
