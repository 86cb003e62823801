// Start of the file-system core as far as the control plane needs it: the handle tables of
// operations and callbacks, and the core's notify record.
#include <ntddk.h>

#include <fscore/config_values.h>

#include "drive.h"

static DriverNotifyInfo coreNotify = {nullptr, nullptr, nullptr, nullptr};

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT,
                                                                     PUNICODE_STRING) {
  SystemLockScope entry;
  RegisterDriverNotifyInfo(&coreNotify);
  if (!OperationHandles) OperationHandles = HandleTableCreate();
  if (!CallbackHandles) CallbackHandles = HandleTableCreate();
  InitProductConfig();
  return OperationHandles && CallbackHandles ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
