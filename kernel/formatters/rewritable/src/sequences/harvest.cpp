// Before a quick format: the volume already on the medium is read so that the blocks its
// Non-Allocatable Space lists (the defects it had found) are reported to the drive as bad and
// stay unused in the new volume; and what the format needs to know of the old layout.
#include <fscore/status.h>

#include "reading/volume_reads.h"
#include "sequences/volume_walk.h"

namespace udfm {

namespace {

// The absolute block an extent starts at (partition extents through partition 0).
ULONG AbsoluteStart(UdfVolume& Volume, const Extent& E) {
  if (E.Partition < 0) return E.Block;
  PartitionSpace* partition = udf::FindPartition(Volume.PartitionList, USHORT(E.Partition));
  return partition ? partition->ToAbsolute(E.Block) : E.Block;
}

// Block lies in the span of Count blocks from First, widened to whole packets.
bool InPacketSpan(ULONG Block, ULONG First, ULONGLONG Count, ULONG Packet) {
  if (Count == 0) return false;
  ULONGLONG start = First - First % Packet;
  ULONGLONG end = (ULONGLONG(First) + Count + Packet - 1) / Packet * Packet;
  return Block >= start && Block < end;
}

ULONGLONG BlocksOf(UdfVolume& Volume, const Extent& E) {
  return udf::DivideByBlockRoundUp64(E.Length(), Volume.BlockBytes);
}

// The extents of the Non-Allocatable Space, one call of Visit each; false when its map cannot
// be had.
template <typename F>
bool ForEachNonAllocatableExtent(UdfVolume& Volume, F Visit) {
  udf::NodeAccess access;
  if (!Volume.Nodes->BeginNodeAccess(Volume.NonAllocatableNode, &access)) return false;
  ULONG count = Volume.Nodes->ExtentCount(&access);
  for (ULONG i = 0; i < count; i++) {
    Extent e;
    if (Volume.Nodes->GetExtentEntry(&access, i, &e)) Visit(e);
  }
  Volume.Nodes->EndNodeAccess(&access, udf::kEndAccessOnly);
  return true;
}

}  // namespace

bool UdfVolume::IsKnownStructureBlock(ULONG Block) {
  ULONG packet = PacketSize ? PacketSize : 1;
  const ULONG anchors[] = {SessionStart + kAnchorFirst, RecordedEnd - 1, RecordedEnd - kAnchorEndDistance,
                           kAnchorLate};
  for (ULONG anchor : anchors)
    if (InPacketSpan(Block, anchor, 1, packet)) return true;
  const Extent* structures[] = {&IntegrityExtent, &MainSequence, &ReserveSequence, &SpaceBitmapExtent};
  for (const Extent* e : structures)
    if (InPacketSpan(Block, AbsoluteStart(*this, *e), BlocksOf(*this, *e), packet)) return true;
  if (UnallocatedSpaceLocation != 0xFFFFFFFF && InPacketSpan(Block, UnallocatedSpaceLocation, 1, packet)) return true;
  for (udf::ExtentNode* n = SparingTables.Head; n; n = n->Next)
    if (InPacketSpan(Block, n->Value.Block, BlocksOf(*this, n->Value), packet)) return true;
  PartitionSpace* partition = Partition0();
  if (partition && partition->SparingMap)
    for (ULONG i = 0; i < partition->SparingCount; i++)
      if (partition->SparingMap[i].OriginalLocation != kSparingDefective &&
          partition->SparingMap[i].MappedLocation == Block)
        return true;
  return false;
}

void UdfVolume::CountNonAllocatableBlocks() {
  PartitionSpace* partition = Partition0();
  ULONGLONG blocks = 0;
  if (partition)
    ForEachNonAllocatableExtent(*this, [&](const Extent& E) {
      if (E.Partition != 0 || E.Block >= partition->Length) return;
      ULONGLONG inside = partition->Length - E.Block;
      ULONGLONG count = BlocksOf(*this, E);
      blocks += count < inside ? count : inside;
    });
  NonAllocatableBlocks = blocks > 0xFFFFFFFF ? 0xFFFFFFFF : ULONG(blocks);
}

bool UdfVolume::HarvestDefects() {
  if (!Writer && !ReadGeometry()) return false;
  if (Writer->DriveSpares()) return true;
  SemLock(Nodes->Lock);
  if (ReadVolumeStructures(*this) && NonAllocatableNode != 0xFFFFFFFF && Writer->Handle &&
      Writer->Interface->MarkFrameBad) {
    ULONG packet = PacketSize ? PacketSize : 1;
    ForEachNonAllocatableExtent(*this, [&](const Extent& E) {
      if (E.Kind() == udf::ExtentUnallocated || !ExtentInsideVolume(*this, E)) return;
      ULONG first = AbsoluteStart(*this, E);
      ULONGLONG end = (ULONGLONG(first) + BlocksOf(*this, E) + packet - 1) / packet * packet;
      for (ULONGLONG address = first - first % packet; address < end && !AbortFlag; address += packet)
        if (!IsKnownStructureBlock(ULONG(address)))
          Writer->Interface->MarkFrameBad(Writer->Handle, 0, ULONG(address));
    });
  }
  ResetState();
  SemUnlock(Nodes->Lock);
  return true;
}

}  // namespace udfm
