// The engine as a lower filter on the storage stacks of the machine: one filter device per
// CD-ROM, removable disk or tape stack, below the class driver. It records the drive's address,
// lets the engine send SRBs straight to the device below it, keeps the class driver away from
// a drive the engine owns, and can make the class driver notice a media change.
#pragma once
#include <ntddk.h>
#include <nt/scsi.h>

#include "filter/srb_platform.h"

// Port number given to devices on buses that have no SCSI address.
#define CDB_UNADDRESSED_PORT 128

// The extension of each filter device.
struct CdbFilterDevice {
  UCHAR Port;
  UCHAR Path;
  UCHAR Target;
  UCHAR Lun;
  UCHAR DeviceType;  // from the storage device descriptor
  ULONG MaxTransfer;
  PDEVICE_OBJECT LowerDevice;
  KEVENT PagingPathEvent;  // serialises paging usage notifications
  LONG PagingPathCount;
};

// What the storage stack below a device says of it.
struct CdbStorageInfo {
  CdbDriveAddress Address;  // LowerDevice is left null
  BOOLEAN Addressable;      // on a SCSI, ATAPI or ATA bus, with a SCSI address
  BOOLEAN Removable;
  UCHAR DeviceType;
};

// Queries the adapter and device descriptors and, on an addressable bus, the SCSI address.
// A maximum transfer of 0 fails the query.
NTSTATUS CdbQueryStorageDevice(PDEVICE_OBJECT Device, CdbStorageInfo* Info);

NTSTATUS CdbAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDevice);
NTSTATUS CdbFilterPnp(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS CdbFilterPassThrough(PDEVICE_OBJECT Device, PIRP Irp);
// The filter device's extension, or null for the engine's other devices.
CdbFilterDevice* CdbAsFilterDevice(PDEVICE_OBJECT Device);
// Detaches and deletes every filter device, the last made first (driver unload).
VOID CdbDeleteFilterDevices();
