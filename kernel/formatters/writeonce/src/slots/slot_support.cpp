// Helpers every file and volume slot of the write-once formatter uses.
#include "slots/slot_support.h"

#include <fscore/operation.h>

namespace udfa {

// Gates access to the volume and brackets its changes. A slot first obtains the volume here, which
// is null unless both the node table and the append writer exist, so later code uses them
// unchecked. Changes then run between BeginChange and EndChange, the latter only once the tree has
// been altered. New nodes draw entries from the allocation table, and deleted ones return them for
// reuse.
UdfaVolume* EnterSlot(DRIVE Drive) {
  UdfaVolume* volume = UdfaVolumeOf(Drive);
  return volume && volume->Nodes && volume->Writer ? volume : nullptr;
}

bool WritableNow(UdfaVolume& Volume) {
  return !Volume.ReadOnly && !(Volume.ErrorFlags & VOLUME_ERROR_READ_ONLY) && Volume.IsWritable(false);
}

bool BeginChange(UdfaVolume& Volume, ULONGLONG MarginBytes, bool RoomPromised) {
  // A volume the mount found damaged, or one a failed write-back turned read-only, is
  // protected whatever room the medium has.
  if (Volume.ReadOnly || (Volume.ErrorFlags & VOLUME_ERROR_READ_ONLY)) {
    fscore::ReportException(RESULT_WRITEPROTECTED);
    return false;
  }
  if (!Volume.IsWritable()) {
    // A foreign volume gets no write-protect report from here, only the failure.
    if (!Volume.ForeignImplementation) fscore::ReportException(RESULT_WRITEPROTECTED);
    return false;
  }
  ResetAutoFlush(Volume.Drive);
  if (!RoomPromised && !Volume.CheckWriteSpace(MarginBytes)) return false;
  // Reopening comes last, so a change refused for lack of room leaves the closed session closed.
  if (Volume.Layout.SessionClosed() && !Volume.ReopenSession(true)) {
    fscore::ReportException(RESULT_MEDIAFULL);
    return false;
  }
  return true;
}

void EndChange(UdfaVolume& Volume) { Volume.MarkVolumeState(INTEGRITY_OPEN, false); }

// The product is 64 bits wide: 64 blocks of 2048 bytes give 131072.
ULONGLONG BlocksToBytes(const UdfaVolume& Volume, ULONGLONG Blocks) { return Blocks * Volume.Layout.BlockSize; }

bool NewNodeIcb(UdfaVolume& Volume, Extent* Icb) {
  const ULONG entry = Volume.Budget.Views.Vat.AllocateEntry();
  // kFreeEntry doubles as the allocator's failure value, so it must never be stored as a node's
  // block.
  if (entry == kFreeEntry) {
    fscore::ReportException(RESULT_NORESOURCES);
    return false;
  }
  *Icb = Extent{entry, Volume.Layout.BlockSize, PARTITION_VIRTUAL};
  return true;
}

void FreeNodeIcb(UdfaVolume& Volume, const Extent& Icb) {
  // Only recorded entries in the virtual partition own a table slot; for others Block is no table
  // index, and freeing it would release an unrelated node's entry.
  if (Icb.Partition != PARTITION_VIRTUAL || Icb.Kind() == udf::ExtentUnallocated) return;
  Volume.Budget.Views.Vat.SetEntries(Icb.Block, kFreeEntry, 1);
}

void FreeNodeEntry(UdfaVolume& Volume, ULONG Id) {
  Extent icb;
  if (Volume.Nodes->GetIcb(Id, &icb, nullptr, nullptr)) FreeNodeIcb(Volume, icb);
}

}  // namespace udfa
