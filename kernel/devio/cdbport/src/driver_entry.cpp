// The driver's entry and unload: the control device and its link.
#include <cdbport/control.h>
#include <cdbport/engine.h>

namespace {
// Creates the control device, fills the driver's dispatch table and adds a symbolic link, then
// undoes this at unload. The pointer carries the device from CdbDriverEntry to CdbUnload and is
// set only once the link exists.
PDEVICE_OBJECT g_ControlDevice;
}

extern "C" NTSTATUS CdbDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  CdbGlobalInit();
  CdbShellInit();
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, CDB_CONTROL_DEVICE_NAME);
  RtlInitUnicodeString(&link, CDB_CONTROL_LINK_NAME);
  PDEVICE_OBJECT dev = nullptr;
  NTSTATUS s = IoCreateDevice(DriverObject, 0, &name, FILE_DEVICE_UNKNOWN, FILE_REMOVABLE_MEDIA,
                              FALSE, &dev);
  if (!NT_SUCCESS(s)) return s;
  // The default for every major code. The four assignments below must follow this loop, which
  // would otherwise overwrite them.
  for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) DriverObject->MajorFunction[i] = CdbControlDispatch;
  DriverObject->MajorFunction[IRP_MJ_CREATE] = CdbCreateClose;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = CdbCreateClose;
  DriverObject->MajorFunction[IRP_MJ_CLEANUP] = CdbCleanup;
  DriverObject->MajorFunction[IRP_MJ_SHUTDOWN] = CdbCleanup;
  DriverObject->DriverUnload = CdbUnload;
  s = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(s)) {
    // g_ControlDevice is not set yet, so deleting the local device leaves no stale pointer behind.
    IoDeleteDevice(dev);
    return s;
  }
  g_ControlDevice = dev;
  return STATUS_SUCCESS;
}

extern "C" VOID CdbUnload(PDRIVER_OBJECT) {
  CdbShellTeardown();
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, CDB_CONTROL_LINK_NAME);
  // The link goes before the device it names, so that no open through it meets a deleted device.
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
