// Start of the file-system core as far as the control plane needs it: the handle tables of
// operations and callbacks, and the core's notify record.
#include <ntddk.h>

#include <fscore/config_values.h>

#include "drive.h"
#include "operation_record.h"

static DriverNotifyInfo coreNotify = {nullptr, nullptr, nullptr, nullptr};

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT,
                                                                     PUNICODE_STRING) {
  SystemLockScope entry;
  RegisterDriverNotifyInfo(&coreNotify);
  if (!OperationHandles) OperationHandles = HandleTableCreate();
  if (!CallbackHandles) CallbackHandles = HandleTableCreate();
  InitProductConfig();  // without a configuration file the defaults hold
  if (!OperationHandles || !CallbackHandles || !InitializeOperationState() ||
      !InitializeNotificationQueue())
    return STATUS_INSUFFICIENT_RESOURCES;
  return STATUS_SUCCESS;
}
