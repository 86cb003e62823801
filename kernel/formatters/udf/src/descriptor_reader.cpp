// Reading descriptors from disc. Lengths are added in 64 bits so that no sum of on-disc values
// can wrap past a check.
#include <udf/descriptor_reader.h>

#include <cstring>

namespace udf {

namespace {

// Sizes are kept by identifier so that DescriptorFixedSize can tell how many bytes must be present
// before a record is cast to its type.
struct FixedSize {
  USHORT Id;
  ULONG Size;
};
// The fixed part of each record; variable parts are checked by their readers.
constexpr FixedSize kFixedSizes[] = {
    {TAG_PRIMARY_VOLUME, sizeof(PrimaryVolumeDescriptor)},
    {TAG_ANCHOR_POINTER, sizeof(AnchorVolumeDescriptorPointer)},
    {TAG_VOLUME_POINTER, sizeof(VolumeDescriptorPointer)},
    {TAG_IMPLEMENTATION_USE_VOLUME, sizeof(ImplementationUseVolumeDescriptor)},
    {TAG_PARTITION, sizeof(PartitionDescriptor)},
    {TAG_LOGICAL_VOLUME, sizeof(LogicalVolumeDescriptor)},
    {TAG_UNALLOCATED_SPACE, sizeof(UnallocatedSpaceDescriptor)},
    {TAG_TERMINATING, sizeof(DescriptorTag)},
    {TAG_LOGICAL_VOLUME_INTEGRITY, sizeof(LogicalVolumeIntegrityDescriptor)},
    {TAG_FILE_SET, sizeof(FileSetDescriptor)},
    {TAG_FILE_IDENTIFIER, sizeof(FileIdentifierDescriptor)},
    {TAG_ALLOCATION_EXTENT, sizeof(AllocationExtentDescriptor)},
    {TAG_INDIRECT_ENTRY, sizeof(DescriptorTag) + sizeof(IcbTag) + sizeof(LongAd)},
    {TAG_TERMINAL_ENTRY, sizeof(TerminalEntry)},
    {TAG_FILE_ENTRY, sizeof(FileEntry)},
    {TAG_EXTENDED_ATTRIBUTE_HEADER, sizeof(ExtendedAttributeHeaderDescriptor)},
    {TAG_UNALLOCATED_SPACE_ENTRY, sizeof(DescriptorTag) + sizeof(IcbTag) + sizeof(ULONG)},
    {TAG_SPACE_BITMAP, sizeof(SpaceBitmapDescriptor)},
    {TAG_PARTITION_INTEGRITY_ENTRY, sizeof(DescriptorTag) + sizeof(IcbTag)},
    {TAG_EXTENDED_FILE_ENTRY, sizeof(ExtendedFileEntry)},
};

// The sparing table's tag carries identifier 0 (OSTA 2.2.12).
constexpr USHORT kSparingTableTag = 0;

bool Fits(ULONGLONG Needed, ULONG Length) { return Needed <= Length; }

// Nothing is checked here: the caller must already know that a whole T lies at Bytes. The result
// points into the caller's buffer, as do the pointers kept in the views, so the buffer must
// outlive them.
template <typename T>
const T* As(const UCHAR* Bytes) {
  return reinterpret_cast<const T*>(Bytes);
}

}  // namespace

// An identifier that is neither in the table nor the sparing table's gives 0, which fits any
// length. CheckDescriptor and TagIsSound therefore let unknown kinds through their size test, and
// only a comparison of the identifier turns them away.
ULONG DescriptorFixedSize(USHORT Id) {
  for (const FixedSize& f : kFixedSizes)
    if (f.Id == Id) return f.Size;
  return Id == kSparingTableTag ? sizeof(SparingTable) : 0;
}

// The order matters: the length is tested before the tag is read, the checksum before the other
// fields are used, and the CRC length before UdfCrc16 reads that many bytes. The first test to
// fail decides the status, so a damaged tag reports a bad checksum and not a wrong kind.
DescriptorStatus CheckDescriptor(const void* Bytes, ULONG Length, ULONG Location, USHORT ExpectedId) {
  if (!Bytes || Length < sizeof(DescriptorTag)) return DESCRIPTOR_TOO_SHORT;
  const DescriptorTag* tag = static_cast<const DescriptorTag*>(Bytes);
  if (DescriptorChecksum(tag) != tag->TagChecksum) return DESCRIPTOR_BAD_CHECKSUM;
  if (ExpectedId != kAnyTag && tag->TagIdentifier != ExpectedId) return DESCRIPTOR_WRONG_KIND;
  if (Location != kAnyLocation && tag->TagLocation != Location) return DESCRIPTOR_BAD_LOCATION;
  // With a 16-byte tag in a 512-byte buffer the CRC may cover at most 496 bytes; a longer claim
  // counts as a bad CRC and nothing past the end is read.
  if (!Fits(ULONGLONG(sizeof(DescriptorTag)) + tag->DescriptorCrcLength, Length)) return DESCRIPTOR_BAD_CRC;
  if (UdfCrc16(tag + 1, tag->DescriptorCrcLength) != tag->DescriptorCrc) return DESCRIPTOR_BAD_CRC;
  // A matching CRC does not prove that the whole record is there, since it may cover less. This
  // test is what lets the readers cast to the full fixed part after DESCRIPTOR_OK.
  if (!Fits(DescriptorFixedSize(tag->TagIdentifier), Length)) return DESCRIPTOR_TOO_SHORT;
  return DESCRIPTOR_OK;
}

// Everything after the tag must be final before the call, because the CRC is taken over it. Length
// includes the tag and must not be below its size, as the subtraction is unsigned.
void SealDescriptor(void* Bytes, ULONG Length, USHORT Id, USHORT Version, USHORT Serial, ULONG Location) {
  DescriptorTag* tag = static_cast<DescriptorTag*>(Bytes);
  tag->TagIdentifier = Id;
  tag->DescriptorVersion = Version;
  tag->Reserved = 0;
  tag->TagSerialNumber = Serial;
  tag->TagLocation = Location;
  ULONG crcLength = Length - ULONG(sizeof(DescriptorTag));
  tag->DescriptorCrcLength = USHORT(crcLength);
  tag->DescriptorCrc = UdfCrc16(tag + 1, crcLength);
  // Set last because the checksum adds up the other bytes of the tag, the CRC and its length among
  // them.
  tag->TagChecksum = DescriptorChecksum(tag);
}

bool EntityIdIs(const EntityId& Id, const char* Text) {
  ULONG n = ULONG(std::strlen(Text));
  if (n > sizeof(Id.Identifier)) return false;
  if (std::memcmp(Id.Identifier, Text, n) != 0) return false;
  // The rest of the field must be zeros, or a longer identifier would match by its prefix: with
  // Text "AB", a field holding "ABC" is refused.
  return IsFilledWith(Id.Identifier + n, ULONG(sizeof(Id.Identifier)) - n, 0);
}

// The descriptor itself is not verified here, so CheckDescriptor has to come first. Maps needs
// room for kMaxPartitionMaps views. On failure *Count holds the number of maps accepted before the
// bad one.
DescriptorStatus ReadPartitionMaps(const LogicalVolumeDescriptor* Lvd, ULONG Length, PartitionMapView* Maps,
                                   ULONG* Count) {
  *Count = 0;
  if (Length < sizeof(LogicalVolumeDescriptor)) return DESCRIPTOR_TOO_SHORT;
  if (!Fits(ULONGLONG(sizeof(LogicalVolumeDescriptor)) + Lvd->MapTableLength, Length)) return DESCRIPTOR_BAD_LENGTH;
  if (Lvd->NumberOfPartitionMaps > kMaxPartitionMaps) return DESCRIPTOR_BAD_LENGTH;
  const UCHAR* table = reinterpret_cast<const UCHAR*>(Lvd + 1);
  ULONG at = 0;
  for (ULONG i = 0; i < Lvd->NumberOfPartitionMaps; i++) {
    if (!Fits(ULONGLONG(at) + sizeof(PartitionMapHeader), Lvd->MapTableLength)) return DESCRIPTOR_BAD_LENGTH;
    const PartitionMapHeader* header = As<PartitionMapHeader>(table + at);
    ULONG mapLength = header->PartitionMapLength;
    if (!Fits(ULONGLONG(at) + mapLength, Lvd->MapTableLength)) return DESCRIPTOR_BAD_LENGTH;
    PartitionMapView& view = Maps[i];
    view.Map = table + at;
    if (header->PartitionMapType == 1 && mapLength == sizeof(Type1PartitionMap)) {
      view.Kind = MAP_PHYSICAL;
      view.PartitionNumber = As<Type1PartitionMap>(view.Map)->PartitionNumber;
    } else if (header->PartitionMapType == 2 && mapLength == sizeof(Type2PartitionMap)) {
      const Type2PartitionMap* map = As<Type2PartitionMap>(view.Map);
      // Read through the sparable layout whatever the identifier says, so a map of unknown kind
      // carries a number too.
      view.PartitionNumber = As<SparablePartitionMap>(view.Map)->PartitionNumber;
      if (EntityIdIs(map->PartitionTypeIdentifier, kSparablePartitionIdentifier)) {
        const SparablePartitionMap* sparable = As<SparablePartitionMap>(view.Map);
        if (sparable->NumberOfSparingTables < 1 || sparable->NumberOfSparingTables > kMaxSparingTables)
          return DESCRIPTOR_BAD_LENGTH;
        view.Kind = MAP_SPARABLE;
      } else if (EntityIdIs(map->PartitionTypeIdentifier, kVirtualPartitionIdentifier)) {
        view.Kind = MAP_VIRTUAL;
      } else if (EntityIdIs(map->PartitionTypeIdentifier, kMetadataPartitionIdentifier)) {
        view.Kind = MAP_METADATA;
      } else {
        // Not an error: the map keeps its place in Maps, and the maps after it keep their indexes.
        view.Kind = MAP_UNKNOWN;
      }
    } else {
      return DESCRIPTOR_BAD_LENGTH;  // a map of a length its type does not have
    }
    // Only the two exact struct sizes get this far, so a map length of 0 cannot hold the loop in
    // place.
    at += mapLength;
    (*Count)++;
  }
  return DESCRIPTOR_OK;
}

DescriptorStatus ReadFileIdentifier(const UCHAR* Bytes, ULONG Length, ULONG Location, FileIdentifierView* Out) {
  DescriptorStatus status = CheckDescriptor(Bytes, Length, Location, TAG_FILE_IDENTIFIER);
  if (status != DESCRIPTOR_OK) return status;
  const FileIdentifierDescriptor* fid = As<FileIdentifierDescriptor>(Bytes);
  ULONGLONG nameAt = ULONGLONG(sizeof(FileIdentifierDescriptor)) + fid->LengthOfImplementationUse;
  ULONGLONG end = nameAt + fid->LengthOfFileIdentifier;
  // The padding to a multiple of four has to fit as well: an end of 41 gives 44, an end of 44
  // stays 44. TotalLength is thus the distance to the next record.
  ULONGLONG total = (end + 3) & ~ULONGLONG(3);
  if (!Fits(total, Length)) return DESCRIPTOR_BAD_LENGTH;
  Out->Fid = fid;
  Out->NameLength = fid->LengthOfFileIdentifier;
  // An entry without a name gives a null Name and length 0, and FileIdentifierName passes both on
  // as they are.
  Out->Name = Out->NameLength ? Bytes + nameAt : nullptr;
  Out->TotalLength = ULONG(total);
  return DESCRIPTOR_OK;
}

bool FileIdentifierName(const FileIdentifierView& View, WCHAR* Out, ULONG OutCharacters) {
  return DecodeCompressedName(View.Name, View.NameLength, Out, OutCharacters);
}

// Both kinds of file entry are taken, so the identifier is sorted out here and not by
// CheckDescriptor. Out is written before the variable lengths are tested; its contents count only
// with DESCRIPTOR_OK.
DescriptorStatus ReadFileEntry(const UCHAR* Bytes, ULONG Length, ULONG Location, FileEntryView* Out) {
  DescriptorStatus status = CheckDescriptor(Bytes, Length, Location, kAnyTag);
  if (status != DESCRIPTOR_OK) return status;
  const DescriptorTag* tag = As<DescriptorTag>(Bytes);
  ULONG header, eaLength, adLength;
  if (tag->TagIdentifier == TAG_FILE_ENTRY) {
    const FileEntry* fe = As<FileEntry>(Bytes);
    header = sizeof(FileEntry);
    *Out = FileEntryView{&fe->Icb, false, fe->InformationLength, fe->UniqueId, &fe->ModificationTime,
                         nullptr, nullptr, nullptr, 0, nullptr, 0};
    eaLength = fe->LengthOfExtendedAttributes;
    adLength = fe->LengthOfAllocationDescriptors;
  } else if (tag->TagIdentifier == TAG_EXTENDED_FILE_ENTRY) {
    const ExtendedFileEntry* efe = As<ExtendedFileEntry>(Bytes);
    header = sizeof(ExtendedFileEntry);
    *Out = FileEntryView{&efe->Icb, true, efe->InformationLength, efe->UniqueId, &efe->ModificationTime,
                         &efe->CreationTime, &efe->StreamDirectoryIcb, nullptr, 0, nullptr, 0};
    eaLength = efe->LengthOfExtendedAttributes;
    adLength = efe->LengthOfAllocationDescriptors;
  } else {
    return DESCRIPTOR_WRONG_KIND;
  }
  if (!Fits(ULONGLONG(header) + eaLength + adLength, Length)) return DESCRIPTOR_BAD_LENGTH;
  Out->ExtendedAttributes = eaLength ? Bytes + header : nullptr;
  Out->ExtendedAttributesLength = eaLength;
  // Not null even when empty, unlike ExtendedAttributes: with length 0 it points just past the
  // attributes.
  Out->AllocationDescriptors = Bytes + header + eaLength;
  Out->AllocationDescriptorsLength = adLength;
  return DESCRIPTOR_OK;
}

DescriptorStatus ReadAllocationExtent(const UCHAR* Bytes, ULONG Length, ULONG Location, AllocationExtentView* Out) {
  DescriptorStatus status = CheckDescriptor(Bytes, Length, Location, TAG_ALLOCATION_EXTENT);
  if (status != DESCRIPTOR_OK) return status;
  const AllocationExtentDescriptor* aed = As<AllocationExtentDescriptor>(Bytes);
  if (!Fits(ULONGLONG(sizeof(*aed)) + aed->LengthOfAllocationDescriptors, Length)) return DESCRIPTOR_BAD_LENGTH;
  Out->AllocationDescriptors = Bytes + sizeof(*aed);
  Out->Length = aed->LengthOfAllocationDescriptors;
  return DESCRIPTOR_OK;
}

// The copy asks no alignment of Table. Index is not checked and must be below the
// NumberOfPartitions that ReadIntegrity accepted.
ULONG IntegrityWord(const UCHAR* Table, ULONG Index) {
  ULONG word;
  std::memcpy(&word, Table + 4ULL * Index, sizeof(word));
  return word;
}

DescriptorStatus ReadIntegrity(const UCHAR* Bytes, ULONG Length, ULONG Location, IntegrityView* Out) {
  DescriptorStatus status = CheckDescriptor(Bytes, Length, Location, TAG_LOGICAL_VOLUME_INTEGRITY);
  if (status != DESCRIPTOR_OK) return status;
  const LogicalVolumeIntegrityDescriptor* lvid = As<LogicalVolumeIntegrityDescriptor>(Bytes);
  // Two tables with one 4-byte word per partition: 2 partitions take 16 bytes, the size table
  // starting 8 bytes after the free space table and the implementation use 16 bytes after it.
  ULONGLONG tables = 8ULL * lvid->NumberOfPartitions;
  if (!Fits(sizeof(*lvid) + tables + lvid->LengthOfImplementationUse, Length)) return DESCRIPTOR_BAD_LENGTH;
  Out->Lvid = lvid;
  Out->FreeSpaceTable = Bytes + sizeof(*lvid);
  Out->SizeTable = Out->FreeSpaceTable + 4ULL * lvid->NumberOfPartitions;
  // An area too short for the struct is accepted but given as null, so users of the view must test
  // the pointer.
  Out->ImplementationUse = lvid->LengthOfImplementationUse >= sizeof(LvidImplementationUse)
                               ? As<LvidImplementationUse>(Bytes + sizeof(*lvid) + tables)
                               : nullptr;
  return DESCRIPTOR_OK;
}

DescriptorStatus ReadSparingTable(const UCHAR* Bytes, ULONG Length, ULONG Location, SparingTableView* Out) {
  DescriptorStatus status = CheckDescriptor(Bytes, Length, Location, kSparingTableTag);
  if (status != DESCRIPTOR_OK) return status;
  const SparingTable* table = As<SparingTable>(Bytes);
  // A zeroed block also carries identifier 0, and its zero checksum and CRC match, so this name is
  // what tells a sparing table from blank space.
  if (!EntityIdIs(table->SparingIdentifier, kSparingTableIdentifier)) return DESCRIPTOR_BAD_IDENTIFIER;
  ULONGLONG needed = sizeof(*table) + ULONGLONG(sizeof(SparingMapEntry)) * table->ReallocationTableLength;
  if (!Fits(needed, Length)) return DESCRIPTOR_BAD_LENGTH;
  Out->Table = table;
  Out->Entries = As<SparingMapEntry>(Bytes + sizeof(*table));
  Out->Count = table->ReallocationTableLength;
  return DESCRIPTOR_OK;
}

DescriptorStatus ReadUnallocatedSpace(const UCHAR* Bytes, ULONG Length, ULONG Location, UnallocatedSpaceView* Out) {
  DescriptorStatus status = CheckDescriptor(Bytes, Length, Location, TAG_UNALLOCATED_SPACE);
  if (status != DESCRIPTOR_OK) return status;
  const UnallocatedSpaceDescriptor* usd = As<UnallocatedSpaceDescriptor>(Bytes);
  if (!Fits(sizeof(*usd) + ULONGLONG(sizeof(ExtentAd)) * usd->NumberOfAllocationDescriptors, Length))
    return DESCRIPTOR_BAD_LENGTH;
  Out->Extents = As<ExtentAd>(Bytes + sizeof(*usd));
  Out->Count = usd->NumberOfAllocationDescriptors;
  return DESCRIPTOR_OK;
}

DescriptorStatus ReadSpaceBitmap(const UCHAR* Bytes, ULONG Length, ULONG Location, SpaceBitmapView* Out) {
  // The CRC of a bitmap descriptor may cover only its header (UDF 2.3.1.2), so the tag is
  // checked on the header and the bitmap bounds separately.
  DescriptorStatus status = CheckDescriptor(Bytes, Length, Location, TAG_SPACE_BITMAP);
  if (status != DESCRIPTOR_OK) return status;
  const SpaceBitmapDescriptor* sbd = As<SpaceBitmapDescriptor>(Bytes);
  // Rounded up, so 9 bits need 2 bytes. NumberOfBytes may exceed the need but not fall short,
  // which keeps every one of Bits inside the buffer.
  ULONGLONG bytesNeeded = (ULONGLONG(sbd->NumberOfBits) + 7) / 8;
  if (sbd->NumberOfBytes < bytesNeeded) return DESCRIPTOR_BAD_LENGTH;
  if (!Fits(sizeof(*sbd) + ULONGLONG(sbd->NumberOfBytes), Length)) return DESCRIPTOR_BAD_LENGTH;
  Out->Bits = sbd->NumberOfBits;
  Out->Bitmap = Bytes + sizeof(*sbd);
  return DESCRIPTOR_OK;
}

// Compares the whole field with Text padded by zeros. Unlike in EntityIdIs, a Text longer than the
// field is cut to its size and can still match.
bool EntityIdBytesAre(const EntityId& Id, const char* Text) {
  char padded[sizeof(Id.Identifier)] = {};
  size_t length = std::strlen(Text);
  std::memcpy(padded, Text, length < sizeof(padded) ? length : sizeof(padded));
  return std::memcmp(padded, Id.Identifier, sizeof(padded)) == 0;
}

// Tag receives a copy, which stays filled when a later test fails. Unlike CheckDescriptor, this
// neither computes the CRC nor compares the location: it requires only that the CRC's range fit
// and that the version be 2 or 3. An ExpectedId of 0 accepts any kind.
bool TagIsSound(const UCHAR* Bytes, ULONG Available, USHORT ExpectedId, DescriptorTag* Tag) {
  constexpr USHORT kDescriptorVersion2 = 2, kDescriptorVersion3 = 3;
  if (!Bytes || Available < sizeof(DescriptorTag)) return false;
  std::memcpy(Tag, Bytes, sizeof(*Tag));
  if (DescriptorChecksum(Tag) != Tag->TagChecksum) return false;
  if (ExpectedId && Tag->TagIdentifier != ExpectedId) return false;
  if (Tag->DescriptorVersion != kDescriptorVersion2 && Tag->DescriptorVersion != kDescriptorVersion3) return false;
  if (ULONGLONG(sizeof(*Tag)) + Tag->DescriptorCrcLength > Available) return false;
  return DescriptorFixedSize(Tag->TagIdentifier) <= Available;
}

}  // namespace udf
