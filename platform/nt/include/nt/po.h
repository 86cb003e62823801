// Power manager: the calls a driver makes when it passes power requests down its stack, and
// the boot mode a driver may consult.
#pragma once
#include "types.h"
#include "io.h"

// Lets the next power request of the device start; the stand-in does not queue power requests,
// so there is nothing to release.
NTKERNELAPI VOID PoStartNextPowerIrp(PIRP Irp);
// Passes a power request to the device below, as IoCallDriver does for other requests.
NTKERNELAPI NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Nonzero when the machine booted in safe mode (1 minimal, 2 with network). Drivers that add
// themselves to device stacks leave them alone in that mode.
NTKERNELAPI ULONG InitSafeBootMode;
