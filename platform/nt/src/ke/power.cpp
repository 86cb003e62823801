// Power requests and the boot mode.
#include "nt/po.h"

// Declared with C linkage and exported in po.h.
ULONG InitSafeBootMode = 0;

NTKERNELAPI VOID PoStartNextPowerIrp(PIRP) {}

NTKERNELAPI NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return IoCallDriver(DeviceObject, Irp);
}
