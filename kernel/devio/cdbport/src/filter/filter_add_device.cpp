// AddDevice of the engine's filter devices: attach below the class driver of every removable
// storage stack the PnP manager offers, and learn where the drive sits.
#include "filter/filter_device.h"

#include "driver/cdbport_data.h"

namespace {

NTSTATUS Control(PDEVICE_OBJECT Device, ULONG Code, PVOID In, ULONG InLength, PVOID Out, ULONG OutLength) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildDeviceIoControlRequest(Code, Device, In, InLength, Out, OutLength, FALSE, &done, &iosb);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (IoCallDriver(Device, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return iosb.Status;
}

NTSTATUS QueryProperty(PDEVICE_OBJECT Device, STORAGE_PROPERTY_ID Id, PVOID Out, ULONG OutLength) {
  STORAGE_PROPERTY_QUERY q = {Id, PropertyStandardQuery, {0}};
  return Control(Device, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), Out, OutLength);
}

}  // namespace

NTSTATUS CdbQueryStorageDevice(PDEVICE_OBJECT Device, CdbStorageInfo* Info) {
  if (Device == nullptr || Info == nullptr) return STATUS_INVALID_PARAMETER;
  RtlZeroMemory(Info, sizeof(*Info));
  STORAGE_ADAPTER_DESCRIPTOR adapter = {};
  NTSTATUS s = QueryProperty(Device, StorageAdapterProperty, &adapter, sizeof(adapter));
  if (!NT_SUCCESS(s)) return s;
  if (adapter.MaximumTransferLength == 0) return STATUS_UNSUCCESSFUL;
  Info->Address.MaxTransfer = adapter.MaximumTransferLength;
  Info->Addressable = adapter.BusType == BusTypeScsi || adapter.BusType == BusTypeAtapi || adapter.BusType == BusTypeAta;

  // The descriptor's strings follow it; only the fixed part is needed here.
  STORAGE_DEVICE_DESCRIPTOR device = {};
  s = QueryProperty(Device, StorageDeviceProperty, &device, sizeof(device));
  if (!NT_SUCCESS(s)) return s;
  Info->DeviceType = device.DeviceType;
  Info->Address.DeviceType = device.DeviceType;
  Info->Removable = device.RemovableMedia || device.BusType == BusType1394;

  if (Info->Addressable) {
    SCSI_ADDRESS a = {};
    s = Control(Device, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof(a));
    if (!NT_SUCCESS(s)) return s;
    Info->Address.Port = a.PortNumber;
    Info->Address.Path = a.PathId;
    Info->Address.Target = a.TargetId;
    Info->Address.Lun = a.Lun;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CdbAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDevice) {
  if (InitSafeBootMode || CdbFilterTableCount() >= CDB_FILTER_TABLE_SIZE) return STATUS_SUCCESS;
  PDEVICE_OBJECT filter = nullptr;
  NTSTATUS s = IoCreateDevice(DriverObject, sizeof(CdbFilterDevice), nullptr, PhysicalDevice->DeviceType, 0,
                              FALSE, &filter);
  if (!NT_SUCCESS(s)) return s;
  auto* ext = static_cast<CdbFilterDevice*>(filter->DeviceExtension);
  RtlZeroMemory(ext, sizeof(*ext));
  KeInitializeEvent(&ext->PagingPathEvent, NotificationEvent, FALSE);
  PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(filter, PhysicalDevice);
  if (lower == nullptr) {
    IoDeleteDevice(filter);
    return STATUS_SUCCESS;
  }
  ext->LowerDevice = lower;

  CdbStorageInfo info;
  s = CdbQueryStorageDevice(lower, &info);
  // Fixed disks are none of the engine's business.
  if (!NT_SUCCESS(s) || (!info.Removable && info.DeviceType == 0)) {
    IoDetachDevice(lower);
    IoDeleteDevice(filter);
    return s;
  }
  if (!info.Addressable) {
    // Numbered in the order they arrive since the driver started.
    info.Address.Port = CDB_UNADDRESSED_PORT;
    info.Address.Path = 0;
    info.Address.Target = static_cast<UCHAR>(InterlockedIncrement(&g_UnaddressedCount) - 1);
    info.Address.Lun = 0;
  }
  ext->Port = info.Address.Port;
  ext->Path = info.Address.Path;
  ext->Target = info.Address.Target;
  ext->Lun = info.Address.Lun;
  ext->DeviceType = info.DeviceType;
  ext->MaxTransfer = info.Address.MaxTransfer;

  // The class driver above sees the same kind of device as below.
  filter->Flags |= lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE | DO_POWER_INRUSH);
  filter->Characteristics |= lower->Characteristics;
  filter->Flags &= ~DO_DEVICE_INITIALIZING;
  KeSetEvent(&ext->PagingPathEvent, 0, FALSE);

  info.Address.LowerDevice = lower;
  s = CdbFilterTableAdd(filter, &info.Address);
  if (!NT_SUCCESS(s)) {
    // The table filled up meanwhile: the stack works on without the engine.
    IoDetachDevice(lower);
    IoDeleteDevice(filter);
    return STATUS_SUCCESS;
  }
  return STATUS_SUCCESS;
}
