// Drives that did not answer their probe (hung after a power cut, or busy for a while) are probed
// again a few times, a while apart, so that a recorder that answers late still gets its letter.
// The retries are the driver's counted work: a stop ends their pause and the unload waits for them.
#include <nt/workqueue.h>

#include "answer_wait.h"
#include "edmcore_data.h"

namespace {

constexpr LONG kProbeRetries = 3;
// A drive that needed longer than the manager waits for an answer gets as long again.
constexpr LONGLONG kProbeRetryPauseMs = kEngineAnswerLimitMs;

// Under g_EdmScanLock.
BOOLEAN AnyRetryLeft() {
  BOOLEAN any = FALSE;
  EdmListLock();
  for (edmDevice* d = g_EdmDevices; d && !any; d = d->Next) any = d->ProbeRetries > 0;
  EdmListUnlock();
  return any;
}

// One try for one device. A drive that answers at last is written to its section, and the client
// hears of it as of a new device once it has its letter.
VOID RetryOne(edmDevice* d, PVOID) {
  EdmScanLock();
  BOOLEAN tried = !EdmStopping() && d->Valid == EDM_DEVICE_VALID && d->ProbeRetries > 0;
  BOOLEAN lettered = FALSE;
  if (tried && EdmRetryProbe(d)) {
    d->ProbeRetries = 0;
    EdmWriteSection(d);
    lettered = EdmPropertyGet(d, "DriveLetter") != 0;
  } else if (tried && --d->ProbeRetries == 0) {
    const DRIVER_CONFIG& c = d->Block.Config;
    EdmLog("DDM : probe of %.8s %.16s (adapter %u target %u) failed: no answer after %d retries\n", c.Vendor,
           c.Product, c.HostAdapter, c.TargetId, kProbeRetries);
  }
  EdmScanUnlock();
  if (lettered) EdmNotifyClient(EDM_PNP_ADDED, d);
}

VOID RunRetries(PVOID Item) {
  for (BOOLEAN again = TRUE; again;) {
    again = EdmPauseUnlessStopping(kProbeRetryPauseMs);
    if (again) EdmForEachDevice(RetryOne, nullptr);
    // A probe that fails after the last look queues no work of its own while this is queued.
    EdmScanLock();
    again = again && !EdmStopping() && AnyRetryLeft();
    if (!again) g_EdmProbeRetryQueued = FALSE;
    EdmScanUnlock();
  }
  EdmFree(Item);
  EdmWorkDone();
}

}  // namespace

VOID EdmRetryProbeLater(edmDevice* d) {
  if (EdmStopping()) return;
  d->ProbeRetries = kProbeRetries;
  if (g_EdmProbeRetryQueued) return;
  PVOID item = EdmAllocate(sizeof(WORK_QUEUE_ITEM));
  if (!item) return;  // the report stands
  g_EdmProbeRetryQueued = TRUE;
  EdmQueueWork(item, RunRetries, item);
}
