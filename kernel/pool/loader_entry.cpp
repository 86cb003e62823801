// The loader's entry point, in the driver image only: the block layer's tests link the pool's
// code beside the core's, which has its own.
#include <ntddk.h>

#include "src/pool_internal.h"

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return PoolDriverEntry(DriverObject, RegistryPath);
}
