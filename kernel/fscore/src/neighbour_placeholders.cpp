// Weak stand-ins for what the core asks of the media monitor and the device manager, which come
// later; their real definitions take precedence at link time. Until then drives have no media
// monitor and no device refresh is ever pending.
#include "operation_record.h"

#define WEAK __attribute__((weak))

WEAK VOID MediaMonitorSetIntercept(MediaMonitor*, ULONG) {}
WEAK VOID MediaMonitorRemount(MediaMonitor*, BOOLEAN) {}
WEAK BOOLEAN DeviceRefreshPending() { return 0; }
WEAK MediaMonitor* CreateMediaMonitor(Drive*, BOOLEAN* AutorunOn) {
  *AutorunOn = 0;
  return nullptr;
}
WEAK VOID ReleaseMediaMonitor(MediaMonitor*) {}
WEAK VOID MediaMonitorSystemIo(MediaMonitor*, BOOLEAN) {}
WEAK BOOLEAN MediaMonitorIsAsleep(MediaMonitor*) { return 0; }
