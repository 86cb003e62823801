// Sparing in the sparable map's unit. The drive writes whole packets and the map moves whole
// units; the two nest one in the other. A unit of several packets moves to one spare; a packet
// of several units moves to as many spares lying one after another from a packet's start, each
// unit with its own entry, so that every entry covers exactly the map's packet length.
#include <algorithm>

#include "volume/udf_volume.h"

namespace udfm {

namespace {

bool InUse(const udf::SparingMapEntry& E) { return E.OriginalLocation < kSparingEntryDefective; }

// The entry that spares the unit starting at partition block Unit; the map is sorted by it.
const udf::SparingMapEntry* EntryOf(const PartitionSpace& Partition, ULONG Unit) {
  const udf::SparingMapEntry* begin = Partition.SparingMap;
  const udf::SparingMapEntry* end = begin + Partition.SparingCount;
  const udf::SparingMapEntry* e = std::lower_bound(
      begin, end, Unit,
      [](const udf::SparingMapEntry& Entry, ULONG Value) { return Entry.OriginalLocation < Value; });
  return e != end && e->OriginalLocation == Unit ? e : nullptr;
}

// Keeps the map in ascending order of the spared unit after entries changed in place; spares
// in use come first, the retired ones next and the free ones last, each in the order they had.
void SortByUnit(udf::SparingMapEntry* Map, USHORT Count) {
  for (USHORT i = 1; i < Count; i++) {
    const udf::SparingMapEntry moving = Map[i];
    USHORT j = i;
    for (; j > 0 && Map[j - 1].OriginalLocation > moving.OriginalLocation; j--) Map[j] = Map[j - 1];
    Map[j] = moving;
  }
}

}  // namespace

bool BlockWriter::SparingFitsPackets() {
  PartitionSpace* zero = Partitions ? udf::FindPartition(Partitions, 0) : nullptr;
  if (!zero || !zero->SparingCount || DriveSpares()) return true;  // this writer never spares
  const ULONG unit = SparingUnit(), packet = PacketBlocks;
  // The smaller of the two must tile the larger, also where the partition starts.
  if (!unit || !packet || (unit % packet && packet % unit) || zero->Start % (unit < packet ? unit : packet))
    return false;
  for (USHORT i = 0; i < zero->SparingCount; i++) {
    const udf::SparingMapEntry& e = zero->SparingMap[i];
    if (!InUse(e)) continue;
    const ULONG inPacket = ULONG((ULONGLONG(zero->Start) + e.OriginalLocation) % packet);
    if (e.MappedLocation < inPacket || (e.MappedLocation - inPacket) % packet) return false;
    if (unit >= packet) continue;
    // Every unit of the packet inside the partition went to the same run of spares.
    if (e.OriginalLocation < inPacket) continue;  // a packet across the partition's start is never spared
    const ULONG first = e.OriginalLocation - inPacket, spare = e.MappedLocation - inPacket;
    for (ULONG u = first; u - first < packet && u < zero->Length; u += unit) {
      const udf::SparingMapEntry* other = EntryOf(*zero, u);
      if (!other || other->MappedLocation != spare + (u - first)) return false;
    }
  }
  return true;
}

bool BlockWriter::FindSpareRun(ULONG Count, USHORT* Entries) {
  PartitionSpace* zero = Partitions ? udf::FindPartition(Partitions, 0) : nullptr;
  if (!zero || !zero->SparingMap || !Count || !PacketBlocks) return false;
  const udf::SparingMapEntry* map = zero->SparingMap;
  auto* free = static_cast<USHORT*>(Rtl::malloc(zero->SparingCount * sizeof(USHORT) + 1));
  if (!free) return false;
  ULONG frees = 0;
  for (USHORT i = 0; i < zero->SparingCount; i++)
    if (map[i].OriginalLocation == udf::kSparingEntryFree) free[frees++] = i;
  std::sort(free, free + frees, [&](USHORT A, USHORT B) { return map[A].MappedLocation < map[B].MappedLocation; });
  const ULONG unit = SparingUnit();
  bool found = false;
  for (ULONG f = 0; f + Count <= frees; f++) {
    const ULONGLONG spare = map[free[f]].MappedLocation;
    // The first usable free entry in the map's order is taken, as for a single spare.
    if (spare % PacketBlocks || (found && free[f] > Entries[0])) continue;
    ULONG k = 1;
    while (k < Count && map[free[f + k]].MappedLocation == spare + ULONGLONG(k) * unit) k++;
    if (k < Count) continue;
    for (k = 0; k < Count; k++) Entries[k] = free[f + k];
    found = true;
  }
  Rtl::free(free);
  return found;
}

bool BlockWriter::SpareBlock(ULONG Block) {
  PartitionSpace* zero = Partitions ? udf::FindPartition(Partitions, 0) : nullptr;
  const ULONG unit = SparingUnit();
  if (!unit || !PacketBlocks || DriveSpares() || !zero || zero->Id != 0 || !zero->SparingMap) return false;
  if (unit % PacketBlocks && PacketBlocks % unit) return false;
  const ULONG span = unit > PacketBlocks ? unit : PacketBlocks;
  ULONG first = Block - Block % unit;
  if (span > unit) {
    // The drive's packet that holds the block, placed on the medium; one reaching outside the
    // partition holds blocks no entry can name.
    const ULONG inPacket = ULONG((ULONGLONG(zero->Start) + Block) % PacketBlocks);
    if (Block < inPacket || (Block - inPacket) % unit || ULONGLONG(Block - inPacket) + span > zero->Length) return false;
    first = Block - inPacket;
  } else if (zero->Start % PacketBlocks) {
    return false;
  }
  if (first >= zero->Length) return false;
  const ULONG count = span / unit;
  auto* run = static_cast<USHORT*>(Rtl::malloc(count * sizeof(USHORT)));
  const bool found = run && FindSpareRun(count, run);
  if (found) {
    udf::SparingMapEntry* map = zero->SparingMap;
    // Units spared before failed in their spares too: those spares are never used again.
    for (USHORT i = 0; i < zero->SparingCount; i++)
      if (InUse(map[i]) && map[i].OriginalLocation - first < span) map[i].OriginalLocation = kSparingEntryDefective;
    for (ULONG k = 0; k < count; k++) map[run[k]].OriginalLocation = first + k * unit;
    SortByUnit(map, zero->SparingCount);
    Volume->SparingTablesChanged = 1;
  }
  Rtl::free(run);
  return found;
}

}  // namespace udfm
