// Binding to the CDB hook service at start and at each CD-ROM arrival until it is found, so
// that a filtered drive that goes away makes the manager look for the device it lost.
#include <nt/workqueue.h>

#include "edmcore_data.h"
#include "hook_binding.h"

namespace {

BOOLEAN StandBySetRemovalCallback(EDM_REMOVAL_CALLBACK) { return FALSE; }
const EdmHookEntries kStandBy = {StandBySetRemovalCallback};

struct RemovalWork {
  WORK_QUEUE_ITEM Item;
  ULONG Code;
};

VOID RunRemovalWork(PVOID Context) {
  auto* w = (RemovalWork*)Context;
  EdmRefreshWork(w->Code);
  EdmFree(w);
  EdmWorkDone();
}

// The service calls from its PnP path, where the drive's stack is being torn down: the scan
// runs on a system worker instead.
VOID OnRemoval(ULONG Code) {
  if (EdmStopping()) return;  // drives that go with the machine need no rescan
  auto* w = (RemovalWork*)EdmAllocate(sizeof(RemovalWork));
  if (!w) return;
  w->Code = Code;
  EdmQueueWork(&w->Item, RunRemovalWork, w);
}

}  // namespace

VOID EdmBindHookService() {
  EdmScanLock();
  if (!g_EdmHookBound) {
    const EdmHookEntries* entries = EdmLookupHookService();
    if (!entries) entries = &kStandBy;
    g_EdmHookBound = entries->SetRemovalCallback(OnRemoval);
  }
  EdmScanUnlock();
}

VOID EdmUnbindHookService() {
  EdmScanLock();
  if (g_EdmHookBound) {
    if (const EdmHookEntries* entries = EdmLookupHookService()) entries->SetRemovalCallback(nullptr);
    g_EdmHookBound = FALSE;
  }
  EdmScanUnlock();
}
