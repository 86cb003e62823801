// The volume's write-back: what changed (nodes, the file set descriptor, the allocation table)
// appended in rounds until nothing is left pending, then the space planned again.
#include <fscore/status.h>

#include "volume/udfa_volume.h"

namespace udfa {

namespace {
// Each round's commit may leave packets behind (a repair adds to them); after this many the
// write-back stops and the next flush goes on.
constexpr ULONG kSyncRounds = 4;
}  // namespace

bool UdfaVolume::Sync(bool Wait) {
  BusyCount++;
  bool ok = true;
  // A volume this formatter does not change has nothing of its own to write.
  if (Writer && Layout.Appendable() && IsWritable(false)) {
    for (ULONG round = 0; round < kSyncRounds; round++) {
      SemLock(VolumeLock);
      ok = Writer->FlushCurrent() && Writer->Commit(true) && WriteChangedNodes() &&
           (!FsdPending || WriteFileSetDescriptor(false)) && Writer->Commit(true) && WriteBack(false, Wait) &&
           Writer->Commit(true) && Writer->FlushCurrent();
      SemUnlock(VolumeLock);
      if (ok && Wait) Writer->WaitAll(true);
      if (!ok || Layout.PendingPackets == 0) break;
    }
  }
  if (ok) {
    PlanSpace(true);
    StatusChange(Drive);
  }
  BusyCount--;
  return ok;
}

}  // namespace udfa
