// The core's driver-wide state (core_data.h says what guards each item). CoreTeardown gives
// every item back the value it has here.
#include "control/core_data.h"

Drive* DriveList = nullptr;
KSPIN_LOCK DriveListLock = 0;

OperationHandleTable* OperationHandles = nullptr;
OperationHandleTable* CallbackHandles = nullptr;
Queue* UserNotificationQueue = nullptr;
Semaphore* MountSemaphore = nullptr;
ULONG RunningOperations = 0;

FormatterRecord* FormatterList = nullptr;
ULONG FormatterCount = 0;

const VolumeBridgeOps* VolumeOps = nullptr;

FixedAllocator* PathAllocator = nullptr;

UCHAR EjectBlocked = 0;
BOOLEAN HeartbeatSet = 0;
ULONGLONG HeartbeatTick = 0;

ConfigValues CurrentConfig;
ConfigValues FactoryConfig;
UCHAR LockoutDecided = 0;
UCHAR LockoutValue = 0;

DriverNotifyInfo CoreNotify = {nullptr, nullptr, nullptr, nullptr};
BOOLEAN CoreNotifyRegistered = 0;
