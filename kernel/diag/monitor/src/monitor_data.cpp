// The monitor's globals.
#include "monitor_data.h"

namespace pmon {

PDRIVER_OBJECT g_DriverObject = nullptr;
PmonMonitor* g_Monitors = nullptr;
FAST_MUTEX g_MonitorListLock;
// The runtime calls it at shutdown; no other callback.
DriverNotifyInfo g_Notify = {nullptr, PmonReleaseAll, nullptr, nullptr};

}  // namespace pmon
