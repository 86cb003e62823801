// The engine's driver-wide state, all of it defined in cdbport_data.cpp. Each item names what
// guards it. The driver's start gives every item its start value (CdbResetDriverData), so that
// a driver started again begins as a freshly loaded one.
#pragma once
#include <ntddk.h>

#include "requests/engine.h"
#include "filter/srb_platform.h"

// The global lock itself (CdbGlobalLock and CdbGlobalUnlock).
extern KMUTEX g_GlobalLock;

// Every allocation the engine gave out, in order. The global lock.
struct CdbAllocation {
  PVOID Pool;
  ULONG Size;
};
extern CdbAllocation g_Allocations[CDB_MAX_ALLOCATIONS];
extern ULONG g_AllocationCount;

// The installed clients, by slot. The global lock.
extern CdbClient* g_Clients[CDB_MAX_CLIENTS];
// The command runner for clients installed from now on; null: the dispatcher. The global lock.
extern CdbCommandRunner g_Runner;

// The one legacy client. The global lock guards the flag and the owner; the block belongs to
// whoever set the flag, until the flag is cleared.
extern CLIENT_BLOCK g_Legacy;
extern BOOLEAN g_LegacyInstalled;
extern PVOID g_LegacyOwner;  // the file object that installed it

// The control device. Set and cleared only by the driver's start and unload, which run alone.
extern PDEVICE_OBJECT g_ControlDevice;

// The drives below the engine's filter devices, in creation order, and the one the engine owns.
// g_FilterLock (a spin lock: PnP removal and the workers' lookups run on different threads).
struct CdbFilterEntry {
  PDEVICE_OBJECT FilterDevice;
  CdbDriveAddress Address;
  BOOLEAN Marked;  // the class driver's next TEST UNIT READY sees a unit attention
  BOOLEAN Stuck;   // kept a request past its time: the engine sends it nothing more
  ULONG MediumChanges;  // medium changes the drive reported, to the class driver or the engine
};
extern KSPIN_LOCK g_FilterLock;
extern CdbFilterEntry g_Filters[CDB_FILTER_TABLE_SIZE];
extern ULONG g_FilterCount;
extern PDEVICE_OBJECT g_OwnedFilter;  // filter device the engine owns, or null

// Devices without a SCSI address get the next of these numbers as their target. Interlocked
// calls only.
extern LONG g_UnaddressedCount;

// Set once the system stops (CdbBeginSystemStop). Interlocked calls only.
extern LONG g_SystemStopping;

// Gives every item above its start value. Only the driver's start calls it.
VOID CdbResetDriverData();
