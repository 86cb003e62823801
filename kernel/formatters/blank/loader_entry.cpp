// The loader's entry point, in the driver image only: the tests link the driver's code beside
// the core's, which has its own.
#include "driver/mount_entry.h"

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return BmfsDriverEntry(DriverObject, RegistryPath);
}
