// The loader's entry point, in the driver image only: the tests link the driver's code beside
// the engine's, which has its own.
#include <edmcore/edm.h>

extern "C" DRIVER_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return EdmDriverEntry(DriverObject, RegistryPath);
}
