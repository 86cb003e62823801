// Builders of the recognition sequence, the anchor and the descriptors of a volume descriptor
// sequence: primary, logical volume with its partition map, partition, unallocated space, the
// two implementation-use descriptors and the terminator.
#include <cstdio>
#include <cstring>

#include "structures/structure_builders.h"

namespace udfm {

using namespace udf;

namespace {
constexpr USHORT kInterchangeLevel = 2;
constexpr USHORT kMaximumInterchangeLevel = 3;
constexpr ULONG kCharacterSetList = 1;
constexpr USHORT kPartitionAllocated = 1;
constexpr UCHAR kStructureVersion = 1;
constexpr ULONG kMainSequenceOffset = offsetof(AnchorVolumeDescriptorPointer, MainVolumeDescriptorSequence);
constexpr USHORT kSparingPacketCd = 32;
constexpr USHORT kSparingPacketDvd = 16;
// The fast-format descriptor: its identifier's suffix is overwritten with the format state.
constexpr UCHAR kFastFormatRecordKind = 5;
constexpr UCHAR kFastFormatOpen = 0xC0;
constexpr ULONG kFastFormatKindOffset = 44;
constexpr ULONG kFastFormatStateOffset = 46;
constexpr ULONG kFastFormatAddressOffset = 47;
constexpr ULONG kHexDigits = 8;

bool OnDvd(UdfVolume& Volume) { return (Volume.Status1(nullptr) & S1_OPTICAL_DVD) != 0; }

// The volume set identifier's text: the root's creation time in hexadecimal, the maker tag and
// the label's characters as big-endian bytes, ended by the first zero byte.
void VolumeSetText(UdfVolume& Volume, char* Out, ULONG Bytes) {
  LocalTime creation, modification;
  RootTimes(Volume, &creation, &modification);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  std::snprintf(Out, Bytes, "%08X%s", ULONG(creation), kMakerTag);
  ULONG at = ULONG(std::strlen(Out));
  for (ULONG i = 0; label[i] && at + 2 < Bytes; i++) {
    Out[at++] = char(label[i] >> 8);
    Out[at++] = char(label[i] & 0xFF);
  }
  Out[at] = 0;
}

void Sequenced(UCHAR* Buffer, ULONG SequenceNumber) {
  // Every volume descriptor of a sequence carries its number right after the tag.
  std::memcpy(Buffer + sizeof(DescriptorTag), &SequenceNumber, sizeof(SequenceNumber));
}
}  // namespace

USHORT SparingPacketBlocks(UdfVolume& Volume) {
  // The map names the unit its sparing table and spare area were laid out in.
  return Volume.SparingPacketBlocks ? Volume.SparingPacketBlocks : NewSparingPacketBlocks(Volume);
}

USHORT NewSparingPacketBlocks(UdfVolume& Volume) {
  USHORT blocks = Volume.Revision >= UDF_REVISION_200 && OnDvd(Volume) ? kSparingPacketDvd : kSparingPacketCd;
  // A packet is spared whole: a spare smaller than the drive's packet would overlap the next.
  if (Volume.PacketSize > blocks && Volume.PacketSize <= 0xFFFF) blocks = USHORT(Volume.PacketSize);
  return blocks;
}

void BuildRecognitionBlock(UCHAR* Block, const char* Identifier) {
  auto* vsd = reinterpret_cast<VolumeStructureDescriptor*>(Block);
  std::memset(vsd, 0, sizeof(*vsd));
  std::memcpy(vsd->StandardIdentifier, Identifier, sizeof(vsd->StandardIdentifier));
  vsd->StructureVersion = kStructureVersion;
}

void BuildAnchor(UdfVolume& Volume, UCHAR* Buffer, ULONG Location) {
  auto* avdp = reinterpret_cast<AnchorVolumeDescriptorPointer*>(Buffer);
  static_assert(kMainSequenceOffset == 16);
  avdp->MainVolumeDescriptorSequence = ExtentAd{Volume.MainSequence.Length(), Volume.MainSequence.Block};
  avdp->ReserveVolumeDescriptorSequence = ExtentAd{Volume.ReserveSequence.Length(), Volume.ReserveSequence.Block};
  BuildDescriptorTag(Volume, avdp, TAG_ANCHOR_POINTER, Location, sizeof(*avdp));
}

void BuildPrimaryVolume(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  auto* pvd = reinterpret_cast<PrimaryVolumeDescriptor*>(Buffer);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  LocalTime creation, modification;
  RootTimes(Volume, &creation, &modification);
  pvd->VolumeDescriptorSequenceNumber = SequenceNumber;
  pvd->PrimaryVolumeDescriptorNumber = 0;
  MakeDstringFromUnicode(pvd->VolumeIdentifier, sizeof(pvd->VolumeIdentifier), label);
  pvd->VolumeSequenceNumber = 1;
  pvd->MaximumVolumeSequenceNumber = 1;
  pvd->InterchangeLevel = kInterchangeLevel;
  pvd->MaximumInterchangeLevel = kMaximumInterchangeLevel;
  pvd->CharacterSetList = kCharacterSetList;
  pvd->MaximumCharacterSetList = kCharacterSetList;
  char setText[kHexDigits + 8 + 2 * kMaxLongName + 1];
  VolumeSetText(Volume, setText, sizeof(setText));
  MakeDstringFromText(pvd->VolumeSetIdentifier, sizeof(pvd->VolumeSetIdentifier), setText);
  OstaCharset(&pvd->DescriptorCharacterSet);
  OstaCharset(&pvd->ExplanatoryCharacterSet);
  BuildEntityId(Volume, &pvd->ApplicationIdentifier, kOwnImplementation, ENTITY_IMPLEMENTATION);
  TimestampFromUnixTime(&pvd->RecordingDateAndTime, modification, Volume.ZoneBias);
  BuildEntityId(Volume, &pvd->ImplementationIdentifier, kOwnImplementation, ENTITY_IMPLEMENTATION);
  BuildDescriptorTag(Volume, pvd, TAG_PRIMARY_VOLUME, Location, sizeof(*pvd));
}

void BuildLogicalVolume(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber, ULONG* Size) {
  auto* lvd = reinterpret_cast<LogicalVolumeDescriptor*>(Buffer);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  lvd->VolumeDescriptorSequenceNumber = SequenceNumber;
  OstaCharset(&lvd->DescriptorCharacterSet);
  MakeDstringFromUnicode(lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier), label);
  lvd->LogicalBlockSize = Volume.BlockBytes;
  BuildEntityId(Volume, &lvd->DomainIdentifier, kDomainIdentifier, ENTITY_DOMAIN);
  lvd->LogicalVolumeContentsUse = ExtentToLongAd(Volume.FileSetExtent);
  lvd->NumberOfPartitionMaps = 1;
  BuildEntityId(Volume, &lvd->ImplementationIdentifier, kOwnImplementation, ENTITY_IMPLEMENTATION);
  lvd->IntegritySequenceExtent = ExtentAd{Volume.IntegrityExtent.Length(), Volume.IntegrityExtent.Block};
  UCHAR* maps = Buffer + sizeof(LogicalVolumeDescriptor);
  if (DriveSpares(Volume)) {
    auto* map = reinterpret_cast<Type1PartitionMap*>(maps);
    map->PartitionMapType = 1;
    map->PartitionMapLength = kType1PartitionMapBytes;
    map->VolumeSequenceNumber = 1;
    map->PartitionNumber = 0;
    lvd->MapTableLength = kType1PartitionMapBytes;
  } else {
    auto* map = reinterpret_cast<SparablePartitionMap*>(maps);
    map->PartitionMapType = 2;
    map->PartitionMapLength = kSparablePartitionMapBytes;
    BuildEntityId(Volume, &map->PartitionTypeIdentifier, kSparablePartitionIdentifier, ENTITY_UDF);
    map->VolumeSequenceNumber = 1;
    map->PartitionNumber = 0;
    map->PacketLength = SparingPacketBlocks(Volume);
    ULONG tables = 0, largest = 0;
    for (ExtentNode* n = Volume.SparingTables.Head; n && tables < kMaxSparingTables; n = n->Next) {
      map->LocationsOfSparingTables[tables++] = n->Value.Block;
      if (n->Value.Length() > largest) largest = n->Value.Length();
    }
    map->NumberOfSparingTables = UCHAR(tables);
    map->SizeOfEachSparingTable = largest;
    lvd->MapTableLength = kSparablePartitionMapBytes;
  }
  *Size = ULONG(sizeof(LogicalVolumeDescriptor)) + lvd->MapTableLength;
  BuildDescriptorTag(Volume, lvd, TAG_LOGICAL_VOLUME, Location, *Size);
}

