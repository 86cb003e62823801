// The structures of the blank volume outside its partition: recognition records, anchor, the
// descriptors of both sequences with their terminators, the integrity descriptor and the
// sparing table.
#include <nt/ke.h>
#include <udf/builders/volume_descriptors.h>
#include <udf/osta_udf.h>

#include <cstring>

#include "image/build_context.h"

namespace bmfs {

using namespace udf;

namespace {
constexpr ULONG kDescriptorBytes = 512;
constexpr ULONG kSequenceBytes = 32768;
// 16 blocks of 2048 bytes.
constexpr ULONG kSequenceBlocks = kSequenceBytes / kImageBlockBytes;
constexpr ULONG kIntegrityExtentVirtual = 4096;
constexpr ULONG kIntegrityExtentBitmap = 8192;
// The partition maps start at this offset in the logical volume descriptor.
constexpr ULONG kLogicalVolumeFixedBytes = 440;
constexpr ULONG kNextUniqueId = 32;
constexpr ULONG kIntegrityUseBytes = 48;
// The integrity descriptor up to its free space table; the tables and the implementation use
// follow.
constexpr ULONG kIntegrityFixedBytes = 80;
// What a virtual partition's free space leaves for the VAT's own writes.
constexpr ULONG kVatReserve150 = 4;
constexpr ULONG kVatReserve200 = 6;
constexpr UCHAR kVolumeSetCompression = 8;
constexpr ULONG kVolumeSetDigits = 8;
constexpr ULONG kCharsetListOsta = 1;
constexpr ULONG kInterchangeLevel = 2, kMaxInterchangeLevel = 3;
constexpr ULONG kDvdRamLayoutKey = 0x81;

// The description the partition descriptor carries in its implementation use.
constexpr WCHAR kPartitionDescription[] = u"Blank media volume format";

// The volume set identifier: the low 32 bits of the system time as 8 hexadecimal digits.
void VolumeSetIdentifier(UCHAR* Field, ULONG FieldBytes) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const ULONG low = ULONG(now.QuadPart);
  static const char kDigits[] = "0123456789ABCDEF";
  std::memset(Field, 0, FieldBytes);
  Field[0] = kVolumeSetCompression;
  // Highest digit first: the shift falls from 28 to 0, so 0x1A2B3C4D is written as "1A2B3C4D".
  for (ULONG i = 0; i < kVolumeSetDigits; i++) Field[1 + i] = UCHAR(kDigits[(low >> (28 - 4 * i)) & 0xF]);
  // 9: the compression byte and the eight digits.
  Field[FieldBytes - 1] = UCHAR(kVolumeSetDigits + 1);
}

// The volume set identifier comes from the clock, so a second call would give another one.
// BuildSequenceDescriptor therefore copies the finished block for the reserve sequence instead of
// building it again.
LONG BuildPrimary(BuildContext& C, UCHAR* Block) {
  auto* pvd = reinterpret_cast<PrimaryVolumeDescriptor*>(Block);
  pvd->VolumeDescriptorSequenceNumber = C.SequenceCount;
  std::memcpy(pvd->VolumeIdentifier, C.VolumeId, kVolumeIdBytes);
  pvd->VolumeSequenceNumber = pvd->MaximumVolumeSequenceNumber = 1;
  pvd->InterchangeLevel = kInterchangeLevel;
  pvd->MaximumInterchangeLevel = kMaxInterchangeLevel;
  pvd->CharacterSetList = pvd->MaximumCharacterSetList = kCharsetListOsta;
  VolumeSetIdentifier(pvd->VolumeSetIdentifier, sizeof(pvd->VolumeSetIdentifier));
  OstaCharset(&pvd->DescriptorCharacterSet);
  OstaCharset(&pvd->ExplanatoryCharacterSet);
  OwnImplementation(C, &pvd->ApplicationIdentifier);
  BlankTimestamp(&pvd->RecordingDateAndTime);
  OwnImplementation(C, &pvd->ImplementationIdentifier);
  // Opens the way for the other sequence descriptors, which BuildSequenceDescriptor refuses until
  // this is set.
  C.PrimaryBuilt = true;
  return 0;
}

LONG BuildLogical(BuildContext& C, ULONG Index, ULONG Code, UCHAR* Block, ULONG* Size) {
  auto* lvd = reinterpret_cast<LogicalVolumeDescriptor*>(Block);
  ULONG fileSet = 0, integrity = 0;
  // The integrity entry is searched for from the entry after this one, so the layout has to list
  // it later than the logical volume descriptor.
  if (!LayoutValue(C, LAYOUT_FILE_SET, &fileSet) || !LayoutHas(C, LAYOUT_PARTITION_START) ||
      FindLayoutEntry(C.Layout, LAYOUT_INTEGRITY, Index + 1, &integrity) == C.Layout.Count)
    return kBadLayout;
  lvd->VolumeDescriptorSequenceNumber = C.SequenceCount;
  OstaCharset(&lvd->DescriptorCharacterSet);
  CopyVolumeId(C, lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier));
  lvd->LogicalBlockSize = kImageBlockBytes;
  StampEntityId(C.Revision, &lvd->DomainIdentifier, kDomainIdentifier, ENTITY_DOMAIN);
  lvd->LogicalVolumeContentsUse.ExtentLength = kImageBlockBytes;
  if (C.Virtual) {
    // Block 0 of partition reference 1: the file set is reached through the virtual map, which is
    // added second below, and so through the VAT rather than by a fixed position.
    lvd->LogicalVolumeContentsUse.ExtentLocation = {0, 1};
  } else {
    // Reference 0 is the only map here, and the block counts from the partition's start: with a
    // start of 288, a file set at block 320 is recorded as 32.
    lvd->LogicalVolumeContentsUse.ExtentLocation = {PartitionRelative(C, fileSet), 0};
  }
  OwnImplementation(C, &lvd->ImplementationIdentifier);
  // The extent lengths are in bytes: two blocks for a virtual partition, four otherwise.
  lvd->IntegritySequenceExtent = {C.Virtual ? kIntegrityExtentVirtual : kIntegrityExtentBitmap, integrity};
  UCHAR* maps = Block + kLogicalVolumeFixedBytes;
  auto addType1 = [&](UCHAR* At) {
    auto* map = reinterpret_cast<Type1PartitionMap*>(At);
    map->PartitionMapType = 1;
    map->PartitionMapLength = sizeof(Type1PartitionMap);
    map->VolumeSequenceNumber = 1;
    map->PartitionNumber = 0;
  };
  if (Code == LAYOUT_LOGICAL_TYPE1) {
    addType1(maps);
    lvd->NumberOfPartitionMaps = 1;
    lvd->MapTableLength = sizeof(Type1PartitionMap);
  } else if (Code == LAYOUT_LOGICAL_SPARABLE) {
    ULONG table = 0;
    if (!LayoutValue(C, LAYOUT_SPARING_TABLE, &table)) return kBadLayout;
    auto* map = reinterpret_cast<SparablePartitionMap*>(maps);
    map->PartitionMapType = 2;
    map->PartitionMapLength = sizeof(SparablePartitionMap);
    StampEntityId(C.Revision, &map->PartitionTypeIdentifier, kSparablePartitionIdentifier, ENTITY_UDF);
    map->VolumeSequenceNumber = 1;
    map->PartitionNumber = 0;
    map->PacketLength = USHORT(C.Packet);
    map->NumberOfSparingTables = 1;
    // The table is given a whole packet, in bytes: 32 blocks make 65536. BuildSparingTable keeps
    // the table within that.
    map->SizeOfEachSparingTable = C.Packet * kImageBlockBytes;
    map->LocationsOfSparingTables[0] = table;
    lvd->NumberOfPartitionMaps = 1;
    lvd->MapTableLength = sizeof(SparablePartitionMap);
  } else {
    // The order of the two maps matters: the physical one becomes reference 0 and the virtual one
    // reference 1, as the file set address above expects. Both name partition number 0, since the
    // virtual partition lies over the same physical one.
    addType1(maps);
    auto* map = reinterpret_cast<VirtualPartitionMap*>(maps + sizeof(Type1PartitionMap));
    map->PartitionMapType = 2;
    map->PartitionMapLength = sizeof(VirtualPartitionMap);
    StampEntityId(C.Revision, &map->PartitionTypeIdentifier, kVirtualPartitionIdentifier, ENTITY_UDF);
    map->VolumeSequenceNumber = 1;
    map->PartitionNumber = 0;
    lvd->NumberOfPartitionMaps = 2;
    // 6 + 64 = 70 bytes of maps, so the descriptor ends at byte 510, and that is the size its CRC
    // is taken over.
    lvd->MapTableLength = sizeof(Type1PartitionMap) + sizeof(VirtualPartitionMap);
  }
  *Size = kLogicalVolumeFixedBytes + lvd->MapTableLength;
  return 0;
}

