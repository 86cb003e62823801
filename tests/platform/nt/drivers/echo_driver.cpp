// The loader tests' driver (see echo_driver.h).
#include "echo_driver.h"

#include <cstring>

namespace {

struct Name {
  WCHAR Text[300];
  UNICODE_STRING String;
};

void MakeName(Name* N, const char16_t* Prefix, const UNICODE_STRING& Service) {
  size_t n = 0;
  for (; Prefix[n]; ++n) N->Text[n] = Prefix[n];
  size_t count = Service.Length / sizeof(WCHAR);
  if (count > 250) count = 250;
  for (size_t i = 0; i < count; ++i) N->Text[n++] = Service.Buffer[i];
  N->Text[n] = 0;
  N->String.Buffer = N->Text;
  N->String.Length = static_cast<USHORT>(n * sizeof(WCHAR));
  N->String.MaximumLength = static_cast<USHORT>(N->String.Length + sizeof(WCHAR));
}

EchoCounters* Counters(PDEVICE_OBJECT Device) { return static_cast<EchoCounters*>(Device->DeviceExtension); }

NTSTATUS Complete(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

NTSTATUS Create(PDEVICE_OBJECT Device, PIRP Irp) {
  __atomic_add_fetch(&Counters(Device)->Creates, 1, __ATOMIC_SEQ_CST);
  return Complete(Irp, STATUS_SUCCESS, 0);
}

NTSTATUS Cleanup(PDEVICE_OBJECT Device, PIRP Irp) {
  __atomic_add_fetch(&Counters(Device)->Cleanups, 1, __ATOMIC_SEQ_CST);
  return Complete(Irp, STATUS_SUCCESS, 0);
}

NTSTATUS Close(PDEVICE_OBJECT Device, PIRP Irp) {
  __atomic_add_fetch(&Counters(Device)->Closes, 1, __ATOMIC_SEQ_CST);
  return Complete(Irp, STATUS_SUCCESS, 0);
}

NTSTATUS Shutdown(PDEVICE_OBJECT Device, PIRP Irp) {
  __atomic_add_fetch(&Counters(Device)->Shutdowns, 1, __ATOMIC_SEQ_CST);
  return Complete(Irp, STATUS_SUCCESS, 0);
}

NTSTATUS Control(PDEVICE_OBJECT Device, PIRP Irp) {
  __atomic_add_fetch(&Counters(Device)->Controls, 1, __ATOMIC_SEQ_CST);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  ULONG in = sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = sp->Parameters.DeviceIoControl.OutputBufferLength;
  ULONG n = in < out ? in : out;
  switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_ECHO_BUFFERED:
      // Input and output share the system buffer: the echo is already in place.
      return Complete(Irp, STATUS_SUCCESS, n);
    case IOCTL_ECHO_NEITHER:
      if (n) std::memcpy(Irp->UserBuffer, sp->Parameters.DeviceIoControl.Type3InputBuffer, n);
      return Complete(Irp, STATUS_SUCCESS, n);
    default:
      return Complete(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

void Unload(PDRIVER_OBJECT Driver) {
  Name link;
  MakeName(&link, u"\\??\\", Driver->DriverExtension->ServiceKeyName);
  IoDeleteSymbolicLink(&link.String);
  while (Driver->DeviceObject) IoDeleteDevice(Driver->DeviceObject);
}

bool EndsWithFail(const UNICODE_STRING* Path) {
  const char16_t suffix[] = ECHO_FAIL_SUFFIX;
  size_t n = sizeof(suffix) / sizeof(WCHAR) - 1;
  size_t len = Path ? Path->Length / sizeof(WCHAR) : 0;
  return len >= n && std::memcmp(Path->Buffer + len - n, suffix, n * sizeof(WCHAR)) == 0;
}

}  // namespace

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath) {
  Name device, link;
  MakeName(&device, u"\\Device\\", Driver->DriverExtension->ServiceKeyName);
  MakeName(&link, u"\\??\\", Driver->DriverExtension->ServiceKeyName);
  PDEVICE_OBJECT dev;
  NTSTATUS s = IoCreateDevice(Driver, sizeof(EchoCounters), &device.String, FILE_DEVICE_UNKNOWN, 0,
                              FALSE, &dev);
  if (!NT_SUCCESS(s)) return s;
  dev->Flags |= DO_BUFFERED_IO;
  Driver->MajorFunction[IRP_MJ_CREATE] = Create;
  Driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
  Driver->MajorFunction[IRP_MJ_CLOSE] = Close;
  Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  Driver->MajorFunction[IRP_MJ_SHUTDOWN] = Shutdown;
  Driver->DriverUnload = Unload;
  IoRegisterShutdownNotification(dev);
  // Failing here leaves the device for the loader to remove.
  if (EndsWithFail(RegistryPath)) return STATUS_UNSUCCESSFUL;
  s = IoCreateSymbolicLink(&link.String, &device.String);
  return s;
}
