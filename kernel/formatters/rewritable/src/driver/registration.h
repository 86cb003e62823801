// The record entries the core calls besides Mount, and the driver's shutdown callback.
#pragma once
#include <runtime/notify.h>

#include "volume/udf_volume.h"

namespace udfm {

extern DriverNotifyInfo g_UdfNotify;

VOID UdfGetFormatName(ULONG Index, CHAR* Buffer, ULONG Size);
BOOLEAN UdfGetFormatCaps(DRIVE Drive, const CHAR* FormatName, ULONG* Caps);
VOID UdfUnload();

}  // namespace udfm