LONG BuildPartition(BuildContext& C, UCHAR* Block) {
  // A partition without a single block is refused.
  if (!C.PartitionLength) return kBadLayout;
  auto* pd = reinterpret_cast<PartitionDescriptor*>(Block);
  pd->VolumeDescriptorSequenceNumber = C.SequenceCount;
  pd->PartitionFlags = 1;
  pd->PartitionNumber = 0;
  StampEntityId(C.Revision, &pd->PartitionContents, PartitionContentsIdentifier(C.Revision), ENTITY_UDF);
  ULONG key = 0;
  // The key stays in use only for the access type of a partition with a bitmap.
  LayoutValue(C, LAYOUT_MEDIA_KEY, &key);
  if (C.Virtual) {
    pd->AccessType = PARTITION_ACCESS_WRITE_ONCE;
  } else {
    ULONG bitmap = 0;
    // Outside the virtual case the free space is described by a bitmap, so a layout without one is
    // refused. Its extent is rounded up to whole blocks and placed relative to the partition.
    if (!LayoutValue(C, LAYOUT_SPACE_BITMAP, &bitmap)) return kBadLayout;
    auto* header = reinterpret_cast<PartitionHeaderDescriptor*>(pd->PartitionContentsUse);
    header->UnallocatedSpaceBitmap.ExtentLength = RoundUpToBlock(C.BitmapBytes, kImageBlockBytes);
    header->UnallocatedSpaceBitmap.ExtentPosition = PartitionRelative(C, bitmap);
    pd->AccessType = key == kDvdRamLayoutKey ? PARTITION_ACCESS_OVERWRITABLE : PARTITION_ACCESS_REWRITABLE;
  }
  pd->PartitionStartingLocation = C.PartitionStart;
  pd->PartitionLength = C.PartitionLength;
  OwnImplementation(C, &pd->ImplementationIdentifier);
  // Low byte first, unlike the volume identifier. The 25 characters take 50 bytes, and the closing
  // zero is not copied.
  for (ULONG i = 0; kPartitionDescription[i]; i++) {
    pd->ImplementationUse[2 * i] = UCHAR(kPartitionDescription[i]);
    pd->ImplementationUse[2 * i + 1] = UCHAR(kPartitionDescription[i] >> 8);
  }
  return 0;
}

