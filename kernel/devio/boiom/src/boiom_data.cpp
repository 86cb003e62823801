// The block layer's globals. Everything runs under the runtime's system lock unless said.
#include "boiom_data.h"

// The objects of the configured drives, newest first; linked and unlinked under g_BoioListLock.
BoioCache* g_BoioCaches = nullptr;
KSPIN_LOCK g_BoioListLock = 0;

FormatterRecord g_BoioFormatter = {DRIVER_INTERFACE_VERSION, nullptr, BoioMount, 0, nullptr, nullptr, 40,
                                   BoioCreate, "boio"};

namespace {
VOID NothingAtShutdown() {}
}  // namespace

// The record the runtime calls back at shutdown; the layer has nothing to do then.
DriverNotifyInfo g_BoioNotify = {nullptr, NothingAtShutdown, nullptr, nullptr};
