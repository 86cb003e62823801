// The hook service's globals.
#include "cdbhook_data.h"

PDEVICE_OBJECT g_ControlDevice = nullptr;
PDEVICE_OBJECT g_ShutdownDevice = nullptr;
LONG g_ServiceClaimed = 0;
LONG g_ServiceFlag = 0;
KSPIN_LOCK g_HookLock = 0;
HookRecord* g_HookSlots[kCdbHookSlots] = {};
ULONG g_HookCount = 0;
CDB_REMOVAL_CALLBACK g_RemovalCallback = nullptr;
KSPIN_LOCK g_FilterLock = 0;
// An empty list head points at itself, not at null.
LIST_ENTRY g_FilterList = {&g_FilterList, &g_FilterList};

// Leaves g_FilterList as it is: filters still on it stay listed. The hooks and the callback are
// cleared through the hook list's own functions.
VOID ResetHookServiceData() {
  g_ControlDevice = nullptr;
  g_ShutdownDevice = nullptr;
  InterlockedExchange(&g_ServiceClaimed, 0);
  InterlockedExchange(&g_ServiceFlag, 0);
  HookListClear();
  HookListSetRemovalCallback(nullptr);
}