// Neighbouring chunks are joined into one extent. With packets of 32 blocks, chunks at 64, 96 and
// 160 give two extents: 131072 bytes at 64 and 65536 bytes at 160.
LONG BuildUnallocated(BuildContext& C, UCHAR* Block, ULONG* Size) {
  auto* usd = reinterpret_cast<UnallocatedSpaceDescriptor*>(Block);
  usd->VolumeDescriptorSequenceNumber = C.SequenceCount;
  auto* extents = reinterpret_cast<ExtentAd*>(usd + 1);
  // The extents have to fit in the descriptor's own block: (2048 - 24) / 8 = 253.
  const ULONG room = (kImageBlockBytes - sizeof(*usd)) / sizeof(ExtentAd);
  const ULONG chunkBytes = C.Packet * kImageBlockBytes;
  ULONG count = 0, previous = 0, at = 0;
  for (ULONG i = FindLayoutEntry(C.Layout, LAYOUT_UNALLOCATED_CHUNK, 0, &at); i < C.Layout.Count;
       i = FindLayoutEntry(C.Layout, LAYOUT_UNALLOCATED_CHUNK, i + 1, &at)) {
    // Joins only a chunk that directly follows the one listed before it; chunks listed out of
    // order stay separate extents.
    if (count && at == previous + C.Packet) {
      extents[count - 1].Length += chunkBytes;
    } else {
      // Tested only when a new extent is needed, as a joined chunk takes no more room.
      if (count == room) return kBadLayout;
      extents[count++] = {chunkBytes, at};
    }
    previous = at;
  }
  usd->NumberOfAllocationDescriptors = count;
  *Size = sizeof(*usd) + count * sizeof(ExtentAd);
  return 0;
}

