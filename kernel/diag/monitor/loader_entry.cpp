// The loader's entry point, in the driver image only: the tests start the monitor through
// PmonDriverEntry beside the engine they link.
#include <pmon/control_monitor.h>

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return PmonDriverEntry(DriverObject, RegistryPath);
}
