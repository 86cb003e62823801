/*
 * Holds the state the manager's parts share: lists, their locks, counters and the stop event. The
 * locks and the event are unusable until EdmResetGlobals has run, so EdmDriverEntry calls it
 * first.
 */
#include "edmcore_data.h"

FAST_MUTEX g_EdmListLock;
edmDevice* g_EdmDevices;
KMUTEX g_EdmScanLock;
EdmDriverContext* g_EdmDrivers;
EDM_PNP_CALLBACK g_EdmPnpCallback;
LONG g_EdmPendingRefresh;
LONG g_EdmTraceOn;
PDEVICE_OBJECT g_EdmControlDevice;
BOOLEAN g_EdmHookBound;
LONG g_EdmQueuedWork;
PVOID g_EdmArrivalRegistration;
FAST_MUTEX g_EdmWatchLock;
BOOLEAN g_EdmWatchStopping;
EdmWatch* g_EdmWatches;
LONG g_EdmNotificationsRunning;
KEVENT g_EdmStopping;
BOOLEAN g_EdmProbeRetryQueued;

// Every start begins from nothing: the image may stay mapped between a stop and a start.
VOID EdmResetGlobals() {
  ExInitializeFastMutex(&g_EdmListLock);
  KeInitializeMutex(&g_EdmScanLock, 0);
  // Only the list heads are cleared and no record is freed, so the lists must already be empty.
  g_EdmDevices = nullptr;
  g_EdmDrivers = nullptr;
  g_EdmPnpCallback = nullptr;
  g_EdmPendingRefresh = 0;
  g_EdmTraceOn = 0;
  g_EdmControlDevice = nullptr;
  g_EdmHookBound = FALSE;
  g_EdmQueuedWork = 0;
  g_EdmArrivalRegistration = nullptr;
  ExInitializeFastMutex(&g_EdmWatchLock);
  g_EdmWatchStopping = FALSE;
  g_EdmWatches = nullptr;
  g_EdmNotificationsRunning = 0;
  // A notification event stays signalled once set, so later waits also see the stop.
  KeInitializeEvent(&g_EdmStopping, NotificationEvent, FALSE);
  g_EdmProbeRetryQueued = FALSE;
}
