// Builders of the recognition sequence, the anchor and the descriptors of a volume descriptor
// sequence: primary, logical volume with its partition maps, partition, unallocated space, the
// logical volume information and the terminator.
#include <udf/builders/volume_descriptors.h>

#include <cstdio>
#include <cstring>

namespace udf {

namespace {
constexpr USHORT kInterchangeLevel = 2;
constexpr USHORT kMaximumInterchangeLevel = 3;
constexpr ULONG kCharacterSetList = 1;
constexpr USHORT kPartitionAllocated = 1;
constexpr USHORT kVolumeSequenceNumber = 1;
constexpr UCHAR kStructureVersion = 1;
constexpr UCHAR kPhysicalMapType = 1;
constexpr UCHAR kType2MapType = 2;
constexpr ULONG kMainSequenceOffset = offsetof(AnchorVolumeDescriptorPointer, MainVolumeDescriptorSequence);
}  // namespace

// Record is the position in the recognition sequence: 0 opens it, 1 names the standard, and any
// higher number gives the closing record. The middle one changes at revision 2.00.
const char* RecognitionIdentifier(USHORT Revision, ULONG Record) {
  switch (Record) {
    case 0: return "BEA01";
    case 1: return Revision >= UDF_REVISION_200 ? "NSR03" : "NSR02";
    default: return "TEA01";
  }
}

// Switches at the same revision as RecognitionIdentifier. The two have to agree, since both name
// the standard that the volume follows.
const char* PartitionContentsIdentifier(USHORT Revision) {
  return Revision >= UDF_REVISION_200 ? "+NSR03" : "+NSR02";
}

// Clears and fills the structure alone, not the rest of the block. Identifier must supply as many
// bytes as the field holds, because the copy has a fixed length and leaves out the terminator.
void BuildRecognitionBlock(UCHAR* Block, const char* Identifier) {
  auto* vsd = reinterpret_cast<VolumeStructureDescriptor*>(Block);
  std::memset(vsd, 0, sizeof(*vsd));
  std::memcpy(vsd->StandardIdentifier, Identifier, sizeof(vsd->StandardIdentifier));
  vsd->StructureVersion = kStructureVersion;
}

// Writes directly behind the tag, where volume descriptors keep this number. The bytes are covered
// by the tag's CRC, so the number has to be set before the tag is stamped.
void SetSequenceNumber(UCHAR* Buffer, ULONG SequenceNumber) {
  std::memcpy(Buffer + sizeof(DescriptorTag), &SequenceNumber, sizeof(SequenceNumber));
}

void BuildAnchorPointer(const VolumeStamp& Stamp, UCHAR* Buffer, ULONG Location, const ExtentAd& Main,
                        const ExtentAd& Reserve) {
  auto* avdp = reinterpret_cast<AnchorVolumeDescriptorPointer*>(Buffer);
  // Fails the build if the first extent does not directly follow the 16-byte tag, as the on-disk
  // layout demands.
  static_assert(kMainSequenceOffset == 16);
  avdp->MainVolumeDescriptorSequence = Main;
  avdp->ReserveVolumeDescriptorSequence = Reserve;
  StampDescriptorTag(Stamp, avdp, TAG_ANCHOR_POINTER, Location, sizeof(*avdp));
}

void MakeVolumeSetText(char* Out, ULONG Bytes, LocalTime Time, const char* MakerTag, const WCHAR* Label) {
  // With no room even for a terminator, nothing is written.
  if (!Bytes) return;
  // The time is cut to 32 bits and padded to eight hex digits, so 0x5F3A10 becomes 005F3A10. The
  // output is cut to fit and terminated, which makes the strlen below valid.
  std::snprintf(Out, Bytes, "%08X%s", ULONG(Time), MakerTag ? MakerTag : "");
  ULONG at = ULONG(std::strlen(Out));
  for (ULONG i = 0; Label && Label[i] && at + 2 < Bytes; i++) {
    Out[at++] = char(Label[i] >> 8);
    Out[at++] = char(Label[i] & 0xFF);
  }
  Out[at] = 0;
}

// Fields without an assignment keep the buffer's contents, so it should arrive cleared. The tag
// comes last because it covers the whole structure.
void BuildPrimaryVolumeDescriptor(const VolumeStamp& Stamp, const PrimaryVolumeValues& Values, UCHAR* Buffer,
                                  ULONG Location, ULONG SequenceNumber) {
  auto* pvd = reinterpret_cast<PrimaryVolumeDescriptor*>(Buffer);
  pvd->VolumeDescriptorSequenceNumber = SequenceNumber;
  pvd->PrimaryVolumeDescriptorNumber = 0;
  MakeDstringFromUnicode(pvd->VolumeIdentifier, sizeof(pvd->VolumeIdentifier), Values.Label);
  // Number 1 with a maximum of 1 describes a volume set of a single volume.
  pvd->VolumeSequenceNumber = kVolumeSequenceNumber;
  pvd->MaximumVolumeSequenceNumber = kVolumeSequenceNumber;
  pvd->InterchangeLevel = kInterchangeLevel;
  pvd->MaximumInterchangeLevel = kMaximumInterchangeLevel;
  pvd->CharacterSetList = kCharacterSetList;
  pvd->MaximumCharacterSetList = kCharacterSetList;
  MakeDstringFromText(pvd->VolumeSetIdentifier, sizeof(pvd->VolumeSetIdentifier), Values.VolumeSet);
  OstaCharset(&pvd->DescriptorCharacterSet);
  OstaCharset(&pvd->ExplanatoryCharacterSet);
  StampImplementationId(Stamp, &pvd->ApplicationIdentifier);
  TimestampFromUnixTime(&pvd->RecordingDateAndTime, Values.Recorded, Stamp.ZoneBias);
  StampImplementationId(Stamp, &pvd->ImplementationIdentifier);
  StampDescriptorTag(Stamp, pvd, TAG_PRIMARY_VOLUME, Location, sizeof(*pvd));
}

// Appends a zeroed map with its header filled in and returns it for the caller to complete. The
// order of calls matters, because a partition reference number is the index of a map in this
// table. On failure it returns null and leaves the table unchanged.
UCHAR* AddPartitionMap(PartitionMapTable* Table, UCHAR Type, UCHAR Bytes) {
  // Refuses a map when the table has its full count, when the size could not hold the header
  // written below, or when the bytes would run past the table.
  if (Table->Count >= kMaxPartitionMaps || Bytes < sizeof(PartitionMapHeader) ||
      Table->Length + Bytes > sizeof(Table->Bytes))
    return nullptr;
  UCHAR* map = Table->Bytes + Table->Length;
  std::memset(map, 0, Bytes);
  auto* header = reinterpret_cast<PartitionMapHeader*>(map);
  header->PartitionMapType = Type;
  header->PartitionMapLength = Bytes;
  Table->Length += Bytes;
  Table->Count++;
  return map;
}

// The partition number names a partition descriptor, so it has to equal the Number given to
// BuildPartitionDescriptor. It is not the map's own index.
bool AddPhysicalMap(PartitionMapTable* Table, USHORT PartitionNumber) {
  UCHAR* room = AddPartitionMap(Table, kPhysicalMapType, sizeof(Type1PartitionMap));
  if (!room) return false;
  auto* map = reinterpret_cast<Type1PartitionMap*>(room);
  map->VolumeSequenceNumber = kVolumeSequenceNumber;
  map->PartitionNumber = PartitionNumber;
  return true;
}

// A virtual map is recognised by its identifier, since type 2 is shared by several kinds of map.
// The revision goes into the identifier's suffix. PartitionNumber names the partition that holds
// the virtual partition's blocks.
bool AddVirtualMap(USHORT Revision, PartitionMapTable* Table, USHORT PartitionNumber) {
  UCHAR* room = AddPartitionMap(Table, kType2MapType, sizeof(VirtualPartitionMap));
  if (!room) return false;
  auto* map = reinterpret_cast<VirtualPartitionMap*>(room);
  StampEntityId(Revision, &map->PartitionTypeIdentifier, kVirtualPartitionIdentifier, ENTITY_UDF);
  map->VolumeSequenceNumber = kVolumeSequenceNumber;
  map->PartitionNumber = PartitionNumber;
  return true;
}

// All maps must be in the table before this call, because its length decides the descriptor's
// size. Returns false, with Buffer and Size untouched, when fixed part and maps together exceed
// Capacity.
bool BuildLogicalVolumeDescriptor(const VolumeStamp& Stamp, const LogicalVolumeValues& Values, UCHAR* Buffer,
                                  ULONG Capacity, ULONG Location, ULONG SequenceNumber, ULONG* Size) {
  ULONG size = ULONG(sizeof(LogicalVolumeDescriptor)) + Values.Maps->Length;
  if (size > Capacity) return false;
  auto* lvd = reinterpret_cast<LogicalVolumeDescriptor*>(Buffer);
  lvd->VolumeDescriptorSequenceNumber = SequenceNumber;
  OstaCharset(&lvd->DescriptorCharacterSet);
  MakeDstringFromUnicode(lvd->LogicalVolumeIdentifier, sizeof(lvd->LogicalVolumeIdentifier), Values.Label);
  lvd->LogicalBlockSize = Values.BlockBytes;
  StampEntityId(Stamp.Revision, &lvd->DomainIdentifier, kDomainIdentifier, ENTITY_DOMAIN);
  // The contents use field tells a reader where the file set descriptor is, and with it the way to
  // the root directory.
  lvd->LogicalVolumeContentsUse = Values.FileSet;
  lvd->NumberOfPartitionMaps = Values.Maps->Count;
  StampImplementationId(Stamp, &lvd->ImplementationIdentifier);
  lvd->IntegritySequenceExtent = Values.Integrity;
  lvd->MapTableLength = Values.Maps->Length;
  // The maps follow the fixed part directly. The copy uses the same length as MapTableLength and
  // the stamped size, so a reader walks exactly the bytes that the tag covers.
  std::memcpy(Buffer + sizeof(LogicalVolumeDescriptor), Values.Maps->Bytes, Values.Maps->Length);
  *Size = size;
  StampDescriptorTag(Stamp, lvd, TAG_LOGICAL_VOLUME, Location, size);
  return true;
}

// Start and Length describe the partition's place on the volume, and block numbers inside the
// partition count from Start.
void BuildPartitionDescriptor(const VolumeStamp& Stamp, const PartitionValues& Values, UCHAR* Buffer,
                              ULONG Location, ULONG SequenceNumber) {
  auto* pd = reinterpret_cast<PartitionDescriptor*>(Buffer);
  pd->VolumeDescriptorSequenceNumber = SequenceNumber;
  pd->PartitionFlags = kPartitionAllocated;
  pd->PartitionNumber = Values.Number;
  StampEntityId(Stamp.Revision, &pd->PartitionContents, PartitionContentsIdentifier(Stamp.Revision), ENTITY_UDF);
  auto* header = reinterpret_cast<PartitionHeaderDescriptor*>(pd->PartitionContentsUse);
  // Only the bitmap position is set in the overlaid header. The other space tables keep what the
  // buffer held, and zeros there mean that they are absent.
  header->UnallocatedSpaceBitmap = Values.SpaceBitmap;
  pd->AccessType = Values.AccessType;
  pd->PartitionStartingLocation = Values.Start;
  pd->PartitionLength = Values.Length;
  StampImplementationId(Stamp, &pd->ImplementationIdentifier);
  StampDescriptorTag(Stamp, pd, TAG_PARTITION, Location, sizeof(*pd));
}

void BuildUnallocatedSpaceDescriptor(const VolumeStamp& Stamp, UCHAR* Buffer, ULONG Location,
                                     ULONG SequenceNumber) {
  auto* usd = reinterpret_cast<UnallocatedSpaceDescriptor*>(Buffer);
  usd->VolumeDescriptorSequenceNumber = SequenceNumber;
  // With no extents listed, nothing follows the fixed part and the structure's size is the whole
  // descriptor.
  usd->NumberOfAllocationDescriptors = 0;
  StampDescriptorTag(Stamp, usd, TAG_UNALLOCATED_SPACE, Location, sizeof(*usd));
}

void BuildLvInfoDescriptor(const VolumeStamp& Stamp, const LvInfoValues& Values, UCHAR* Buffer, ULONG Location,
                           ULONG SequenceNumber) {
  auto* iuvd = reinterpret_cast<ImplementationUseVolumeDescriptor*>(Buffer);
  // The information is laid over the implementation use bytes, so the build stops if it would
  // outgrow them.
  static_assert(sizeof(LvInformation) <= sizeof(iuvd->ImplementationUse));
  auto* info = reinterpret_cast<LvInformation*>(iuvd->ImplementationUse);
  SetSequenceNumber(Buffer, SequenceNumber);
  // This identifier marks the descriptor as logical volume information and takes the UDF suffix
  // with the revision. The builder's own identifier goes into the information itself further down.
  StampEntityId(Stamp.Revision, &iuvd->ImplementationIdentifier, kLvInfoIdentifier, ENTITY_UDF);
  OstaCharset(&info->LviCharset);
  MakeDstringFromUnicode(info->LogicalVolumeIdentifier, sizeof(info->LogicalVolumeIdentifier), Values.Label);
  MakeDstringFromText(info->LvInfo1, sizeof(info->LvInfo1), Values.Info1);
  MakeDstringFromText(info->LvInfo2, sizeof(info->LvInfo2), Values.Info2);
  MakeDstringFromText(info->LvInfo3, sizeof(info->LvInfo3), Values.Info3);
  StampImplementationId(Stamp, &info->ImplementationId);
  StampDescriptorTag(Stamp, iuvd, TAG_IMPLEMENTATION_USE_VOLUME, Location, sizeof(*iuvd));
}

// Only the tag is written. The remaining bytes are covered as the caller left them, so they should
// be zero beforehand.
void BuildTerminatingDescriptor(const VolumeStamp& Stamp, UCHAR* Buffer, ULONG Location) {
  StampDescriptorTag(Stamp, Buffer, TAG_TERMINATING, Location, sizeof(TerminatingDescriptor));
}

}  // namespace udf
