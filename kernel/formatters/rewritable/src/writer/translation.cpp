// Where a partition block lies on the medium: through the metadata file's runs for the
// metadata partition, through the sparing map for a packet that moved to a spare, else from
// the partition's start. Everything outside a partition or the medium translates to
// kInvalidAddress, which no packet is handed out for.
#include "volume/udf_volume.h"

namespace udfm {

namespace {

constexpr SHORT kMetadataPartition = 1;

const udf::SparingMapEntry* SpareOf(const PartitionSpace* Partition, ULONG PacketStart) {
  for (USHORT i = 0; i < Partition->SparingCount; i++) {
    const udf::SparingMapEntry& e = Partition->SparingMap[i];
    if (e.OriginalLocation == PacketStart) return &e;
  }
  return nullptr;
}

bool InUse(const udf::SparingMapEntry& E) { return E.OriginalLocation < kSparingEntryDefective; }

}  // namespace

// The block of partition 0 (relative) that At's first block names; kInvalidAddress when none.
ULONG BlockWriter::PartitionBlock(const Extent& At) {
  PartitionSpace* partition = Partitions ? udf::FindPartition(Partitions, At.Partition) : nullptr;
  if (At.Partition < 0 || !partition) return kInvalidAddress;
  ULONG block = At.Block;
  if (At.Partition == kMetadataPartition && MetadataMap) {
    ULONGLONG runStart = 0;
    const MetadataRun* run = MetadataMap;
    for (; run->Blocks; run++) {
      if (block < runStart + run->Blocks) break;
      runStart += run->Blocks;
    }
    if (!run->Blocks) return kInvalidAddress;
    block = run->FirstBlock + ULONG(block - runStart);
  }
  return block < partition->Length ? block : kInvalidAddress;
}

ULONG BlockWriter::PacketAddress(const Extent& At, ULONG* BlockInPacket) {
  *BlockInPacket = 0;
  if (!PacketBlocks) return kInvalidAddress;
  if (At.Partition == udf::kNoPartition) {
    if (At.Block >= EndAddress) return kInvalidAddress;
    *BlockInPacket = At.Block % PacketBlocks;
    return At.Block - *BlockInPacket;
  }
  const ULONG block = PartitionBlock(At);
  if (block == kInvalidAddress) return kInvalidAddress;
  PartitionSpace* partition = udf::FindPartition(Partitions, At.Partition);
  ULONGLONG absolute = ULONGLONG(partition->Start) + block;
  if (partition->SparingCount) {
    // A spared unit of the map moves whole: a block lies at the same place inside its spare.
    // The unit may be smaller than the drive's packet, so each block is looked up by its own.
    const ULONG inUnit = block % SparingUnit();
    if (const udf::SparingMapEntry* spare = SpareOf(partition, block - inUnit))
      absolute = ULONGLONG(spare->MappedLocation) + inUnit;
  }
  if (absolute >= EndAddress) return kInvalidAddress;
  *BlockInPacket = ULONG(absolute % PacketBlocks);
  return ULONG(absolute) - *BlockInPacket;
}

ULONG BlockWriter::Translate(const Extent& At) {
  ULONG inPacket = 0;
  const ULONG packet = PacketAddress(At, &inPacket);
  return packet == kInvalidAddress ? kInvalidAddress : packet + inPacket;
}

ULONG BlockWriter::ToAbsolute(const Extent& At) {
  if (At.Partition == udf::kNoPartition) return At.Block;
  const ULONG block = PartitionBlock(At);
  if (block == kInvalidAddress) return kInvalidAddress;
  return udf::FindPartition(Partitions, At.Partition)->Start + block;
}

ULONG BlockWriter::SparingUnit() const {
  const ULONG unit = Volume ? Volume->SparingPacketBlocks : 0;
  return unit ? unit : PacketBlocks;
}

ULONG BlockWriter::BlocksLeftInUnit(const Extent& At) {
  constexpr ULONG kUnbounded = 0xFFFFFFFF;
  PartitionSpace* partition = Partitions && At.Partition >= 0 ? udf::FindPartition(Partitions, At.Partition) : nullptr;
  const ULONG block = partition && partition->SparingCount ? PartitionBlock(At) : kInvalidAddress;
  const ULONG unit = SparingUnit();
  return block == kInvalidAddress || !unit ? kUnbounded : unit - block % unit;
}

ULONG BlockWriter::ReverseTranslate(ULONG Absolute) {
  PartitionSpace* zero = Partitions ? udf::FindPartition(Partitions, 0) : nullptr;
  if (!zero) return Absolute;
  const ULONG unit = SparingUnit();
  for (USHORT i = 0; i < zero->SparingCount && unit; i++) {
    const udf::SparingMapEntry& e = zero->SparingMap[i];
    if (InUse(e) && Absolute >= e.MappedLocation && Absolute - e.MappedLocation < unit)
      return e.OriginalLocation + (Absolute - e.MappedLocation);
  }
  return Absolute >= zero->Start ? Absolute - zero->Start : Absolute;
}

bool BlockWriter::InPartition(const Extent& At) {
  if (!BlockSize) return false;
  const ULONG blocks = (At.Length() + BlockSize - 1) / BlockSize;
  const ULONGLONG last = ULONGLONG(At.Block) + (blocks ? blocks - 1 : 0);
  if (At.Partition == udf::kNoPartition) return last < EndAddress;
  if (last > 0xFFFFFFFF) return false;
  Extent end = At;
  end.Block = ULONG(last);
  return PartitionBlock(end) != kInvalidAddress;
}

bool BlockWriter::BuildMetadataMap(const ExtentList& Extents) {
  ULONG count = 0;
  for (udf::ExtentNode* n = Extents.Head; n; n = n->Next) count++;
  auto* map = static_cast<MetadataRun*>(Rtl::malloc((count + 1) * sizeof(MetadataRun)));
  if (!map || !BlockSize) {
    Rtl::free(map);
    return false;
  }
  ULONG used = 0;
  ULONGLONG total = 0;
  for (udf::ExtentNode* n = Extents.Head; n; n = n->Next) {
    const ULONG blocks = (n->Value.Length() + BlockSize - 1) / BlockSize;
    if (!blocks) continue;
    total += blocks;
    // Partition 1 addresses are 32-bit: runs beyond that could never be reached.
    if (total > 0xFFFFFFFF) break;
    map[used++] = MetadataRun{n->Value.Block, blocks};
  }
  map[used] = MetadataRun{0, 0};
  Rtl::free(MetadataMap);
  MetadataMap = map;
  return true;
}

}  // namespace udfm
