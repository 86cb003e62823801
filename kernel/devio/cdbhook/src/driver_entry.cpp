// The driver's entry and unload: a device for shutdown notification, the named control device
// whose extension holds the table, and the routing of every request by the device it is for.
#include "cdbhook_data.h"

namespace {

NTSTATUS Complete(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

NTSTATUS Dispatch(PDEVICE_OBJECT Device, PIRP Irp) {
  const UCHAR major = IoGetCurrentIrpStackLocation(Irp)->MajorFunction;
  if (Device == g_ShutdownDevice) return Complete(Irp, major == IRP_MJ_SHUTDOWN ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
  if (Device == g_ControlDevice) {
    const bool opens = major == IRP_MJ_CREATE || major == IRP_MJ_CLOSE || major == IRP_MJ_CLEANUP;
    return Complete(Irp, opens ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
  }
  if (major == IRP_MJ_PNP) return HookFilterPnp(Device, Irp);
  return HookFilterDispatch(Device, Irp);
}

// Detaches and deletes the filters still on their stacks, the newest first.
VOID DeleteFilters() {
  while (PDEVICE_OBJECT device = FilterListTakeLast()) {
    if (CdbHookFilter* f = AsHookFilter(device)) IoDetachDevice(f->LowerDevice);
    IoDeleteDevice(device);
  }
}

VOID Unload(PDRIVER_OBJECT) {
  DeleteFilters();
  if (g_ShutdownDevice) {
    IoUnregisterShutdownNotification(g_ShutdownDevice);
    IoDeleteDevice(g_ShutdownDevice);
  }
  if (g_ControlDevice) IoDeleteDevice(g_ControlDevice);
  ResetHookServiceData();
}

}  // namespace

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  ResetHookServiceData();
  for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) DriverObject->MajorFunction[i] = Dispatch;
  DriverObject->DriverExtension->AddDevice = HookAddDevice;
  DriverObject->DriverUnload = Unload;

  NTSTATUS s = IoCreateDevice(DriverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_ShutdownDevice);
  if (!NT_SUCCESS(s)) return s;
  IoRegisterShutdownNotification(g_ShutdownDevice);

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, CDB_HOOK_DEVICE_NAME);
  s = IoCreateDevice(DriverObject, sizeof(CdbHookTable), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_ControlDevice);
  if (!NT_SUCCESS(s)) {
    IoUnregisterShutdownNotification(g_ShutdownDevice);
    IoDeleteDevice(g_ShutdownDevice);
    ResetHookServiceData();
    return s;
  }
  FillHookTable(static_cast<CdbHookTable*>(g_ControlDevice->DeviceExtension));
  g_ControlDevice->Flags &= ~DO_DEVICE_INITIALIZING;
  g_ShutdownDevice->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}
