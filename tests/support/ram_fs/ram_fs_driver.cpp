// The RAM-disk file system as a driver image the machine host loads by its service key; the
// disk becomes drive R: of the machine.
#include <nt/rtl.h>

#include "ram_fs.h"

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  NTSTATUS s = ramfs::Initialize(DriverObject);
  if (!NT_SUCCESS(s)) return s;
  UNICODE_STRING link, target;
  RtlInitUnicodeString(&link, reinterpret_cast<PCWSTR>(u"\\??\\R:"));
  RtlInitUnicodeString(&target, reinterpret_cast<PCWSTR>(u"\\Device\\TestRamDisk"));
  return IoCreateSymbolicLink(&link, &target);
}
