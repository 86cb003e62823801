// A stand-in of another CD file system of the machine: it registers like any file system and
// claims the ISO 9660 discs it is asked to mount, so that whoever intercepts foreign mounts and
// verifies meets a real one. It serves the volume and its root directory, read-only: what the
// volume is called and holds is answered, every change refused, and a volume's device controls
// reach the drive; files below the root are not found.
#include <nt/ex.h>
#include <nt/io_fs.h>
#include <nt/rtl.h>

#include <cstring>
#include <memory>

#include "iso9660/iso9660_descriptor.h"
#include "iso9660/iso9660_info.h"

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

// The mark a file object of the root directory carries; the volume's own opens carry none.
UCHAR rootMark;

bool IsRoot(PFILE_OBJECT File) { return File && File->FsContext == &rootMark; }

constexpr ACCESS_MASK kChangingAccess =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE;

// Opens the volume (no name), or its root directory ("\", or no name relative to the root);
// nothing on the disc can be created, replaced or opened for a change. A disc changed since the
// mount is verified first, and the open goes again to whatever volume the device has then.
NTSTATUS Create(IsoDeviceExtension* X, PIRP Irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  PFILE_OBJECT file = sp->FileObject;
  PDEVICE_OBJECT real = X->Vpb->RealDevice;
  if ((real->Flags & DO_VERIFY_VOLUME) && !file->RelatedFileObject) {
    const NTSTATUS verified = IoVerifyVolume(real, FALSE);
    if (NT_SUCCESS(verified) || verified == STATUS_WRONG_VOLUME) return Complete(Irp, STATUS_REPARSE, IO_REMOUNT);
    return Complete(Irp, verified);
  }
  const UNICODE_STRING& name = file->FileName;
  const ULONG disposition = sp->Parameters.Create.Options >> 24;
  const ULONG options = sp->Parameters.Create.Options & 0x00FFFFFF;
  const ACCESS_MASK access = sp->Parameters.Create.SecurityContext ? sp->Parameters.Create.SecurityContext->DesiredAccess : 0;
  const bool relative = file->RelatedFileObject != nullptr;
  if (!relative && name.Length == 0) return Complete(Irp, STATUS_SUCCESS, FILE_OPENED);
  const bool root = relative ? IsRoot(file->RelatedFileObject) && name.Length == 0
                             : name.Length == sizeof(WCHAR) && name.Buffer[0] == u'\\';
  if (!root) {
    const bool creates = disposition != FILE_OPEN && disposition != FILE_OVERWRITE;
    return Complete(Irp, creates ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_OBJECT_NAME_NOT_FOUND);
  }
  if (disposition == FILE_CREATE) return Complete(Irp, STATUS_OBJECT_NAME_COLLISION);
  if (disposition != FILE_OPEN && disposition != FILE_OPEN_IF) return Complete(Irp, STATUS_MEDIA_WRITE_PROTECTED);
  if (options & FILE_NON_DIRECTORY_FILE) return Complete(Irp, STATUS_FILE_IS_A_DIRECTORY);
  if (access & kChangingAccess) return Complete(Irp, STATUS_MEDIA_WRITE_PROTECTED);
  file->FsContext = &rootMark;
  return Complete(Irp, STATUS_SUCCESS, FILE_OPENED);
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
      if (x->Kind == IsoDeviceKind::Volume) return Create(x, Irp);
      return Complete(Irp, sp->FileObject->FileName.Length == 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND,
                      FILE_OPENED);
    case IRP_MJ_QUERY_VOLUME_INFORMATION:
      if (x->Kind != IsoDeviceKind::Volume) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
      return CompleteIsoVolumeQuery(x->Volume, Irp);
    case IRP_MJ_QUERY_INFORMATION:
      if (x->Kind != IsoDeviceKind::Volume || !IsRoot(sp->FileObject)) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
      return CompleteIsoRootQuery(x->Volume, Irp);
    case IRP_MJ_DEVICE_CONTROL:
      // A volume's device controls are the drive's: they go on to the device below.
      if (x->Kind != IsoDeviceKind::Volume) return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST);
      IoSkipCurrentIrpStackLocation(Irp);
      return IoCallDriver(x->Target, Irp);
    case IRP_MJ_WRITE:
    case IRP_MJ_SET_INFORMATION:
    case IRP_MJ_SET_VOLUME_INFORMATION:
    case IRP_MJ_SET_EA:
      // Nothing on a pressed or closed disc changes through this file system.
      return Complete(Irp, x->Kind == IsoDeviceKind::Volume ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_INVALID_DEVICE_REQUEST);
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