void BuildPartition(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  auto* pd = reinterpret_cast<PartitionDescriptor*>(Buffer);
  pd->VolumeDescriptorSequenceNumber = SequenceNumber;
  pd->PartitionFlags = kPartitionAllocated;
  pd->PartitionNumber = 0;
  BuildEntityId(Volume, &pd->PartitionContents, Volume.Revision >= UDF_REVISION_200 ? "+NSR03" : "+NSR02",
                ENTITY_UDF);
  auto* header = reinterpret_cast<PartitionHeaderDescriptor*>(pd->PartitionContentsUse);
  if (Volume.SpaceBitmapExtent.Length()) header->UnallocatedSpaceBitmap = ExtentToShortAd(Volume.SpaceBitmapExtent);
  ULONGLONG status1 = Volume.Status1(nullptr);
  bool overwritable = (status1 & (S1_OPTICAL_PLUSR | S1_OPTICAL_RAM | S1_OPTICAL_BD | S1_OPTICAL_HD_DVD)) ||
                      ((status1 & S1_MOUNT_RAINER_DEVICE) && (status1 & S1_HARDWARE_DEFECT_MAPPING));
  pd->AccessType = overwritable ? PARTITION_ACCESS_OVERWRITABLE : PARTITION_ACCESS_REWRITABLE;
  if (PartitionSpace* zero = Volume.Partition0()) {
    pd->PartitionStartingLocation = zero->Start;
    pd->PartitionLength = zero->Length;
  }
  BuildEntityId(Volume, &pd->ImplementationIdentifier, kOwnImplementation, ENTITY_IMPLEMENTATION);
  BuildDescriptorTag(Volume, pd, TAG_PARTITION, Location, sizeof(*pd));
}

