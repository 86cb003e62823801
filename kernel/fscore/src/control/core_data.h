// The core's driver-wide state, all of it defined in core_data.cpp. Each item names what guards
// it; "the system lock" means every reader and writer holds it (every export of the core and
// every service thread run under it).
#pragma once
#include <fscore/config_values.h>
#include <runtime/notify.h>
#include <zevrtl.h>

struct Drive;
struct OperationHandleTable;
struct FormatterRecord;
struct VolumeBridgeOps;
struct FixedAllocator;

// The drive list, newest first. Links change under DriveListLock (with the system lock held);
// walks hold the system lock.
extern Drive* DriveList;
extern KSPIN_LOCK DriveListLock;

// The operation and callback handle tables, made at start-up. The system lock.
extern OperationHandleTable* OperationHandles;
extern OperationHandleTable* CallbackHandles;
// User notifications (code, letter); the queue locks itself, the pointer is set at start-up.
extern Queue* UserNotificationQueue;
// The one mount walk at a time across all drives; made at start-up.
extern Semaphore* MountSemaphore;
// Operations running on all drives; the first starts the operation-status tick. The system lock.
extern ULONG RunningOperations;

// The registered formatters, lowest priority first, and their count. The system lock.
extern FormatterRecord* FormatterList;
extern ULONG FormatterCount;

// The request half's volume callbacks, registered once. The system lock.
extern const VolumeBridgeOps* VolumeOps;

// Path records' allocator, made at the first path. The system lock.
extern FixedAllocator* PathAllocator;

// The application's eject block and its heartbeat window (on the monotonic timer, so that a
// change of the wall clock neither stretches nor ends it). The system lock.
extern UCHAR EjectBlocked;
extern BOOLEAN HeartbeatSet;
extern ULONGLONG HeartbeatTick;

// The live product configuration, its factory copy, and the write lock-out decided at its
// first query. The system lock.
extern ConfigValues CurrentConfig;
extern ConfigValues FactoryConfig;
extern UCHAR LockoutDecided;
extern UCHAR LockoutValue;

// The core's notify record, registered once per load: the runtime keeps no way to take it off
// its list. The system lock.
extern DriverNotifyInfo CoreNotify;
extern BOOLEAN CoreNotifyRegistered;
