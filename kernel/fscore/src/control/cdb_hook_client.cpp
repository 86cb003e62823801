// The core's binding to the CDB hook service. Until the service's table is found the core uses
// one whose every call fails, and it looks for the service again at every later call.
#include "control/media_monitor.h"

namespace {

BOOLEAN NoRegisterHook(CDB_HOOK) { return 0; }
VOID NoUnregisterHook(CDB_HOOK) {}
BOOLEAN NoScsiAddress(UCHAR, PULONG, PULONG, PULONG, PULONG) { return 0; }
BOOLEAN NoFindDevice(UCHAR, PDEVICE_OBJECT*) { return 0; }
BOOLEAN NoClaim() { return 0; }
VOID NoRelease() {}
BOOLEAN NoRemovalCallback(CDB_REMOVAL_CALLBACK) { return 0; }
BOOLEAN NoServiceFlag() { return 0; }
BOOLEAN NoAsleep(ULONG) { return 0; }

const CdbHookTable MISSING_SERVICE = {kCdbHookTableTag, kCdbHookTableVersion, NoRegisterHook,   NoUnregisterHook,
                                      NoScsiAddress,    NoFindDevice,         NoClaim,          NoRelease,
                                      NoRemovalCallback, NoServiceFlag,       NoAsleep};

// The bound table; it lives as long as the service's driver. The system lock.
const CdbHookTable* boundService = nullptr;

}  // namespace

const CdbHookTable* HookService() {
  if (!boundService) boundService = CdbHookFindTable();
  return boundService ? boundService : &MISSING_SERVICE;
}

VOID ForgetHookService() { boundService = nullptr; }
