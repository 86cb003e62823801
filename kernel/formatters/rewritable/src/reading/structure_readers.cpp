// The structures the mount reads besides the sequences: the anchor, the partition's space
// bitmap and the sparing tables, each checked against the medium and the partition before its
// values are taken.
#include <fscore/status.h>
#include <udf/descriptor_reader.h>

#include <algorithm>
#include <cstring>

#include "reading/volume_reads.h"

namespace udfm {

namespace {

constexpr ULONG kShortSequenceBlocks = 16;  // shorter sequences leave no room to rewrite them
// Below these absolute blocks the drive has no defect management for the bitmap to rely on.
constexpr ULONG kUnmanagedBelowCd = 3872;
constexpr ULONG kUnmanagedBelowOther = 10016;
constexpr ULONG kWordBits = 32;

ULONG HighestBit(ULONG Word) {
  ULONG bit = 0;
  while (Word >>= 1) bit++;
  return bit;
}

struct AnchorValues {
  udf::ExtentAd Main, Reserve;
  USHORT Serial;
};

struct HeapBytes {
  explicit HeapBytes(ULONG Count) : Bytes(static_cast<UCHAR*>(Rtl::malloc(Count))) {}
  ~HeapBytes() { Rtl::free(Bytes); }
  HeapBytes(const HeapBytes&) = delete;
  HeapBytes& operator=(const HeapBytes&) = delete;
  UCHAR* Bytes;
};

bool SequenceOnMedium(UdfVolume& Volume, const udf::ExtentAd& Sequence) {
  return ExtentInsideVolume(Volume, AbsoluteExtent(Sequence.Location, Sequence.Length));
}

// The anchor at Block when it is sound there: its tag names this block, its checksum and CRC
// hold, and its sequences lie on the medium.
bool ReadAnchorAt(UdfVolume& Volume, ULONG Block, AnchorValues* Out) {
  if (Volume.CapacityBlocks && Block >= Volume.CapacityBlocks) return false;
  HeapBytes block(Volume.BlockBytes);
  if (!block.Bytes || !ReadVolumeBytes(Volume, AbsoluteExtent(Block, Volume.BlockBytes), 0, Volume.BlockBytes,
                                       block.Bytes))
    return false;
  if (udf::CheckDescriptor(block.Bytes, Volume.BlockBytes, Block, udf::TAG_ANCHOR_POINTER) != udf::DESCRIPTOR_OK ||
      !CheckDescriptorTag(Volume, block.Bytes, Volume.BlockBytes, udf::TAG_ANCHOR_POINTER, Block))
    return false;
  udf::AnchorVolumeDescriptorPointer anchor;
  std::memcpy(&anchor, block.Bytes, sizeof(anchor));
  if (anchor.MainVolumeDescriptorSequence.Length == 0 || !SequenceOnMedium(Volume, anchor.MainVolumeDescriptorSequence))
    return false;
  *Out = AnchorValues{anchor.MainVolumeDescriptorSequence, anchor.ReserveVolumeDescriptorSequence,
                      anchor.Tag.TagSerialNumber};
  return true;
}

// The sequence holds sound volume descriptors, each at its own block, up to its terminator or
// its end, and among them the primary, partition and logical volume descriptors a mount needs.
bool SequenceChecksOut(UdfVolume& Volume, const udf::ExtentAd& Sequence) {
  if (Sequence.Length == 0 || !SequenceOnMedium(Volume, Sequence)) return false;
  const ULONG blockBytes = Volume.BlockBytes;
  const ULONG length = Sequence.Length < kMaxSequenceBytes ? Sequence.Length : kMaxSequenceBytes;
  HeapBytes block(blockBytes);
  if (!block.Bytes) return false;
  bool primary = false, partition = false, logical = false;
  for (ULONG b = 0; b < udf::DivideByBlockRoundUp(length, blockBytes); b++) {
    const ULONG location = Sequence.Location + b;
    if (!ReadVolumeBytes(Volume, AbsoluteExtent(location, blockBytes), 0, blockBytes, block.Bytes) ||
        udf::CheckDescriptor(block.Bytes, blockBytes, location, udf::kAnyTag) != udf::DESCRIPTOR_OK)
      break;
    udf::DescriptorTag tag;
    std::memcpy(&tag, block.Bytes, sizeof(tag));
    if (tag.TagIdentifier == udf::TAG_TERMINATING) break;
    primary = primary || tag.TagIdentifier == udf::TAG_PRIMARY_VOLUME;
    partition = partition || tag.TagIdentifier == udf::TAG_PARTITION;
    logical = logical || tag.TagIdentifier == udf::TAG_LOGICAL_VOLUME;
  }
  return primary && partition && logical;
}

void TakeAnchor(UdfVolume& Volume, const AnchorValues& Anchor) {
  Volume.MainSequence = AbsoluteExtent(Anchor.Main.Location, Anchor.Main.Length);
  Volume.ReserveSequence = AbsoluteExtent(Anchor.Reserve.Location, Anchor.Reserve.Length);
  Volume.TagSerial = Anchor.Serial;
  ULONG shortest = kShortSequenceBlocks * Volume.BlockBytes;
  bool writable = Anchor.Main.Length >= shortest && Anchor.Reserve.Length >= shortest;
  // A reserve sequence the medium does not hold is neither read nor rewritten.
  if (!SequenceOnMedium(Volume, Anchor.Reserve)) {
    Volume.ReserveSequence = Extent{};
    writable = false;
  }
  if (!writable && Volume.Writer) Volume.Writer->StopAcceptingWrites();
}

// The sparing table's entries are usable: sorted by original location, originals inside the
// partition, each mapped packet (of the partition map's packet length) on the medium outside
// the partition and used once.
bool SoundSparingMap(UdfVolume& Volume, const PartitionSpace& Partition, const udf::SparingMapEntry* Entries,
                     ULONG Count) {
  ULONG packet = Volume.SparingPacketBlocks ? Volume.SparingPacketBlocks : 1;
  auto* mapped = static_cast<ULONG*>(Rtl::malloc(Count ? Count * sizeof(ULONG) : 1));
  if (!mapped) return false;
  bool ok = true;
  ULONG previous = 0;
  for (ULONG i = 0; ok && i < Count; i++) {
    udf::SparingMapEntry entry;
    std::memcpy(&entry, Entries + i, sizeof(entry));
    ULONG original = entry.OriginalLocation;
    bool special = original == udf::kSparingEntryFree || original == kSparingDefective;
    ok = original >= previous && (special || (original < Partition.Length && (i == 0 || original != previous)));
    previous = original;
    ULONGLONG end = ULONGLONG(entry.MappedLocation) + packet;
    bool inPartition = end > Partition.Start && entry.MappedLocation < ULONGLONG(Partition.Start) + Partition.Length;
    ok = ok && !inPartition && (!Volume.CapacityBlocks || end <= Volume.CapacityBlocks);
    mapped[i] = entry.MappedLocation;
  }
  if (ok && Count) {
    std::sort(mapped, mapped + Count);
    for (ULONG i = 1; ok && i < Count; i++) ok = mapped[i] != mapped[i - 1];
  }
  Rtl::free(mapped);
  return ok;
}

TableRead ReadSparingTable(UdfVolume& Volume, PartitionSpace& Partition, const Extent& Table) {
  ULONG blockBytes = Volume.BlockBytes;
  ULONG span = udf::RoundUpToBlock(Table.Length(), blockBytes);
  HeapBytes bytes(span);
  Extent at = AbsoluteExtent(Table.Block, span);
  if (!bytes.Bytes || !ReadVolumeBytes(Volume, at, 0, blockBytes, bytes.Bytes)) return TableRead::Bad;
  udf::SparingTable header;
  std::memcpy(&header, bytes.Bytes, sizeof(header));
  ULONG needed = sizeof(header) + header.ReallocationTableLength * sizeof(udf::SparingMapEntry);
  if (needed > Table.Length()) return TableRead::Bad;
  if (needed > blockBytes && !ReadVolumeBytes(Volume, at, blockBytes, udf::RoundUpToBlock(needed, blockBytes) - blockBytes,
                                              bytes.Bytes + blockBytes))
    return TableRead::Bad;
  return TakeSparingTable(Volume, Partition, bytes.Bytes, needed > blockBytes ? span : blockBytes, Table.Block);
}

}  // namespace

TableRead TakeSparingTable(UdfVolume& Volume, PartitionSpace& Partition, const UCHAR* Bytes, ULONG Length,
                           ULONG Location) {
  udf::DescriptorTag tag;
  if (Length < sizeof(udf::SparingTable)) return TableRead::Bad;
  std::memcpy(&tag, Bytes, sizeof(tag));
  if (tag.TagIdentifier != 0 || !CheckDescriptorTag(Volume, Bytes, Length, 0, Location)) return TableRead::Bad;
  udf::SparingTable header;
  std::memcpy(&header, Bytes, sizeof(header));
  if (!udf::EntityIdIs(header.SparingIdentifier, udf::kSparingTableIdentifier)) return TableRead::Bad;
  CheckRevision(Volume, &header.SparingIdentifier, REVISION_KIND_UDF);
  ULONGLONG needed = sizeof(header) + ULONGLONG(header.ReallocationTableLength) * sizeof(udf::SparingMapEntry);
  if (needed > Length) return TableRead::Bad;
  if (header.SequenceNumber < Volume.SparingSequence) return TableRead::Skipped;
  const auto* entries = reinterpret_cast<const udf::SparingMapEntry*>(Bytes + sizeof(header));
  if (!SoundSparingMap(Volume, Partition, entries, header.ReallocationTableLength)) return TableRead::Bad;
  if (!Partition.SetSparingMap(entries, header.ReallocationTableLength)) return TableRead::Bad;
  Volume.SparingSequence = header.SequenceNumber + 1;
  return TableRead::Taken;
}

bool ReadAnchor(UdfVolume& Volume, ULONG Block) {
  AnchorValues anchor;
  if (!ReadAnchorAt(Volume, Block, &anchor)) return false;
  TakeAnchor(Volume, anchor);
  return true;
}

bool FindAnchor(UdfVolume& Volume, ULONG* Taken) {
  ULONG s = Volume.SessionStart, r = Volume.RecordedEnd;
  ULONG candidates[4];
  ULONG count = 0;
  auto add = [&](bool Allowed, ULONG Block) {
    for (ULONG i = 0; i < count; i++)
      if (candidates[i] == Block) return;
    if (Allowed) candidates[count++] = Block;
  };
  add(ULONGLONG(s) + kAnchorFirst <= r, s + kAnchorFirst);
  add(r > kAnchorEndDistance - 1, r - kAnchorEndDistance);
  add(r != 0, r - 1);
  add(ULONGLONG(s) + kAnchorLate <= r, s + kAnchorLate);
  // Anchors may disagree (a rewrite of them failed part way): the first sound one whose
  // sequences check out is the volume's, as other readers take it.
  bool found = false;
  AnchorValues first{};
  for (ULONG i = 0; i < count && !Volume.AbortFlag; i++) {
    AnchorValues anchor;
    if (!ReadAnchorAt(Volume, candidates[i], &anchor)) continue;
    if (SequenceChecksOut(Volume, anchor.Main) || SequenceChecksOut(Volume, anchor.Reserve)) {
      TakeAnchor(Volume, anchor);
      *Taken = candidates[i];
      return true;
    }
    if (!found) {
      found = true;
      first = anchor;
      *Taken = candidates[i];
    }
  }
  if (found) TakeAnchor(Volume, first);
  return found;
}

ULONG UnmanagedLowBlocks(UdfVolume& Volume, const PartitionSpace& Partition) {
  // Blocks near the start of a medium without defect management count as used. A drive that
  // remaps defects itself manages them: a format there starts the partition low and leaves
  // those blocks free, and taking them as used would lose them at the next bitmap write.
  ULONGLONG status1 = Volume.Status1(nullptr);
  bool managed = (status1 & (S1_OPTICAL_RAM | S1_HARDWARE_DEFECT_MAPPING)) != 0;
  ULONG unmanagedBelow = (status1 & S1_OPTICAL_CD) ? kUnmanagedBelowCd : kUnmanagedBelowOther;
  if (managed || Partition.Start >= unmanagedBelow) return 0;
  ULONG used = unmanagedBelow - Partition.Start;
  return used < Partition.Length ? used : Partition.Length;
}

bool ReadSpaceBitmap(UdfVolume& Volume) {
  const Extent& extent = Volume.SpaceBitmapExtent;
  if (!Volume.SpaceBitmapPresent || extent.Length() == 0) {
    // Without a bitmap nothing can be allocated: the volume is only read.
    Volume.SetFlags(VOLUME_REFUSED);
    return true;
  }
  if (extent.Kind() == udf::ExtentContinuation) return false;
  PartitionSpace* partition = Volume.Partition0();
  ULONG blockBytes = Volume.BlockBytes;
  if (!partition || extent.Length() > kMaxBitmapBytes) return false;
  HeapBytes bytes(udf::RoundUpToBlock(extent.Length(), blockBytes));
  if (!bytes.Bytes || !ReadVolumeBytes(Volume, extent, 0, blockBytes, bytes.Bytes)) return false;
  if (!CheckDescriptorTag(Volume, bytes.Bytes, blockBytes, udf::TAG_SPACE_BITMAP, extent.Block)) return false;
  udf::SpaceBitmapDescriptor header;
  std::memcpy(&header, bytes.Bytes, sizeof(header));
  ULONGLONG bitmapBytes = (ULONGLONG(header.NumberOfBits) + 7) / 8;
  if (header.NumberOfBytes < bitmapBytes || sizeof(header) + ULONGLONG(header.NumberOfBytes) > extent.Length())
    return false;
  ULONG wanted = udf::RoundUpToBlock(ULONG(sizeof(header) + header.NumberOfBytes), blockBytes);
  if (wanted > blockBytes && !ReadVolumeBytes(Volume, extent, blockBytes, wanted - blockBytes, bytes.Bytes + blockBytes))
    return false;
  UCHAR* bitmap = bytes.Bytes + sizeof(header);
  ULONG bits = header.NumberOfBits < partition->Length ? header.NumberOfBits : partition->Length;

  ULONG used = UnmanagedLowBlocks(Volume, *partition);
  if (used) {
    if (used > bits) used = bits;
    std::memset(bitmap, 0, used / 8);
    for (ULONG b = used - used % 8; b < used; b++) bitmap[b / 8] &= UCHAR(~(1u << (b % 8)));
  }

  ULONG highest = udf::kUnknownBlock;
  if (partition->LoadBitmap(bitmap, bits, &highest)) {
    Volume.HighestUsed = highest;
    Volume.SpaceBitmapChanged = 0;
    return true;
  }
  for (ULONG position = 0; position < partition->Length; position += kWordBits) {
    ULONG word = 0;
    for (ULONG b = 0; b < kWordBits && position + b < bits; b++)
      if (bitmap[(position + b) / 8] & (1u << ((position + b) % 8))) word |= 1u << b;
    partition->SetBitmapWord(position, word);
    ULONG inside = partition->Length - position < kWordBits ? partition->Length - position : kWordBits;
    ULONG usedBits = ~word & (inside == kWordBits ? 0xFFFFFFFF : (1u << inside) - 1);
    if (usedBits) highest = position + HighestBit(usedBits);
  }
  Volume.HighestUsed = highest;
  Volume.SpaceBitmapChanged = 0;
  return true;
}

bool ReadSparingTables(UdfVolume& Volume) {
  if (!Volume.SparingTables.Head) return true;
  PartitionSpace* partition = Volume.Partition0();
  if (!partition) return false;
  bool sound = false;
  for (udf::ExtentNode* n = Volume.SparingTables.Head; n && !Volume.AbortFlag; n = n->Next) {
    TableRead read = ReadSparingTable(Volume, *partition, n->Value);
    if (read != TableRead::Bad) sound = true;
    // A damaged copy is passed over; the volume is no longer written while one is.
    if (read == TableRead::Bad && Volume.Writer) Volume.Writer->StopAcceptingWrites();
  }
  // Spares this drive cannot fill the way the map names them would send other readers to the
  // wrong blocks: such a volume is read, never written.
  if (sound && Volume.Writer && !Volume.Writer->SparingFitsPackets()) Volume.Writer->StopAcceptingWrites();
  return sound;
}

}  // namespace udfm