// Fields not set here stay zero, because BuildSequenceDescriptor builds only into a block filled
// with zeros.
void BuildLvInfo(BuildContext& C, UCHAR* Block) {
  auto* iuvd = reinterpret_cast<ImplementationUseVolumeDescriptor*>(Block);
  iuvd->VolumeDescriptorSequenceNumber = C.SequenceCount;
  StampEntityId(C.Revision, &iuvd->ImplementationIdentifier, kLvInfoIdentifier, ENTITY_UDF);
  auto* info = reinterpret_cast<LvInformation*>(iuvd->ImplementationUse);
  OstaCharset(&info->LviCharset);
  CopyVolumeId(C, info->LogicalVolumeIdentifier, sizeof(info->LogicalVolumeIdentifier));
  OwnImplementation(C, &info->ImplementationId);
}

void BuildImplementationUse(BuildContext& C, UCHAR* Block) {
  auto* iuvd = reinterpret_cast<ImplementationUseVolumeDescriptor*>(Block);
  iuvd->VolumeDescriptorSequenceNumber = C.SequenceCount;
  OwnImplementation(C, &iuvd->ImplementationIdentifier);
}

// The default covers the LV information and the implementation use entries, which share one tag.
// Other codes don't get here, as BuildEntry passes on only sequence codes.
USHORT SequenceTag(ULONG Code) {
  switch (Code) {
    case LAYOUT_PRIMARY:
      return TAG_PRIMARY_VOLUME;
    case LAYOUT_LOGICAL_TYPE1:
    case LAYOUT_LOGICAL_SPARABLE:
    case LAYOUT_LOGICAL_VIRTUAL:
      return TAG_LOGICAL_VOLUME;
    case LAYOUT_PARTITION:
      return TAG_PARTITION;
    case LAYOUT_UNALLOCATED:
      return TAG_UNALLOCATED_SPACE;
    default:
      return TAG_IMPLEMENTATION_USE_VOLUME;
  }
}

// The first comparison keeps the subtraction from wrapping. A sequence at 32 covers blocks 32 to
// 47.
bool InSequence(ULONG Start, ULONG Block) { return Block >= Start && Block - Start < kSequenceBlocks; }
}  // namespace

LONG BuildRecognition(BuildContext& C, ULONG Code, UCHAR* Block) {
  // Relies on the codes for BEA, NSR and TEA following one another, giving records 0, 1 and 2.
  const ULONG record = Code - LAYOUT_BEA;
  BuildRecognitionBlock(Block, RecognitionIdentifier(C.Revision, record));
  return 0;
}

// Later steps depend on this: BuildTerminator looks for the finished anchor in the image. Both
// sequences must be in the layout, and each extent is given its full 16 blocks.
LONG BuildAnchor(BuildContext& C, UCHAR* Block, ULONG At) {
  ULONG main = 0, reserve = 0;
  if (!LayoutValue(C, LAYOUT_MAIN_SEQUENCE, &main) || !LayoutValue(C, LAYOUT_RESERVE_SEQUENCE, &reserve))
    return kBadLayout;
  auto* anchor = reinterpret_cast<AnchorVolumeDescriptorPointer*>(Block);
  anchor->MainVolumeDescriptorSequence = {kSequenceBytes, main};
  anchor->ReserveVolumeDescriptorSequence = {kSequenceBytes, reserve};
  BlankTag(C, Block, TAG_ANCHOR_POINTER, At, kDescriptorBytes);
  return 0;
}

