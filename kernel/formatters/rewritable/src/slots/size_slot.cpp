// Changing a file's size. A smaller size hands the cut blocks back; a larger one first
// extends the map with holes, then gives the new range real blocks, allocated but not yet
// recorded, so that later writes find their place reserved.
#include "slots/slot_entries.h"

namespace udfm {

namespace {
constexpr ULONG kGrowAttempts = 2;

ULONGLONG BlocksFor(ULONGLONG Bytes, ULONG Block) { return udf::RoundUpToBlock64(Bytes, Block) / Block; }

// The map's length, or false when the node cannot be reached.
bool MapLength(NodeTable& Nodes, ULONG Id, ULONGLONG* Length) {
  udf::NodeAccess access;
  if (!Nodes.BeginNodeAccess(Id, &access)) return false;
  *Length = access.Header.TotalLength;
  Nodes.EndNodeAccess(&access, udf::kEndAccessOnly);
  return true;
}

// Room for the new blocks and the margin, committing once to get freed blocks back. The
// blocks are then free in the bitmap as well: the allocation runs with the node open, where
// no commit may give them back.
bool RoomToGrow(UdfVolume& Volume, ULONGLONG OldSize, ULONGLONG NewSize) {
  ULONGLONG grown = BlocksFor(NewSize, Volume.BlockBytes) - BlocksFor(OldSize, Volume.BlockBytes);
  ULONGLONG needed = grown + kSizeMarginBlocks;
  if (needed > 0xFFFFFFFF) return false;
  for (ULONG attempt = 0; attempt < kGrowAttempts; attempt++) {
    if (Volume.IsWritable(ULONG(needed))) {
      GetFreedBlocksBack(Volume, grown + 1);  // one more for data held in the entry
      return true;
    }
    if (attempt + 1 < kGrowAttempts) Volume.Commit();
  }
  return false;
}

// Real blocks for the range from From to the map's end, run by run.
bool AllocateRange(UdfVolume& Volume, udf::NodeAccess* Access, ULONGLONG From) {
  PartitionSpace* partition = Volume.Partition0();
  if (!partition) return false;
  ULONGLONG end = Access->Header.TotalLength;
  while (From < end) {
    ULONGLONG left = end - From;
    ULONG wanted = left < udf::kMaxExtentBytes ? ULONG(left) : udf::kMaxExtentBytes;
    ULONG first, got = 0;
    if (!partition->AllocateExtents(wanted, &first, &got, udf::SPACE_DATA) || got == 0) return false;
    Extent run{first, got, 0};
    run.SetKind(udf::ExtentAllocated);
    ExtentList replaced;
    if (!Volume.Nodes->MapRange(Access, From, run, &replaced)) {
      FreeExtent(Volume, run);
      return false;
    }
    FreeExtents(Volume, replaced);
    From += got;
  }
  return true;
}
}  // namespace

BOOLEAN UdfSetSize(DRIVE Drive, DRIVE_FILE File, ULONG SizeLow, ULONG SizeHigh) {
  UdfVolume* volume = EnterSlot(Drive);
  ULONG id = NodeIdOf(File);
  if (!volume || !FindOpenFile(volume->OpenFiles, id)) return FALSE;
  NoteActivity(*volume);
  if (!HasRoomFor(*volume, kSizeMarginBlocks) || !OpenIntegrity(*volume)) return FALSE;
  NodeTable& nodes = *volume->Nodes;
  udf::NodeInfo info;
  if (!nodes.GetNodeInfo(id, &info) || (info.Attributes & udf::NODE_NON_ALLOCATABLE)) return FALSE;
  ULONGLONG size = (ULONGLONG(SizeHigh) << 32) | SizeLow;
  ULONGLONG old;
  if (!MapLength(nodes, id, &old)) return FALSE;
  if (size == old) return TRUE;
  if (size > old && !RoomToGrow(*volume, old, size)) return FALSE;
  udf::NodeAccess access;
  if (!nodes.BeginNodeAccess(id, &access)) return FALSE;
  ExtentList freed;
  bool moved = false;
  bool ok = (size < old || MoveEmbeddedData(*volume, id, &access, &moved)) && nodes.SetFileSize(&access, size, &freed);
  FreeExtents(*volume, freed);
  if (ok && size > old && !AllocateRange(*volume, &access, udf::RoundUpToBlock64(old, volume->BlockBytes))) {
    // No room after all: the file goes back to its old size.
    nodes.SetFileSize(&access, old, &freed);
    FreeExtents(*volume, freed);
    ok = false;
  }
  nodes.EndNodeAccess(&access, udf::NODE_CHANGED);
  return ok;
}

}  // namespace udfm
