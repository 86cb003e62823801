// Bounds-checked reading of UDF descriptors from disc: the tag, then the variable parts of the
// records that carry them. Every length, count and offset read from the disc is checked against
// the bytes given before it is used; a malformed descriptor is an error, never a read past them.
#pragma once
#include <udf/osta_udf.h>
#include <udf/primitives.h>

namespace udf {

enum DescriptorStatus : ULONG {
  DESCRIPTOR_OK = 0,
  DESCRIPTOR_TOO_SHORT,     // fewer bytes than the record needs
  DESCRIPTOR_BAD_CHECKSUM,
  DESCRIPTOR_BAD_CRC,       // CRC length past the bytes, or CRC differs
  DESCRIPTOR_BAD_LOCATION,  // the tag names another block
  DESCRIPTOR_WRONG_KIND,    // another tag identifier than expected
  DESCRIPTOR_BAD_LENGTH,    // an inner length or count runs past the record
  DESCRIPTOR_BAD_IDENTIFIER,  // an entity identifier the record must carry is missing
};

constexpr ULONG kAnyLocation = 0xFFFFFFFF;
constexpr USHORT kAnyTag = 0xFFFF;

// Checks a tag at the start of Bytes: checksum, CRC over its CRC length (which must lie within
// Length), the location (unless kAnyLocation), the identifier (unless kAnyTag), and that Length
// holds the fixed part of the record the identifier names.
DescriptorStatus CheckDescriptor(const void* Bytes, ULONG Length, ULONG Location, USHORT ExpectedId);
// Fills the tag of a record of Length bytes (the tag included): identifier, version, serial,
// location, CRC over the rest and the checksum.
void SealDescriptor(void* Bytes, ULONG Length, USHORT Id, USHORT Version, USHORT Serial, ULONG Location);
// The fixed size of the record a tag identifier names (0 for an unknown identifier).
ULONG DescriptorFixedSize(USHORT Id);

// One partition map of a logical volume descriptor.
enum PartitionMapKind : ULONG { MAP_PHYSICAL, MAP_SPARABLE, MAP_VIRTUAL, MAP_METADATA, MAP_UNKNOWN };
struct PartitionMapView {
  PartitionMapKind Kind;
  USHORT PartitionNumber;
  const UCHAR* Map;  // the whole map (PartitionMapLength bytes)
};
constexpr ULONG kMaxPartitionMaps = 8;
// The maps of a checked descriptor; Count gets how many (at most kMaxPartitionMaps).
DescriptorStatus ReadPartitionMaps(const LogicalVolumeDescriptor* Lvd, ULONG Length, PartitionMapView* Maps,
                                   ULONG* Count);

struct FileIdentifierView {
  const FileIdentifierDescriptor* Fid;
  const UCHAR* Name;  // LengthOfFileIdentifier bytes (compression ID first), null when 0
  ULONG NameLength;
  ULONG TotalLength;  // with its padding: where the next one starts
};
// A file identifier at the start of Bytes (its tag checked with Location).
DescriptorStatus ReadFileIdentifier(const UCHAR* Bytes, ULONG Length, ULONG Location, FileIdentifierView* Out);
// The name of a file identifier as UTF-16 (terminated, cut to OutCharacters - 1).
bool FileIdentifierName(const FileIdentifierView& View, WCHAR* Out, ULONG OutCharacters);

struct FileEntryView {
  const IcbTag* Icb;
  bool Extended;
  ULONGLONG InformationLength;
  ULONGLONG UniqueId;
  const Timestamp* ModificationTime;
  const Timestamp* CreationTime;  // null for a plain file entry
  const LongAd* StreamDirectoryIcb;  // null for a plain file entry
  const UCHAR* ExtendedAttributes;
  ULONG ExtendedAttributesLength;
  const UCHAR* AllocationDescriptors;  // or the embedded data (ICB_FLAG_AD_IN_ICB)
  ULONG AllocationDescriptorsLength;
};
// A file entry or an extended file entry.
DescriptorStatus ReadFileEntry(const UCHAR* Bytes, ULONG Length, ULONG Location, FileEntryView* Out);

// The descriptors of one run (short, long or extended by the ICB flags) into list nodes, up to
// the first of length 0 or the end of the run; Partition is given to short ones. A run whose
// length is not a whole number of descriptors is an error, as is a kind of 3 (embedded).
DescriptorStatus ReadAllocationDescriptors(const UCHAR* Bytes, ULONG Length, USHORT IcbFlags, SHORT Partition,
                                           ExtentList* Out);

struct AllocationExtentView {
  const UCHAR* AllocationDescriptors;
  ULONG Length;
};
DescriptorStatus ReadAllocationExtent(const UCHAR* Bytes, ULONG Length, ULONG Location, AllocationExtentView* Out);

struct IntegrityView {
  const LogicalVolumeIntegrityDescriptor* Lvid;
  const UCHAR* FreeSpaceTable;  // NumberOfPartitions little-endian words (IntegrityWord)
  const UCHAR* SizeTable;
  const LvidImplementationUse* ImplementationUse;  // null when it is shorter than the record
};
DescriptorStatus ReadIntegrity(const UCHAR* Bytes, ULONG Length, ULONG Location, IntegrityView* Out);

struct SparingTableView {
  const SparingTable* Table;
  const SparingMapEntry* Entries;
  ULONG Count;
};
DescriptorStatus ReadSparingTable(const UCHAR* Bytes, ULONG Length, ULONG Location, SparingTableView* Out);

struct UnallocatedSpaceView {
  const ExtentAd* Extents;
  ULONG Count;
};
DescriptorStatus ReadUnallocatedSpace(const UCHAR* Bytes, ULONG Length, ULONG Location, UnallocatedSpaceView* Out);

struct SpaceBitmapView {
  ULONG Bits;
  const UCHAR* Bitmap;  // Bits / 8 rounded up bytes
};
// The bytes given may span many blocks: the bitmap follows its 24-byte header.
DescriptorStatus ReadSpaceBitmap(const UCHAR* Bytes, ULONG Length, ULONG Location, SpaceBitmapView* Out);

// Word Index of a free-space or size table.
ULONG IntegrityWord(const UCHAR* Table, ULONG Index);
// An entity identifier whose identifier text begins with Text (zero-padded after it).
bool EntityIdIs(const EntityId& Id, const char* Text);
// The identifier's 23 bytes are Text's, zero-padded or cut to them.
bool EntityIdBytesAre(const EntityId& Id, const char* Text);
template <size_t N>
bool EntityIdBytesAreOneOf(const EntityId& Id, const char* const (&List)[N]) {
  for (const char* text : List)
    if (EntityIdBytesAre(Id, text)) return true;
  return false;
}
// The checks of a tag every formatter makes before a handler reads the record: checksum, the
// identifier (unless 0), descriptor version 2 or 3, and the CRC length and the record's fixed
// part within Available. Location and CRC are the caller's to judge.
bool TagIsSound(const UCHAR* Bytes, ULONG Available, USHORT ExpectedId, DescriptorTag* Tag);

}  // namespace udf
