// Rescans the core asks for, the removal check after a filtered drive has gone, and the
// teardown of everything the scans built.
#include <nt/workqueue.h>

#include "api_trace.h"
#include "edmcore_data.h"

// Supplies the scan mutex, the stop event and the counted work items that the rest of the manager
// relies on, and rebuilds the device list when asked. EdmQueueWork raises the count and each work
// routine lowers it through EdmWorkDone, so EdmWaitForWork can poll for zero. A rescan that cannot
// run yet is counted as pending, for EdmDeviceRefresh to report or try again.
constexpr LONGLONG kWorkPollMs = 10;

// The owning thread can take a kernel mutex again, so a client called back under this lock may
// call exports that lock it; each lock needs its own unlock.
VOID EdmScanLock() { KeWaitForSingleObject(&g_EdmScanLock, Executive, KernelMode, FALSE, nullptr); }
VOID EdmScanUnlock() { KeReleaseMutex(&g_EdmScanLock, FALSE); }

VOID EdmPause(LONGLONG Milliseconds) {
  LARGE_INTEGER t;
  // Negative means relative, in units of 100 ns: 10 ms becomes -100000.
  t.QuadPart = -Milliseconds * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &t);
}

BOOLEAN EdmPauseUnlessStopping(LONGLONG Milliseconds) {
  LARGE_INTEGER t;
  t.QuadPart = -Milliseconds * 10000;
  // TRUE only when the full time passed; the stop event ends the wait early with FALSE.
  return KeWaitForSingleObject(&g_EdmStopping, Executive, KernelMode, FALSE, &t) == STATUS_TIMEOUT;
}

BOOLEAN EdmStopping() { return KeReadStateEvent(&g_EdmStopping) != 0; }

VOID EdmBeginStopping() { KeSetEvent(&g_EdmStopping, 0, FALSE); }

VOID EdmQueueWork(PVOID Item, VOID (*Routine)(PVOID), PVOID Parameter) {
  // Counted before queuing, since the routine may finish before ExQueueWorkItem returns.
  InterlockedIncrement(&g_EdmQueuedWork);
  ExInitializeWorkItem((PWORK_QUEUE_ITEM)Item, Routine, Parameter);
  ExQueueWorkItem((PWORK_QUEUE_ITEM)Item, DelayedWorkQueue);
}

VOID EdmWorkDone() { InterlockedDecrement(&g_EdmQueuedWork); }

VOID EdmWaitForWork() {
  while (g_EdmQueuedWork > 0) EdmPause(kWorkPollMs);
}

VOID EdmNotifyClient(ULONG Code, edmDevice* Device) {
  if (EDM_PNP_CALLBACK cb = g_EdmPnpCallback) cb(Code, Device);
}

VOID EdmTeardown() {
  EdmScanLock();
  EdmTellDriversStopping();
  // Devices go before the drivers their records point to.
  EdmDestroyAllDevices();
  EdmDestroyAllDrivers();
  EdmScanUnlock();
}

static BOOLEAN AnyDeviceSession() {
  BOOLEAN any = FALSE;
  EdmListLock();
  for (edmDevice* d = g_EdmDevices; d && !any; d = d->Next) any = d->SessionState == EDM_SESSION_INSTALLED;
  EdmListUnlock();
  return any;
}

// A rescan throws every record away, so it waits while any session is open on one.
static VOID Refresh() {
  EdmScanLock();
  if (EdmAnySessionInstalled() || AnyDeviceSession() || !g_EdmPnpCallback) {
    InterlockedIncrement(&g_EdmPendingRefresh);
    EdmScanUnlock();
    return;
  }
  // One rescan settles all the requests counted so far.
  InterlockedExchange(&g_EdmPendingRefresh, 0);
  // The client hears of it while the old records still exist, so it can let go of them.
  EdmNotifyClient(EDM_PNP_RESCAN_START, nullptr);
  EdmDestroyAllDevices();
  EdmDestroyAllDrivers();
  InterlockedExchange(&g_EdmTraceOn, EdmReadDebugWindow());
  if (g_EdmTraceOn) EdmTraceSwitch(TRUE);
  EdmFullScan();
  EdmNotifyClient(EDM_PNP_RESCAN_DONE, nullptr);
  EdmScanUnlock();
}

VOID EdmRemovalCheck() {
  EdmScanLock();
  BOOLEAN removed = FALSE;
  edmDevice* d = EdmIncrementalScan(&removed);
  if (d && removed) {
    EdmLog("DDM : ----- removing edmDevice 0x%p -----\n", (void*)d);
    // Sent before removal, while the client can still look the device up by its handle.
    EdmNotifyClient(EDM_PNP_REMOVED, d);
    // An open device stays listed, marked absent, until its client has closed it.
    if (EdmRemoveDevice(d) == EDM_DEVICE_OPEN) EdmPropertySet(d, "DevicePresent", 0);
  }
  EdmReleaseDevice(d);
  EdmScanUnlock();
}

VOID EdmRefreshWork(ULONG Mode) {
  // EDM_REFRESH_NOW means the removal check here, but a full rescan in EdmDeviceRefresh.
  if (Mode == EDM_REFRESH_NOW) EdmRemovalCheck();
  else Refresh();
}

extern "C" BOOLEAN EdmDeviceRefresh(ULONG Mode) {
  switch (Mode) {
    case EDM_REFRESH_QUERY: return g_EdmPendingRefresh != 0;
    case EDM_REFRESH_IF_PENDING:
      // Refresh may put the request off again, so TRUE does not promise that a rescan ran.
      if (g_EdmPendingRefresh) Refresh();
      return TRUE;
    case EDM_REFRESH_COUNT: InterlockedIncrement(&g_EdmPendingRefresh); return TRUE;
    case EDM_REFRESH_NOW: Refresh(); return TRUE;
  }
  return FALSE;
}
