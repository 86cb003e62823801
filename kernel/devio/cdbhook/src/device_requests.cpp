// Control requests the service sends to the devices below it and waits for.
#include "cdbhook_data.h"

NTSTATUS SendControl(PDEVICE_OBJECT Device, ULONG Code, PVOID In, ULONG InLength, PVOID Out, ULONG OutLength) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildDeviceIoControlRequest(Code, Device, In, InLength, Out, OutLength, FALSE, &done, &iosb);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS s = IoCallDriver(Device, irp);
  if (s == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    s = iosb.Status;
  }
  return s;
}
