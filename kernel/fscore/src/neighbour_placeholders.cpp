// Weak stand-ins for the requests the operations make of the media monitor and the device
// manager; their real definitions come with those parts and take precedence at link time.
#include "operation_record.h"

#define WEAK __attribute__((weak))

WEAK VOID MediaMonitorSetIntercept(MediaMonitor*, ULONG) {}
WEAK VOID MediaMonitorRemount(MediaMonitor*, BOOLEAN) {}
WEAK BOOLEAN DeviceRefreshPending() { return 0; }
