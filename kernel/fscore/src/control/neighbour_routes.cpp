// The routing tables of neighbour_routes.h. Entries still "Missing" stand for a module that is
// not written yet: no device refresh is ever pending.
#include "control/neighbour_routes.h"

#include "control/media_monitor.h"

namespace {

BOOLEAN MissingEdmDeviceRefresh(ULONG) { return 0; }

}  // namespace

const MediaMonitorRoutes MediaMonitors = {
    CreateMediaMonitor,       ReleaseMediaMonitor,   MediaMonitorSetIntercept,
    MediaMonitorRemount,      MediaMonitorGetLabel,  MediaMonitorSystemIo,
    MediaMonitorIsAsleep,
};

const DeviceManagerRoutes DeviceManager = {MissingEdmDeviceRefresh};
