// The driver's entry and unload: the control device with its link, and the routing of every
// request either to the control device's handlers or to a filter device on a storage stack.
#include <cdbport/driver_entry.h>
#include <cdbport/wire/control.h>
#include "requests/engine.h"
#include "filter/filter_device.h"

#include "driver/cdbport_data.h"

namespace {

// Sorts requests by device object, because the control device and the filter devices share one
// dispatch table. The control device's requests go to its handlers by major code, the rest to the
// filter code, with PnP split off. CdbDriverEntry resets the shared state before anything uses it,
// and CdbUnload takes the devices down again.
NTSTATUS Dispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  const UCHAR major = IoGetCurrentIrpStackLocation(Irp)->MajorFunction;
  if (Device != g_ControlDevice) {
    if (major == IRP_MJ_PNP) return CdbFilterPnp(Device, Irp);
    return CdbFilterPassThrough(Device, Irp);
  }
  switch (major) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
      return CdbCreateClose(Device, Irp);
    case IRP_MJ_CLEANUP:
    case IRP_MJ_SHUTDOWN:
      return CdbCleanup(Device, Irp);
    default:
      return CdbControlDispatch(Device, Irp);
  }
}

}  // namespace

extern "C" NTSTATUS CdbDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  CdbResetDriverData();
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, CDB_CONTROL_DEVICE_NAME);
  RtlInitUnicodeString(&link, CDB_CONTROL_LINK_NAME);
  PDEVICE_OBJECT dev = nullptr;
  NTSTATUS s = IoCreateDevice(DriverObject, 0, &name, FILE_DEVICE_UNKNOWN, FILE_REMOVABLE_MEDIA,
                              FALSE, &dev);
  if (!NT_SUCCESS(s)) return s;
  // Dispatch knows the control device by this pointer alone, so it is set before the table is
  // filled. Were it still null, an open would go to CdbFilterPassThrough, which fails a device
  // without an extension.
  g_ControlDevice = dev;
  for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) DriverObject->MajorFunction[i] = Dispatch;
  DriverObject->DriverExtension->AddDevice = CdbAddDevice;
  DriverObject->DriverUnload = CdbUnload;
  s = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(s)) {
    // DriverUnload is not called for a driver whose entry fails, so the device is deleted here.
    IoDeleteDevice(dev);
    g_ControlDevice = nullptr;
    return s;
  }
  return STATUS_SUCCESS;
}

extern "C" VOID CdbUnload(PDRIVER_OBJECT) {
  CdbBeginSystemStop();
  CdbShellTeardown();
  // The filters must leave their storage stacks before the driver's code is unloaded, or later
  // requests would still call into it.
  CdbDeleteFilterDevices();
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, CDB_CONTROL_LINK_NAME);
  IoDeleteSymbolicLink(&link);
  if (g_ControlDevice) IoDeleteDevice(g_ControlDevice);
  g_ControlDevice = nullptr;
  CdbFreeAll();
}

// The loader's entry point.
extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject,
                                              PUNICODE_STRING RegistryPath) {
  return CdbDriverEntry(DriverObject, RegistryPath);
}
