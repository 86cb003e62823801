// The device manager's globals; edmcore_data.cpp defines them and names the lock of each.
#pragma once
#include "cdrom_arrival.h"
#include "edm_records.h"

extern FAST_MUTEX g_EdmListLock;        // guards g_EdmDevices, every record's Next and References
extern edmDevice* g_EdmDevices;         // head of the device list, newest first
extern KMUTEX g_EdmScanLock;            // serialises scans, refreshes, removals and driver contexts
extern EdmDriverContext* g_EdmDrivers;  // g_EdmScanLock
extern EDM_PNP_CALLBACK g_EdmPnpCallback;  // set once by the client; read unlocked
extern LONG g_EdmPendingRefresh;        // interlocked
extern LONG g_EdmTraceOn;               // interlocked; the API trace switch from "DEBUG" "Window"
extern PDEVICE_OBJECT g_EdmControlDevice;  // set at start, cleared at unload
extern BOOLEAN g_EdmHookBound;          // g_EdmScanLock
extern LONG g_EdmQueuedWork;            // interlocked: work items queued and not yet done
extern FAST_MUTEX g_EdmWatchLock;       // guards what follows to g_EdmWatches
extern BOOLEAN g_EdmWatchStopping;      // set at unload: notifications that come now are ignored
extern PVOID g_EdmArrivalRegistration;  // set at start, cleared at unload
extern EdmWatch* g_EdmWatches;          // arrived drives whose device is watched, newest first
extern LONG g_EdmNotificationsRunning;  // interlocked: notification callbacks under way
extern KEVENT g_EdmStopping;            // set at shutdown and unload: pauses end, no new work
extern BOOLEAN g_EdmProbeRetryQueued;   // g_EdmScanLock: the probe retries' work is queued

VOID EdmResetGlobals();
