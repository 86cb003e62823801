// The node table's space on a medium that only grows: its reservations come out of the one
// space budget of the volume.
#include <fscore/status.h>

#include "volume/udfa_volume.h"

namespace udfa {

namespace {

// Gives back what the category still holds of Blocks: a full plan may have cleared it since.
void GiveBack(SpaceBudget& Budget, ULONG Blocks, ULONG Category) {
  const ULONG held = Budget.Held(Category);
  Budget.Release(Blocks < held ? Blocks : held, Category);
}

}  // namespace

bool UdfaVolume::ReserveNodeBlocks(ULONG Blocks) { return !Blocks || Budget.Reserve(Blocks, SPACE_NODES); }

void UdfaVolume::ReleaseNodeBlocks(ULONG Blocks) { GiveBack(Budget, Blocks, SPACE_NODES); }

bool UdfaVolume::ReserveAllocated(ULONG Blocks) { return !Blocks || Budget.Reserve(Blocks, SPACE_ALLOCATED); }

void UdfaVolume::ReleaseAllocated(ULONG Blocks) { GiveBack(Budget, Blocks, SPACE_ALLOCATED); }

void UdfaVolume::QueueBecameBusy() {
  Clean = false;
  StatusChange(Drive);
}

}  // namespace udfa
