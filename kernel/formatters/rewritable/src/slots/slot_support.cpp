// Helpers every file and volume slot uses.
#include "slots/slot_support.h"

#include <fscore/operation.h>

#include "structures/structure_writers.h"

namespace udfm {

UdfVolume* EnterSlot(DRIVE Drive) {
  UdfVolume* volume = Drive ? VolumeOf(Drive) : nullptr;
  if (volume && volume->Writer) volume->Writer->DrainErrors();
  return volume;
}

bool HasRoomFor(UdfVolume& Volume, ULONG Margin) { return Volume.IsWritable(Margin); }

void GetFreedBlocksBack(UdfVolume& Volume, ULONGLONG Blocks) {
  PartitionSpace* partition = Volume.Partition0();
  if (!partition || partition->FreeCount(udf::SPACE_DATA) >= Blocks || !Volume.MayCommit()) return;
  if (Volume.FreedExtents.Head || Volume.Nodes->HasQueuedNodes() || Volume.CommitRunsElsewhere()) Volume.Commit();
}

void NoteActivity(UdfVolume& Volume) { ResetAutoFlush(Volume.Drive); }

bool OpenIntegrity(UdfVolume& Volume) {
  return Volume.IntegrityType != INTEGRITY_CLOSED || OpenForWrite(Volume);
}

bool WritableNow(UdfVolume& Volume) {
  return Volume.Writer && Volume.Writer->AcceptsWrites() && !Volume.ReadOnly();
}

void FreeExtent(UdfVolume& Volume, const Extent& E) {
  // Only recorded and allocated extents of a real partition hold blocks; handing back an
  // unallocated one would free whatever blocks its placeholder numbers name.
  if (E.Partition < 0 || E.Length() == 0) return;
  if (E.Kind() != udf::ExtentRecorded && E.Kind() != udf::ExtentAllocated) return;
  Volume.FreedExtents.PushBack(E);
}

void FreeExtents(UdfVolume& Volume, ExtentList& Extents) {
  for (udf::ExtentNode* n = Extents.Head; n; n = n->Next) FreeExtent(Volume, n->Value);
  Extents.Clear();
}

namespace {
// Only recorded and allocated extents of a real partition hold blocks (as FreeExtent).
bool Gather(const Extent& E, ExtentList* Out) {
  if (E.Partition < 0 || E.Length() == 0) return true;
  if (E.Kind() != udf::ExtentRecorded && E.Kind() != udf::ExtentAllocated) return true;
  return Out->PushBack(E);
}
}  // namespace

bool GatherNodeStorage(UdfVolume& Volume, ULONG Id, ExtentList* Out) {
  NodeTable& nodes = *Volume.Nodes;
  udf::NodeAccess access;
  // An entry that cannot be read names no blocks that are known: there is nothing to gather.
  if (!nodes.BeginNodeAccess(Id, &access)) return true;
  ExtentList gathered;
  bool ok = true;
  Extent e;
  for (ULONG i = 0; ok && nodes.GetExtentEntry(&access, i, &e); i++) ok = Gather(e, &gathered);
  Extent icb;
  if (ok && nodes.GetIcb(Id, &icb, nullptr, nullptr)) {
    SHORT partition = icb.Partition < 0 ? 0 : icb.Partition;
    if (icb.Kind() != udf::ExtentUnallocated && icb.Block != kUnallocatedBlock)
      ok = Gather(Extent{icb.Block, Volume.BlockBytes, partition}, &gathered);
    ULONG block;
    for (ULONG i = 0; ok && nodes.GetAedBlock(&access, i, &block); i++)
      ok = Gather(Extent{block, Volume.BlockBytes, partition}, &gathered);
  }
  nodes.EndNodeAccess(&access, udf::kEndAccessOnly);
  if (!ok) {
    gathered.Clear();
    return false;
  }
  Out->Append(gathered);
  return true;
}

void ReleaseGathered(UdfVolume& Volume, ExtentList& Gathered) { Volume.FreedExtents.Append(Gathered); }

Extent UnallocatedIcb(UdfVolume& Volume) {
  Extent icb{kUnallocatedBlock, Volume.BlockBytes, 0};
  icb.SetKind(udf::ExtentUnallocated);
  return icb;
}

}  // namespace udfm
