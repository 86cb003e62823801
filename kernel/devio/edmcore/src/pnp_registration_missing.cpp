// The kernel offers no PnP notifications yet: nothing registers, and the arrival and target
// change routines run only when called. The real registration replaces this file by the same
// name.
#include "cdrom_arrival.h"

NTSTATUS EdmRegisterCdromArrivals() { return STATUS_NOT_SUPPORTED; }
VOID EdmUnregisterCdromArrivals() {}
NTSTATUS EdmRegisterTargetChange(EdmArrivalContext*) { return STATUS_NOT_SUPPORTED; }
VOID EdmUnregisterTargetChange(EdmArrivalContext*) {}
