// The routing tables of neighbour_routes.h. Entries still "Missing" stand for a module that is
// not written yet: drives then have no media monitor, and no device refresh is ever pending.
#include "neighbour_routes.h"

namespace {

MediaMonitor* MissingCreateMediaMonitor(Drive*, BOOLEAN* AutorunOn) {
  *AutorunOn = 0;
  return nullptr;
}
VOID MissingReleaseMediaMonitor(MediaMonitor*) {}
VOID MissingMediaMonitorSetIntercept(MediaMonitor*, ULONG) {}
VOID MissingMediaMonitorRemount(MediaMonitor*, BOOLEAN) {}
VOID MissingMediaMonitorSystemIo(MediaMonitor*, BOOLEAN) {}
BOOLEAN MissingMediaMonitorIsAsleep(MediaMonitor*) { return 0; }

BOOLEAN MissingEdmDeviceRefresh(ULONG) { return 0; }

}  // namespace

const MediaMonitorRoutes MediaMonitors = {
    MissingCreateMediaMonitor,       MissingReleaseMediaMonitor, MissingMediaMonitorSetIntercept,
    MissingMediaMonitorRemount,      MissingMediaMonitorSystemIo, MissingMediaMonitorIsAsleep,
};

const DeviceManagerRoutes DeviceManager = {MissingEdmDeviceRefresh};
