#include "driver/drive_status.h"

#include <fscore/status.h>

namespace udfa {

namespace {
constexpr ULONG kStatusWhileMounted = S2_RECOGNIZED | S2_LABELVALID | S2_KNOWNCAPACITY | S2_ATTACHED;
}  // namespace

bool VolumeTakesWrites(const VolumeStatusFacts& Facts) {
  return Facts.Appendable && !Facts.ForeignImplementation && !Facts.MarkedReadOnly;
}

ULONG MountedStatus2(ULONG LowerStatus2, const VolumeStatusFacts& Facts) {
  ULONG status2 = LowerStatus2 | kStatusWhileMounted;
  if (!VolumeTakesWrites(Facts)) return status2 | S2_READONLY;
  if (Facts.PacketHoldsData || Facts.NodesChanged || Facts.FsdPending || !Facts.Clean)
    status2 |= S2_FLUSHNEEDED | S2_REWINDNEEDED;
  return status2;
}

}  // namespace udfa