// Builds a descriptor and its reserve copy in one go: the first entry of a code is the main one,
// and the next entry with that code says where the copy goes. When the walk later reaches that
// second entry, its block is already filled.
LONG BuildSequenceDescriptor(BuildContext& C, ULONG Index, UCHAR* Block, ULONG At) {
  // This has to come before the checks below, which would refuse the reserve entry for having no
  // further entry of its code.
  if (!IsFilledWith(Block, kImageBlockBytes, 0)) return 0;  // a copy made from the main sequence
  const ULONG code = C.Layout.Entries[Index].Code;
  // The primary descriptor must be the first of the sequence to be built.
  if (code != LAYOUT_PRIMARY && !C.PrimaryBuilt) return kBadLayout;
  ULONG copyAt = 0;
  if (FindLayoutEntry(C.Layout, code, Index + 1, &copyAt) == C.Layout.Count) return kBadLayout;
  if (code == LAYOUT_PRIMARY && C.PrimaryBuilt) return kBadLayout;
  // Stands for descriptors of fixed size; the logical volume and unallocated space builders
  // replace it with the length they really used.
  ULONG size = kDescriptorBytes;
  LONG status = 0;
  switch (code) {
    case LAYOUT_PRIMARY:
      status = BuildPrimary(C, Block);
      break;
    case LAYOUT_LOGICAL_TYPE1:
    case LAYOUT_LOGICAL_SPARABLE:
    case LAYOUT_LOGICAL_VIRTUAL:
      status = BuildLogical(C, Index, code, Block, &size);
      break;
    case LAYOUT_PARTITION:
      status = BuildPartition(C, Block);
      break;
    case LAYOUT_UNALLOCATED:
      status = BuildUnallocated(C, Block, &size);
      break;
    case LAYOUT_LV_INFO:
      BuildLvInfo(C, Block);
      break;
    default:
      BuildImplementationUse(C, Block);
      break;
  }
  if (status) return status;
  BlankTag(C, Block, SequenceTag(code), At, size);
  UCHAR* copy = GetImageBlock(C.Image, copyAt);
  if (!copy) return kBadLayout;
  std::memcpy(copy, Block, kImageBlockBytes);
  // The copy keeps the body and the sequence number, but its tag has to name its own block, so it
  // is sealed again.
  BlankTag(C, copy, SequenceTag(code), copyAt, size);
  return 0;
}

LONG BuildTerminator(BuildContext& C, UCHAR* Block, ULONG At) {
  ULONG anchorAt = 0, main = 0, reserve = 0;
  if (!LayoutValue(C, LAYOUT_ANCHOR, &anchorAt) || !LayoutHas(C, LAYOUT_PARTITION_START)) return kBadLayout;
  // The anchor must already be built, not merely listed, so the layout has to put it before the
  // terminators.
  const UCHAR* anchor = PeekImageBlock(C.Image, anchorAt);
  if (!anchor || reinterpret_cast<const DescriptorTag*>(anchor)->TagIdentifier != TAG_ANCHOR_POINTER)
    return kTerminatorBeforeAnchor;
  // Both are found here: BuildAnchor would have failed without them.
  LayoutValue(C, LAYOUT_MAIN_SEQUENCE, &main);
  LayoutValue(C, LAYOUT_RESERVE_SEQUENCE, &reserve);
  const bool inPartition = At >= C.PartitionStart && At - C.PartitionStart < C.PartitionLength;
  // A terminator inside the partition is numbered from the partition's start, one in a volume
  // sequence by its block on the medium. With a start of 1000, a terminator at 1033 outside both
  // sequences is sealed with 33.
  const ULONG location = !InSequence(main, At) && !InSequence(reserve, At) && inPartition
                             ? PartitionRelative(C, At)
                             : At;
  // Only the tag: a block shared with another descriptor keeps that descriptor's body.
  BlankTag(C, Block, TAG_TERMINATING, location, kDescriptorBytes);
  return 0;
}

