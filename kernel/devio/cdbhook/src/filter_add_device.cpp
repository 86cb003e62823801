// AddDevice: a filter device on every CD-ROM stack the PnP manager builds, below the class
// driver, knowing the drive's SCSI address.
#include "cdbhook_data.h"

CdbHookFilter* AsHookFilter(PDEVICE_OBJECT Device) {
  if (Device == nullptr || Device == g_ControlDevice || Device == g_ShutdownDevice) return nullptr;
  auto* f = static_cast<CdbHookFilter*>(Device->DeviceExtension);
  return f && f->NodeType == kFilterNodeType ? f : nullptr;
}

ULONG FilterAddressKey(const CdbHookFilter* F) {
  if (F->Port == kUnknownAddress) return kUnknownAddress;
  return CdbHookAddressKey(F->Port, F->Path, F->Target, F->Lun);
}

HookCall CallAbout(PVOID Context, PDEVICE_OBJECT Device, const CdbHookFilter* F) {
  HookCall c = {};
  c.Context = Context;
  c.FilterDevice = Device;
  c.Port = F->Port;
  c.Path = F->Path;
  c.Target = F->Target;
  c.Lun = F->Lun;
  return c;
}

NTSTATUS HookAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDevice) {
  if (InitSafeBootMode) return STATUS_SUCCESS;
  SCSI_ADDRESS address = {};
  const BOOLEAN addressed =
      NT_SUCCESS(SendControl(PhysicalDevice, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof(address)));

  PDEVICE_OBJECT filter = nullptr;
  NTSTATUS s = IoCreateDevice(DriverObject, sizeof(CdbHookFilter), nullptr, PhysicalDevice->DeviceType, 0, FALSE,
                              &filter);
  if (!NT_SUCCESS(s)) return s;
  auto* f = static_cast<CdbHookFilter*>(filter->DeviceExtension);
  RtlZeroMemory(f, sizeof(*f));
  f->NodeType = kFilterNodeType;
  f->NodeSize = sizeof(CdbHookFilter);
  f->Self = filter;
  // Without an address the filter leaves the SRBs' addresses as the class set them.
  f->Port = addressed ? address.PortNumber : kUnknownAddress;
  f->Path = addressed ? address.PathId : kUnknownAddress;
  f->Target = addressed ? address.TargetId : kUnknownAddress;
  f->Lun = addressed ? address.Lun : kUnknownAddress;
  f->PnpState = kPnpNew;

  PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(filter, PhysicalDevice);
  if (lower == nullptr) {
    // The stack works on without hooks.
    IoDeleteDevice(filter);
    return STATUS_SUCCESS;
  }
  f->LowerDevice = lower;
  filter->Flags |= lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE | DO_POWER_INRUSH);
  filter->Flags &= ~DO_DEVICE_INITIALIZING;

  // Unlisted, the filter still serves its hooks; only sleep questions miss it.
  FilterListAdd(filter, FilterAddressKey(f));
  return STATUS_SUCCESS;
}
