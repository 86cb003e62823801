// The runtime library as a driver: its entry creates the system lock, the property store and
// the time-out service; its shutdown request gives the time-out service back.
#include <ntddk.h>
#include <runtime/sync.h>

#include "notify_internal.h"
#include "system_lock.h"

static NTSTATUS RuntimeShutdown(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  FreeTimeout();
  return STATUS_SUCCESS;
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject,
                                                                     PUNICODE_STRING) {
  DriverObject->MajorFunction[IRP_MJ_SHUTDOWN] = RuntimeShutdown;
  PDEVICE_OBJECT device;
  NTSTATUS status = IoCreateDevice(DriverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  SystemLockInitialize();
  IoRegisterShutdownNotification(device);
  if (!CreatePropertyStore()) status = STATUS_INSUFFICIENT_RESOURCES;
  InitializeTimeout();
  return status;
}