void BuildUnallocatedSpace(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  auto* usd = reinterpret_cast<UnallocatedSpaceDescriptor*>(Buffer);
  usd->VolumeDescriptorSequenceNumber = SequenceNumber;
  usd->NumberOfAllocationDescriptors = 0;
  BuildDescriptorTag(Volume, usd, TAG_UNALLOCATED_SPACE, Location, sizeof(*usd));
}

void BuildLvInfo(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  auto* iuvd = reinterpret_cast<ImplementationUseVolumeDescriptor*>(Buffer);
  static_assert(sizeof(LvInformation) <= sizeof(iuvd->ImplementationUse));
  auto* info = reinterpret_cast<LvInformation*>(iuvd->ImplementationUse);
  WCHAR label[kMaxLongName + 1];
  VolumeLabel(Volume, label, kMaxLongName + 1);
  Sequenced(Buffer, SequenceNumber);
  BuildEntityId(Volume, &iuvd->ImplementationIdentifier, kLvInfoIdentifier, ENTITY_UDF);
  OstaCharset(&info->LviCharset);
  MakeDstringFromUnicode(info->LogicalVolumeIdentifier, sizeof(info->LogicalVolumeIdentifier), label);
  MakeDstringFromText(info->LvInfo1, sizeof(info->LvInfo1), kLvInfoProduct);
  MakeDstringFromText(info->LvInfo2, sizeof(info->LvInfo2), kLvInfoVersion);
  MakeDstringFromText(info->LvInfo3, sizeof(info->LvInfo3), kLvInfoContact);
  BuildEntityId(Volume, &info->ImplementationId, kOwnImplementation, ENTITY_IMPLEMENTATION);
  BuildDescriptorTag(Volume, iuvd, TAG_IMPLEMENTATION_USE_VOLUME, Location, sizeof(*iuvd));
}

void BuildFastFormat(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber) {
  auto* iuvd = reinterpret_cast<ImplementationUseVolumeDescriptor*>(Buffer);
  Sequenced(Buffer, SequenceNumber);
  BuildEntityId(Volume, &iuvd->ImplementationIdentifier, kFastFormatIdentifier, ENTITY_IMPLEMENTATION);
  static_assert(offsetof(ImplementationUseVolumeDescriptor, ImplementationIdentifier) +
                    offsetof(EntityId, IdentifierSuffix) == kFastFormatKindOffset);
  Buffer[kFastFormatKindOffset] = kFastFormatRecordKind;
  Buffer[kFastFormatKindOffset + 1] = 0;
  Buffer[kFastFormatStateOffset] = Volume.FullyFormatted() ? 0 : kFastFormatOpen;
  ULONG formattedUpTo = Volume.FormattedUpToAddress;
  std::memcpy(Buffer + kFastFormatAddressOffset, &formattedUpTo, sizeof(formattedUpTo));
  BuildDescriptorTag(Volume, iuvd, TAG_IMPLEMENTATION_USE_VOLUME, Location, sizeof(*iuvd));
}

void BuildTerminating(UdfVolume& Volume, UCHAR* Buffer, ULONG Location) {
  BuildDescriptorTag(Volume, Buffer, TAG_TERMINATING, Location, sizeof(TerminatingDescriptor));
}

}  // namespace udfm
