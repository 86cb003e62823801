// The runtime library as a driver: its entry creates the system lock, the property store and
// the time-out service; its shutdown request gives the time-out service back, and its unload
// gives back all that the entry made, so that a host (or a test) can start it afresh.
#include <ntddk.h>
#include <runtime/sync.h>

#include "notify_internal.h"
#include "queue_nodes.h"
#include "system_lock.h"

// Whether the driver's own reference on the time-out service is still held; changed only by
// the entry, the shutdown request and the unload, which the I/O manager never runs at once.
static bool timeoutHeld = false;

static void ReleaseDriverTimeout() {
  if (!timeoutHeld) return;
  timeoutHeld = false;
  FreeTimeout();
}

static NTSTATUS RuntimeShutdown(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  ReleaseDriverTimeout();
  return STATUS_SUCCESS;
}

static VOID RuntimeUnload(PDRIVER_OBJECT DriverObject) {
  ReleaseDriverTimeout();
  DeletePropertyStore();
  ForgetNotifyRecords();
  {
    SystemLockScope lock;
    QueueReleaseFreeNodes();
  }
  while (PDEVICE_OBJECT device = DriverObject->DeviceObject) {
    IoUnregisterShutdownNotification(device);
    IoDeleteDevice(device);
  }
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject,
                                                                     PUNICODE_STRING) {
  DriverObject->MajorFunction[IRP_MJ_SHUTDOWN] = RuntimeShutdown;
  DriverObject->DriverUnload = RuntimeUnload;
  PDEVICE_OBJECT device;
  NTSTATUS status = IoCreateDevice(DriverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  SystemLockInitialize();
  IoRegisterShutdownNotification(device);
  if (!CreatePropertyStore()) status = STATUS_INSUFFICIENT_RESOURCES;
  timeoutHeld = InitializeTimeout() != 0;
  return status;
}
