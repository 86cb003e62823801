// Start of the file-system core as far as the control plane needs it (the handle tables of
// operations and callbacks, the notification queue, the mount semaphore and the configuration),
// and its teardown, which gives every driver-wide item back its start value.
#include <ntddk.h>

#include <fscore/config_values.h>
#include <fscore/fixed_allocator.h>
#include <trace_bridge.h>

#include "control/control_device.h"
#include "control/drive.h"
#include "control/media_monitor.h"
#include "filesystem/fs_request.h"
#include "control/operation_record.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT Driver,
                                                                     PUNICODE_STRING) {
  SystemLockScope entry;
  if (!CoreNotifyRegistered) {
    CoreNotify.ShutdownCallback = CoreTeardown;
    RegisterDriverNotifyInfo(&CoreNotify);
    CoreNotifyRegistered = 1;
  }
  if (!OperationHandles) OperationHandles = HandleTableCreate();
  if (!CallbackHandles) CallbackHandles = HandleTableCreate();
  InitProductConfig();  // without a configuration file the defaults hold
  const BOOLEAN tables = OperationHandles && CallbackHandles && InitializeOperationState() &&
                         InitializeNotificationQueue();
  // The load never fails: the drivers that import from the core load after it, and its notify
  // record stays registered. Without its tables user mode gets no control device (a drive
  // operation or callback then finds no handle); without a driver object (tests of the control
  // plane) the core serves no volumes; a failed file-system device leaves the drives usable by
  // the other drivers.
  if (Driver && !FsData.FileSystemDeviceObject) CreateFileSystemDevice(Driver);
  if (Driver && tables) CreateControlDevice(Driver);
  return STATUS_SUCCESS;
}

VOID CoreTeardown() {
  FileSystemTeardown();
  SystemLockScope scope;
  StopMediaMonitors();
  DestroyAllDrives();
  FreeAllCallbackRecords();
  DeleteControlDevice();
  DiscardAllOperations();
  HandleTableDestroy(CallbackHandles);
  CallbackHandles = nullptr;
  HandleTableDestroy(OperationHandles);
  OperationHandles = nullptr;
  QueueFree(UserNotificationQueue);  // drains it first
  UserNotificationQueue = nullptr;
  SemFree(MountSemaphore);
  MountSemaphore = nullptr;
  StopOperationTick();
  // The records are the formatters' own; a formatter registers again when it starts again.
  FormatterList = nullptr;
  FormatterCount = 0;
  VolumeOps = nullptr;
  DestroyFixedAllocator(PathAllocator);
  PathAllocator = nullptr;
  EjectBlocked = 0;
  HeartbeatSet = 0;
  HeartbeatTick = 0;
  CurrentConfig = ConfigValues{};
  FactoryConfig = ConfigValues{};
  LockoutDecided = 0;
  LockoutValue = 0;
  TraceBridgeUnbind();
}
