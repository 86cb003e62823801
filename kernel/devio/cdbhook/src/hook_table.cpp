// The table other drivers find in the control device's extension.
#include "cdbhook_data.h"

namespace {

BOOLEAN ClaimHookService() { return InterlockedCompareExchange(&g_ServiceClaimed, 1, 0) == 0; }

// The claim is never given back.
VOID ReleaseHookService() {}

BOOLEAN SetServiceFlag() {
  InterlockedExchange(&g_ServiceFlag, 1);
  return TRUE;
}

}  // namespace

VOID FillHookTable(CdbHookTable* T) {
  T->Tag = kCdbHookTableTag;
  T->Version = kCdbHookTableVersion;
  T->RegisterHook = HookListRegister;
  T->UnregisterHook = HookListUnregister;
  T->GetScsiAddress = HookGetScsiAddress;
  T->FindDevice = HookFindDevice;
  T->ClaimHookService = ClaimHookService;
  T->ReleaseHookService = ReleaseHookService;
  T->SetRemovalCallback = HookListSetRemovalCallback;
  T->SetServiceFlag = SetServiceFlag;
  T->IsDeviceAsleep = FilterListIsAsleep;
}
