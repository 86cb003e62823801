// The commit: everything the volume holds changed in memory goes to the medium, in the order
// that keeps the volume readable between any two steps; and what background formatting did
// since the last look is taken over into the bitmap.
#include <fscore/status.h>

#include "entries/entry_writers.h"
#include "structures/structure_writers.h"
#include "volume/udf_volume.h"

namespace udfm {

namespace {

constexpr ULONG kWordBits = 32;

// Marks the blocks of one freed extent free (1) in its partition's bitmap, which counts them
// back into the partition's free blocks; blocks already free are not counted twice.
void ReturnToBitmap(UdfVolume& Volume, const Extent& Freed) {
  PartitionSpace* partition = udf::FindPartition(Volume.PartitionList, ULONG(USHORT(Freed.Partition)));
  if (!partition || !partition->HasBitmap || !Volume.BlockBytes) return;
  ULONG first = Freed.Block;
  if (first >= partition->Length) return;
  ULONGLONG blocks = (ULONGLONG(Freed.Length()) + Volume.BlockBytes - 1) / Volume.BlockBytes;
  ULONG end = ULONG(blocks > partition->Length - first ? partition->Length : first + blocks);
  SemLock(partition->Lock);
  for (ULONG word = first - first % kWordBits; word < end; word += kWordBits) {
    ULONG mask = 0xFFFFFFFF;
    if (first > word) mask &= ~((1u << (first - word)) - 1);
    if (end - word < kWordBits) mask &= (1u << (end - word)) - 1;
    // The partition counts the blocks a word change frees.
    partition->SetBitmapWord(word, partition->GetBitmapWord(word) | mask);
  }
  SemUnlock(partition->Lock);
}

void ReturnFreedExtents(UdfVolume& Volume) {
  for (udf::ExtentNode* n = Volume.FreedExtents.Head; n; n = n->Next) ReturnToBitmap(Volume, n->Value);
  Volume.FreedExtents.Clear();
}

bool WriteBothSequences(UdfVolume& Volume) {
  bool fastFormat = Volume.FastFormatChanged != 0;
  bool main = WriteVolumeDescriptorSequence(Volume, Volume.MainSequence, fastFormat);
  bool reserve = WriteVolumeDescriptorSequence(Volume, Volume.ReserveSequence, fastFormat);
  return main && reserve;
}

// Blocks until no other thread's commit runs. A commit gives the system lock up while it waits
// (for a read, for a buffer); a second commit meanwhile would pop and write nodes the first one
// is half way through, and a node written by both could keep one set of extents in memory and
// another on the medium.
void WaitForOtherCommit(UdfVolume& Volume) {
  Volume.CommitWaiters.WaitUntil([&] { return !Volume.CommitRunsElsewhere(); });
}

}  // namespace

void UdfVolume::MergeBackgroundFormat(ULONG FormattedStart) {
  if (FormattedStart <= FormattedUpToAddress) return;
  // Every defect the mark passes is merged, wherever it falls in the bitmap's words.
  if (PartitionSpace* partition = Partition0()) partition->MergeDefects(FormattedUpToAddress, FormattedStart);
  FormattedUpToAddress = FormattedStart;
  FastFormatChanged = 1;
}

void UdfVolume::TakeOverBackgroundFormat() {
  ULONG start = 0;
  if (GetUnformattedRegion(&start)) MergeBackgroundFormat(start);
}

bool UdfVolume::HasFlushWork() {
  return Nodes->HasQueuedNodes() || FreedExtents.Head || SpaceBitmapChanged || SparingTablesChanged ||
         FileSetChanged || WriteErrorPending || FastFormatChanged || (Writer && Writer->HoldsUnwrittenData());
}

bool UdfVolume::MayCommit() {
  if (CommitOwner == ThreadActive()) return false;  // the allocator inside this thread's commit
  if (RecoveringThread == ThreadActive()) return false;
  if (!Nodes || !SemCheck(Nodes->Lock)) return true;
  // This thread holds the node table: an open node's map may be half-changed, and a commit that
  // runs elsewhere needs the table to end, so waiting for it would never end.
  return Nodes->OpenAccesses == 0 && !CommitRunsElsewhere();
}

bool UdfVolume::Commit() {
  // One commit at a time; the thread that runs it may commit again inside it (the allocator
  // does, to get freed blocks back). A waiter then finds done what the first one wrote.
  WaitForOtherCommit(*this);
  CommitOwner = ThreadActive();
  CommitNesting++;
  bool result = true;
  if (Writer) Writer->DrainErrors();
  TakeOverBackgroundFormat();

  ULONG node = 0, reserved = 0;
  while (Nodes->PopQueuedNode(&node, &reserved)) {
    if (!WriteNode(*this, node)) {
      SetFlags(VOLUME_READ_ONLY);
      result = false;
      break;
    }
    Extent icb;
    ULONG depth = 0;
    UCHAR kind = 0;
    PartitionSpace* partition = Nodes->GetIcb(node, &icb, &depth, &kind)
                                    ? udf::FindPartition(PartitionList, ULONG(USHORT(icb.Partition)))
                                    : Partition0();
    if (partition) partition->Release(reserved);
  }

  ULONG status2 = 0;
  Status1(&status2);
  if (result && FileSetChanged) {
    if (WriteFileSetSequence(*this, FileSetExtent) && WriteBothSequences(*this))
      FileSetChanged = 0;
    else
      result = false;
  }
  if (result && FastFormatChanged) {
    // While the drive formats in the background the record changes all the time: it is
    // written only now and then, and the rewind writes it once formatting paused.
    bool due = !(status2 & S2_BACKGROUNDFORMATTING) || ++g_CommitCounter == 0;
    if (due && !WriteBothSequences(*this)) result = false;
  }
  if (result && (SpaceBitmapChanged || FreedExtents.Head)) {
    ReturnFreedExtents(*this);
    if (WriteSpaceBitmap(*this, SpaceBitmapExtent))
      SpaceBitmapChanged = 0;
    else
      result = false;
  }
  if (result && SparingTablesChanged) {
    // A failed write keeps the flag for the next commit; the commit's answer stays.
    if (WriteSparingTables(*this)) SparingTablesChanged = 0;
  }
  if (--CommitNesting == 0) {
    CommitOwner = nullptr;
    CommitWaiters.WakeAll();
  }
  return result;
}

}  // namespace udfm
