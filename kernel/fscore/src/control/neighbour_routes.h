// Where the core's calls to its neighbours go: the media monitor (media_monitor.cpp) and the
// device manager's refresh. Each table entry names the function it calls. Until a neighbour
// exists its entries name the core's "Missing" stand-ins in neighbour_routes.cpp; the real
// module replaces them by name there, so that a wrong name or signature fails to build instead
// of quietly reaching a stand-in.
#pragma once
#include "control/drive.h"

struct MediaMonitorRoutes {
  // The drive's monitor, or null; AutorunOn says whether the system's autorun watches the drive.
  MediaMonitor* (*Create)(Drive* D, BOOLEAN* AutorunOn);
  VOID (*Release)(MediaMonitor* M);
  // While the system owns the drive (1) the monitor answers foreign commands itself.
  VOID (*SetIntercept)(MediaMonitor* M, ULONG Value);
  // Has Windows examine the letter's volume again.
  VOID (*Remount)(MediaMonitor* M, BOOLEAN Force);
  // The label of a volume mounted on the letter's device, when it has one.
  BOOLEAN (*GetLabel)(MediaMonitor* M, WCHAR* Label, ULONG LabelSize);
  VOID (*SystemIo)(MediaMonitor* M, BOOLEAN Blocked);
  // Whether the monitored device was seen entering a sleeping power state.
  BOOLEAN (*IsAsleep)(MediaMonitor* M);
};
extern const MediaMonitorRoutes MediaMonitors;

// Modes of the device manager's EdmDeviceRefresh.
constexpr ULONG EDM_REFRESH_QUERY_PENDING = 0;  // answers whether a refresh is pending
constexpr ULONG EDM_REFRESH_RESCAN_PENDING = 1;  // rescans the devices when a refresh is pending

struct DeviceManagerRoutes {
  BOOLEAN (*EdmDeviceRefresh)(ULONG Mode);
};
extern const DeviceManagerRoutes DeviceManager;
