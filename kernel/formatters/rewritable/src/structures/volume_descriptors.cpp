// This formatter's volume descriptor sequence: the anchor, the primary, logical volume,
// partition, unallocated space and logical volume information descriptors filled with the
// volume's values by the UDF layer's builders, the partition map (sparable, or physical when
// the drive spares itself) and the fast-format descriptor only this formatter writes.
#include <udf/builders/volume_descriptors.h>

#include <cstring>

#include "structures/structure_builders.h"

namespace udfm {

using namespace udf;

namespace {
// Lower limits for a spare packet, in blocks; NewSparingPacketBlocks goes above them when the
// drive's own packet is larger.
constexpr USHORT kSparingPacketCd = 32;
constexpr USHORT kSparingPacketDvd = 16;
constexpr UCHAR kSparableMapType = 2;
// The fast-format descriptor: its identifier's suffix is overwritten with the format state.
constexpr UCHAR kFastFormatRecordKind = 5;
constexpr UCHAR kFastFormatOpen = 0xC0;
// Byte offsets from the start of the descriptor: 16 bytes of tag, 4 of sequence number, 1 of
// identifier flags and 23 of identifier text put the suffix at 44. The address takes bytes 47 to
// 50, still inside the eight-byte suffix.
constexpr ULONG kFastFormatKindOffset = 44;
constexpr ULONG kFastFormatStateOffset = 46;
constexpr ULONG kFastFormatAddressOffset = 47;

bool OnDvd(UdfVolume& Volume) { return (Volume.Status1(nullptr) & S1_OPTICAL_DVD) != 0; }

ExtentAd ExtentAdOf(const Extent& E) { return ExtentAd{E.Length(), E.Block}; }

// The one partition map of the volume: physical when the drive remaps defects itself, else
// sparable with the volume's sparing tables.
bool AddOwnPartitionMap(UdfVolume& Volume, PartitionMapTable* Maps) {
  if (DriveSpares(Volume)) return AddPhysicalMap(Maps, 0);
  // Null means the table has no room for another map; BuildLogicalVolume then fails as a whole.
  UCHAR* room = AddPartitionMap(Maps, kSparableMapType, kSparablePartitionMapBytes);
  if (!room) return false;
  auto* map = reinterpret_cast<SparablePartitionMap*>(room);
  BuildEntityId(Volume, &map->PartitionTypeIdentifier, kSparablePartitionIdentifier, ENTITY_UDF);
  map->VolumeSequenceNumber = 1;
  map->PartitionNumber = 0;
  map->PacketLength = SparingPacketBlocks(Volume);
  ULONG tables = 0, largest = 0;
  // Tables past kMaxSparingTables are left out, as the map has no slot for their locations. It
  // holds a single size for all tables, so the largest counts: tables of 2048 and 4096 bytes are
  // recorded as two tables of 4096.
  for (ExtentNode* n = Volume.SparingTables.Head; n && tables < kMaxSparingTables; n = n->Next) {
    map->LocationsOfSparingTables[tables++] = n->Value.Block;
    if (n->Value.Length() > largest) largest = n->Value.Length();
  }
  map->NumberOfSparingTables = UCHAR(tables);
  map->SizeOfEachSparingTable = largest;
  return true;
}
}  // namespace

// A stored size wins over the computed one; zero means none is stored.
USHORT SparingPacketBlocks(UdfVolume& Volume) {
  // The map names the unit its sparing table and spare area were laid out in.
  return Volume.SparingPacketBlocks ? Volume.SparingPacketBlocks : NewSparingPacketBlocks(Volume);
}

// From revision 2.00 a DVD starts at 16 blocks, everything else at 32, and only a larger drive
// packet changes that: packets of 64 blocks give 64, while packets of 16 leave 32 as it is. A size
// above 0xFFFF is ignored because it would not fit the result.
USHORT NewSparingPacketBlocks(UdfVolume& Volume) {
  USHORT blocks = Volume.Revision >= UDF_REVISION_200 && OnDvd(Volume) ? kSparingPacketDvd : kSparingPacketCd;
  // A packet is spared whole: a spare smaller than the drive's packet would overlap the next.
  if (Volume.PacketSize > blocks && Volume.PacketSize <= 0xFFFF) blocks = USHORT(Volume.PacketSize);
  return blocks;
}

// An anchor carries no entity identifier, so the stamp needs no settled revision. Both sequence
// extents must be set before, since readers find the sequences through them.
void BuildAnchor(UdfVolume& Volume, UCHAR* Buffer, ULONG Location) {
  BuildAnchorPointer(StampOf(Volume), Buffer, Location, ExtentAdOf(Volume.MainSequence),
                     ExtentAdOf(Volume.ReserveSequence));
}

void BuildPrimaryVolume(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  VolumeStamp stamp = SettledStamp(Volume);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  // The creation time goes into the volume set text, the modification time into the descriptor
  // itself.
  LocalTime creation, modification;
  RootTimes(Volume, &creation, &modification);
  char setText[kVolumeSetTextBytes];
  MakeVolumeSetText(setText, sizeof(setText), creation, kMakerTag, label);
  BuildPrimaryVolumeDescriptor(stamp, PrimaryVolumeValues{label, setText, modification}, Buffer, Location,
                               SequenceNumber);
}

bool BuildLogicalVolume(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber, ULONG* Size) {
  // Settling can set Volume.Revision, which the partition map's identifier suffix and packet
  // length depend on, so it must come before AddOwnPartitionMap.
  VolumeStamp stamp = SettledStamp(Volume);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  PartitionMapTable maps{};
  // A failure here leaves Buffer untouched.
  if (!AddOwnPartitionMap(Volume, &maps)) return false;
  LogicalVolumeValues values{label, Volume.BlockBytes, ExtentToLongAd(Volume.FileSetExtent),
                             ExtentAdOf(Volume.IntegrityExtent), &maps};
  return BuildLogicalVolumeDescriptor(stamp, values, Buffer, Volume.BlockBytes, Location, SequenceNumber, Size);
}

void BuildPartition(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  VolumeStamp stamp = SettledStamp(Volume);
  PartitionValues values{};
  // Without a bitmap extent the field stays as the empty values set it.
  if (Volume.SpaceBitmapExtent.Length()) values.SpaceBitmap = ExtentToShortAd(Volume.SpaceBitmapExtent);
  ULONGLONG status1 = Volume.Status1(nullptr);
  // Mount Rainier counts as overwritable only when the drive also maps defects in hardware; either
  // flag alone leaves the partition rewritable.
  bool overwritable = (status1 & (S1_OPTICAL_PLUSR | S1_OPTICAL_RAM | S1_OPTICAL_BD | S1_OPTICAL_HD_DVD)) ||
                      ((status1 & S1_MOUNT_RAINER_DEVICE) && (status1 & S1_HARDWARE_DEFECT_MAPPING));
  values.AccessType = overwritable ? PARTITION_ACCESS_OVERWRITABLE : PARTITION_ACCESS_REWRITABLE;
  if (PartitionSpace* zero = Volume.Partition0()) {
    values.Start = zero->Start;
    values.Length = zero->Length;
  }
  BuildPartitionDescriptor(stamp, values, Buffer, Location, SequenceNumber);
}

void BuildUnallocatedSpace(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  BuildUnallocatedSpaceDescriptor(StampOf(Volume), Buffer, Location, SequenceNumber);
}

void BuildLvInfo(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  VolumeStamp stamp = SettledStamp(Volume);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  BuildLvInfoDescriptor(stamp, LvInfoValues{label, kLvInfoProduct, kLvInfoVersion, kLvInfoContact}, Buffer,
                        Location, SequenceNumber);
}

// The order matters: the suffix bytes go in after BuildEntityId, which fills the whole identifier,
// and the tag comes last because its checksum covers the finished contents.
void BuildFastFormat(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  auto* iuvd = reinterpret_cast<ImplementationUseVolumeDescriptor*>(Buffer);
  SetSequenceNumber(Buffer, SequenceNumber);
  BuildEntityId(Volume, &iuvd->ImplementationIdentifier, kFastFormatIdentifier, ENTITY_IMPLEMENTATION);
  static_assert(offsetof(ImplementationUseVolumeDescriptor, ImplementationIdentifier) +
                    offsetof(EntityId, IdentifierSuffix) == kFastFormatKindOffset);
  Buffer[kFastFormatKindOffset] = kFastFormatRecordKind;
  Buffer[kFastFormatKindOffset + 1] = 0;
  // Zero marks a completely formatted medium; otherwise the address below tells how far formatting
  // got.
  Buffer[kFastFormatStateOffset] = Volume.FullyFormatted() ? 0 : kFastFormatOpen;
  ULONG formattedUpTo = Volume.FormattedUpToAddress;
  // Offset 47 is not aligned for a ULONG, so the value is copied bytewise.
  std::memcpy(Buffer + kFastFormatAddressOffset, &formattedUpTo, sizeof(formattedUpTo));
  BuildDescriptorTag(Volume, iuvd, TAG_IMPLEMENTATION_USE_VOLUME, Location, sizeof(*iuvd));
}

void BuildTerminating(UdfVolume& Volume, UCHAR* Buffer, ULONG Location) {
  BuildTerminatingDescriptor(StampOf(Volume), Buffer, Location);
}

}  // namespace udfm