LONG BuildIntegrity(BuildContext& C, UCHAR* Block, ULONG At) {
  auto* lvid = reinterpret_cast<LogicalVolumeIntegrityDescriptor*>(Block);
  BlankTimestamp(&lvid->RecordingDateAndTime);
  lvid->IntegrityType = C.Virtual ? INTEGRITY_OPEN : INTEGRITY_CLOSE;
  reinterpret_cast<LogicalVolumeHeaderDescriptor*>(lvid->LogicalVolumeContentsUse)->UniqueId = kNextUniqueId;
  lvid->LengthOfImplementationUse = kIntegrityUseBytes;
  // The free space of each partition comes first, then the size of each, then the implementation
  // use. With two partitions, words 0 and 1 are free space, 2 and 3 sizes, and the implementation
  // use starts at word 4.
  auto* words = reinterpret_cast<ULONG*>(lvid + 1);
  ULONG partitions = 1;
  if (C.Virtual) {
    partitions = 2;
    const ULONG reserve = C.Revision >= UDF_REVISION_200 ? kVatReserve200 : kVatReserve150;
    // A partition of 1000 blocks reports 996 free at revision 1.50 and 994 from 2.00 on; one no
    // larger than the reserve reports 0 instead of wrapping.
    words[0] = C.PartitionLength > reserve ? C.PartitionLength - reserve : 0;
    // All ones marks a figure that is not given: the virtual partition has no fixed size or free
    // space.
    words[1] = 0xFFFFFFFF;
    words[2] = C.PartitionLength;
    words[3] = 0xFFFFFFFF;
  } else {
    words[0] = C.FreeBlocks;
    words[1] = C.PartitionLength;
  }
  lvid->NumberOfPartitions = partitions;
  auto* use = reinterpret_cast<LvidImplementationUse*>(words + 2 * partitions);
  OwnImplementation(C, &use->ImplementationId);
  // Below revision 2.00 the non-allocatable space is recorded as a file and has to be counted;
  // from 2.00 on it is a stream, which is not.
  use->NumberOfFiles =
      !C.Virtual && C.Revision < UDF_REVISION_200 && LayoutHas(C, LAYOUT_NON_ALLOCATABLE) ? 1 : 0;
  use->NumberOfDirectories = 1;
  use->MinimumUdfReadRevision = use->MinimumUdfWriteRevision = use->MaximumUdfWriteRevision = C.Revision;
  // 80 + 8 + 48 = 136 bytes with one partition, 144 with two.
  BlankTag(C, Block, TAG_LOGICAL_VOLUME_INTEGRITY, At,
           kIntegrityFixedBytes + 8 * partitions + kIntegrityUseBytes);
  return 0;
}

LONG BuildSparingTable(BuildContext& C, UCHAR* Block, ULONG At) {
  ULONG first = 0, last = 0;
  if (!LayoutValue(C, LAYOUT_FIRST_SPARE, &first) || !LayoutValue(C, LAYOUT_LAST_SPARE, &last) || last < first)
    return kBadLayout;
  // The last spare is the start of the last packet, not its end: with packets of 32, spares from
  // 64 to 128 make 64 / 32 + 1 = 3 entries.
  const ULONG entries = (last - first) / C.Packet + 1;
  // The most that fits in one packet after the 56-byte header at 8 bytes an entry: for 32 blocks,
  // 8185 entries fill exactly 65536 bytes.
  if (entries > 256 * C.Packet - 7) return kBadLayout;
  const ULONG size = sizeof(SparingTable) + entries * sizeof(SparingMapEntry);
  // The table runs on in the blocks after its own: all of them in its chunk.
  if (At % C.Packet + (size + kImageBlockBytes - 1) / kImageBlockBytes > C.Packet) return kBadLayout;
  auto* table = reinterpret_cast<SparingTable*>(Block);
  StampEntityId(C.Revision, &table->SparingIdentifier, kSparingTableIdentifier, ENTITY_UDF);
  table->ReallocationTableLength = USHORT(entries);
  table->SequenceNumber = 0;
  auto* map = reinterpret_cast<SparingMapEntry*>(table + 1);
  // Each entry starts out free and names one spare packet, in rising order.
  for (ULONG i = 0; i < entries; i++) map[i] = {kSparingEntryFree, first + i * C.Packet};
  // Sparing tables carry tag identifier 0. Even the full 65536 bytes stay within what BlankTag
  // seals with a CRC.
  BlankTag(C, Block, 0, At, size);
  return 0;
}

}  // namespace bmfs
