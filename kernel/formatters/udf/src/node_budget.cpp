// The node table on write-once media: the queue reserves each changed node's next copy in the
// volume's budget, and a growing file's not-allocated extents hold promised blocks there until
// data is written into them or the file shrinks.
#include <fscore/operation.h>
#include <udf/node_table.h>

#include "node_table_lock.h"

namespace udf {

bool NodeTable::QueueInBudget(ULONG Id, ULONG Depth, bool* WasEmpty) {
  NodeHeader header;
  if (!ReadHeader(Id, &header, nullptr)) return false;
  if (!MakeQueueRoom(Id, Depth)) {
    fscore::ReportException(RESULT_NORESOURCES);
    return false;
  }
  const ULONG need = EntryBlockCount(Id);
  QueuedNode* entry = FindQueued(Id);
  ULONG reserved = entry ? entry->ReservedBlocks : 0;
  if (need > reserved) {
    // A node whose blocks cannot be had stays queued all the same: its change must reach the
    // disc, and the write-back falls back on the other reserves (media full is reported).
    if (Budget->ReserveNodeBlocks(need - reserved)) reserved = need;
  } else if (need < reserved) {
    Budget->ReleaseNodeBlocks(reserved - need);
    reserved = need;
  }
  if (PlaceQueued(entry, Id, Depth, reserved, WasEmpty)) return true;
  // Only a new entry can fail, so everything it held was reserved here.
  if (reserved) Budget->ReleaseNodeBlocks(reserved);
  fscore::ReportException(RESULT_NORESOURCES);
  return false;
}

ULONG NodeTable::UnallocatedBlocksFrom(NodeAccess* Access, ULONGLONG Offset) {
  AllocationEntry e;
  if (!SeekExtent(Access, Offset, &e)) return 0;
  ULONGLONG blocks = 0;
  for (ULONG i = Access->Header.Cursor; ReadEntry(Access, i, &e); i++) {
    if (e.Value.Kind() != ExtentUnallocated) continue;
    ULONG kept = Offset > e.FileOffset ? ULONG(Offset - e.FileOffset) : 0;
    blocks += DivideByBlockRoundUp(e.Value.Length(), BlockSize) - DivideByBlockRoundUp(kept, BlockSize);
  }
  return blocks < kTooManyBlocks ? ULONG(blocks) : kTooManyBlocks - 1;
}

// As SetFileSize grows the map: the last block filled first (its block is held already),
// then not-allocated entries of at most kMaxExtentBytes, each holding its blocks rounded up.
ULONG NodeTable::GrowthBlocks(const NodeAccess* Access, ULONGLONG NewSize) const {
  const AllocationHeader& h = Access->Header;
  ULONGLONG missing = NewSize - h.TotalLength;
  const ULONG inLastBlock = ULONG(h.TotalLength % BlockSize);
  if (inLastBlock && h.Count) missing -= missing < BlockSize - inLastBlock ? missing : BlockSize - inLastBlock;
  const ULONGLONG blocks = missing / kMaxExtentBytes * DivideByBlockRoundUp(kMaxExtentBytes, BlockSize) +
                           DivideByBlockRoundUp(ULONG(missing % kMaxExtentBytes), BlockSize);
  return blocks < kTooManyBlocks ? ULONG(blocks) : kTooManyBlocks;
}

// A growth that could not be finished: the map goes back to its old length, and every block
// promised for it is given back (those of the entries added go back with the cut).
void NodeTable::UndoGrowth(NodeAccess* Access, ULONGLONG OldSize, ULONG Promised) {
  ULONG returned = 0;
  if (Access->Header.TotalLength > OldSize) {
    const ULONG added = UnallocatedBlocksFrom(Access, OldSize);
    ExtentList freed;  // the growth added only not-allocated extents: nothing to free
    if (SetFileSize(Access, OldSize, &freed)) returned = added;
    freed.Clear();
  }
  if (Promised > returned) Budget->ReleaseAllocated(Promised - returned);
}

}  // namespace udf
