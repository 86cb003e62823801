// The engine's driver-wide state (cdbport_data.h says what guards each item). CdbResetDriverData
// gives every item back the value it has here.
#include "driver/cdbport_data.h"

KMUTEX g_GlobalLock;

CdbAllocation g_Allocations[CDB_MAX_ALLOCATIONS];
ULONG g_AllocationCount = 0;

CdbClient* g_Clients[CDB_MAX_CLIENTS];
CdbCommandRunner g_Runner = nullptr;

CLIENT_BLOCK g_Legacy;
BOOLEAN g_LegacyInstalled = FALSE;
PVOID g_LegacyOwner = nullptr;

PDEVICE_OBJECT g_ControlDevice = nullptr;

KSPIN_LOCK g_FilterLock = 0;  // a zeroed spin lock is a released one
CdbFilterEntry g_Filters[CDB_FILTER_TABLE_SIZE];
ULONG g_FilterCount = 0;
PDEVICE_OBJECT g_OwnedFilter = nullptr;

LONG g_UnaddressedCount = 0;

LONG g_SystemStopping = 0;

VOID CdbResetDriverData() {
  KeInitializeMutex(&g_GlobalLock, 0);
  RtlZeroMemory(g_Allocations, sizeof(g_Allocations));
  g_AllocationCount = 0;
  RtlZeroMemory(g_Clients, sizeof(g_Clients));
  g_Runner = nullptr;
  g_Legacy = {};
  g_LegacyInstalled = FALSE;
  g_LegacyOwner = nullptr;
  g_ControlDevice = nullptr;
  KeInitializeSpinLock(&g_FilterLock);
  RtlZeroMemory(g_Filters, sizeof(g_Filters));
  g_FilterCount = 0;
  g_OwnedFilter = nullptr;
  InterlockedExchange(&g_UnaddressedCount, 0);
  InterlockedExchange(&g_SystemStopping, 0);
}
