// The on-disc records of ECMA-167 (3rd edition) that the UDF layer reads and writes, named and
// ordered as the standard numbers them. Every field is little-endian and fixed-width; records
// carry no addresses, so their sizes hold on every build.
#pragma once
#include <nt/types.h>

#include <bit>
#include <cstddef>

// Packed structs laid over raw disc blocks, so a block can be read or built without field-by-field
// copying. Tagged descriptors open with a DescriptorTag, whose identifier says which struct
// applies; smaller pieces such as extents, timestamps and identifiers are embedded in them. A
// reader goes from the anchor to the volume descriptors, from the logical volume to the file set,
// and from its root ICB to file entries and directory records. Where a record has a variable tail,
// the struct covers just the fixed head and its sizeof is where the tail begins. The asserts stop
// the build if a layout drifts.
static_assert(std::endian::native == std::endian::little, "disc records are read in place");

namespace udf {

#pragma pack(push, 1)

// 1/7.2.1
struct Charspec {
  UCHAR CharacterSetType;
  UCHAR CharacterSetInfo[63];
};
static_assert(sizeof(Charspec) == 64);

// 1/7.3
struct Timestamp {
  // The type is in the top 4 bits and a signed offset in minutes in the low 12, which needs sign
  // extension: 0x1F88 is type 1 with 0xF88, or -120 minutes.
  USHORT TypeAndTimezone;
  SHORT Year;
  UCHAR Month, Day, Hour, Minute, Second;
  // Each holds two decimal digits of the fraction: 0.123456 s is stored as 12, 34, 56.
  UCHAR Centiseconds, HundredsOfMicroseconds, Microseconds;
};
static_assert(sizeof(Timestamp) == 12);

// 1/7.4
struct EntityId {
  UCHAR Flags;
  // An identifier of 23 characters fills the field and leaves no terminator, so compare with a
  // bound.
  char Identifier[23];
  UCHAR IdentifierSuffix[8];
};
static_assert(sizeof(EntityId) == 32);

// 3/7.1
struct ExtentAd {
  // The length counts bytes while the location counts sectors: 4096 bytes at 257 cover the
  // 2048-byte sectors 257 and 258.
  ULONG Length;
  ULONG Location;
};
static_assert(sizeof(ExtentAd) == 8);

// 3/7.2
struct DescriptorTag {
  USHORT TagIdentifier;
  USHORT DescriptorVersion;
  // The byte sum, modulo 256, of the other 15 tag bytes. It covers the CRC and location fields, so
  // it has to be computed after them.
  UCHAR TagChecksum;
  UCHAR Reserved;
  USHORT TagSerialNumber;
  USHORT DescriptorCrc;
  // The CRC covers this many bytes after the tag, so at most 496 in a 512-byte descriptor. The
  // value comes from disc and needs a bound before it is used.
  USHORT DescriptorCrcLength;
  // The descriptor's own block number; a descriptor written to another place needs a new location
  // and then a new checksum.
  ULONG TagLocation;
};
static_assert(sizeof(DescriptorTag) == 16);
static_assert(offsetof(DescriptorTag, TagChecksum) == 4);
static_assert(offsetof(DescriptorTag, TagLocation) == 12);

// Tag identifiers: 3/7.2.1 (volume structures) and 4/7.2.1 (file structures).
enum TagId : USHORT {
  TAG_PRIMARY_VOLUME = 1,
  TAG_ANCHOR_POINTER = 2,
  TAG_VOLUME_POINTER = 3,
  TAG_IMPLEMENTATION_USE_VOLUME = 4,
  TAG_PARTITION = 5,
  TAG_LOGICAL_VOLUME = 6,
  TAG_UNALLOCATED_SPACE = 7,
  TAG_TERMINATING = 8,
  TAG_LOGICAL_VOLUME_INTEGRITY = 9,
  TAG_FILE_SET = 256,
  TAG_FILE_IDENTIFIER = 257,
  TAG_ALLOCATION_EXTENT = 258,
  TAG_INDIRECT_ENTRY = 259,
  TAG_TERMINAL_ENTRY = 260,
  TAG_FILE_ENTRY = 261,
  TAG_EXTENDED_ATTRIBUTE_HEADER = 262,
  TAG_UNALLOCATED_SPACE_ENTRY = 263,
  TAG_SPACE_BITMAP = 264,
  TAG_PARTITION_INTEGRITY_ENTRY = 265,
  // A node's entry may carry this tag or TAG_FILE_ENTRY. The two layouts part after
  // InformationLength, so the tag must be checked before later fields are read.
  TAG_EXTENDED_FILE_ENTRY = 266,
};

// 2/9.1: volume recognition sequence records ("BEA01", "NSR02", "NSR03", "TEA01").
struct VolumeStructureDescriptor {
  UCHAR StructureType;
  // Five characters without a terminator. These records have no DescriptorTag, so this field is
  // what identifies them.
  char StandardIdentifier[5];
  UCHAR StructureVersion;
  UCHAR StructureData[2041];
};
static_assert(sizeof(VolumeStructureDescriptor) == 2048);

// 4/7.1: lb_addr
struct LbAddr {
  ULONG LogicalBlockNumber;
  // An index into the logical volume's partition maps, not a PartitionNumber; the map at that
  // index leads to the partition.
  USHORT PartitionReferenceNumber;
};
// Without the packing, the alignment of the ULONG would round this to 8 bytes and shift whatever
// follows it in LongAd, ExtAd and IcbTag.
static_assert(sizeof(LbAddr) == 6);

// 4/14.14.1
struct ShortAd {
  // 0x40000800 is type 1 (allocated but not recorded) with 0x800 bytes; using the raw value as a
  // length would give over a gigabyte.
  ULONG ExtentLength;  // length in the low 30 bits, extent type in the top 2
  // There is no partition reference here: the block lies in the same partition as the structure
  // holding the descriptor.
  ULONG ExtentPosition;
};
static_assert(sizeof(ShortAd) == 8);

// 4/14.14.2
struct LongAd {
  ULONG ExtentLength;
  LbAddr ExtentLocation;
  UCHAR ImplementationUse[6];
};
static_assert(sizeof(LongAd) == 16);

// 4/14.14.3
struct ExtAd {
  ULONG ExtentLength;
  ULONG RecordedLength;
  ULONG InformationLength;
  LbAddr ExtentLocation;
  UCHAR ImplementationUse[2];
};
static_assert(sizeof(ExtAd) == 20);
static_assert(offsetof(ExtAd, ExtentLocation) == 12);

// 3/10.2
struct AnchorVolumeDescriptorPointer {
  DescriptorTag Tag;
  ExtentAd MainVolumeDescriptorSequence;
  // A second copy of the sequence, for use when the main one cannot be read.
  ExtentAd ReserveVolumeDescriptorSequence;
  UCHAR Reserved[480];
};
static_assert(sizeof(AnchorVolumeDescriptorPointer) == 512);

// 3/10.1
struct PrimaryVolumeDescriptor {
  DescriptorTag Tag;
  // Of several descriptors for the same thing, the one with the highest number prevails.
  ULONG VolumeDescriptorSequenceNumber;
  ULONG PrimaryVolumeDescriptorNumber;
  // In a dstring the last byte counts the used bytes, including the leading compression id: "ABC"
  // in 8-bit form is 8, 'A', 'B', 'C', then zeros, with 4 in byte 31.
  UCHAR VolumeIdentifier[32];  // dstring
  USHORT VolumeSequenceNumber;
  USHORT MaximumVolumeSequenceNumber;
  USHORT InterchangeLevel;
  USHORT MaximumInterchangeLevel;
  ULONG CharacterSetList;
  ULONG MaximumCharacterSetList;
  UCHAR VolumeSetIdentifier[128];  // dstring
  Charspec DescriptorCharacterSet;
  Charspec ExplanatoryCharacterSet;
  ExtentAd VolumeAbstract;
  ExtentAd VolumeCopyrightNotice;
  EntityId ApplicationIdentifier;
  Timestamp RecordingDateAndTime;
  EntityId ImplementationIdentifier;
  UCHAR ImplementationUse[64];
  ULONG PredecessorVolumeDescriptorSequenceLocation;
  USHORT Flags;
  UCHAR Reserved[22];
};
static_assert(sizeof(PrimaryVolumeDescriptor) == 512);
static_assert(offsetof(PrimaryVolumeDescriptor, VolumeSetIdentifier) == 72);
static_assert(offsetof(PrimaryVolumeDescriptor, RecordingDateAndTime) == 376);
static_assert(offsetof(PrimaryVolumeDescriptor, Flags) == 488);

// 3/10.3
struct VolumeDescriptorPointer {
  DescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  ExtentAd NextVolumeDescriptorSequenceExtent;
  UCHAR Reserved[484];
};
static_assert(sizeof(VolumeDescriptorPointer) == 512);

// 3/10.4
struct ImplementationUseVolumeDescriptor {
  DescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  EntityId ImplementationIdentifier;
  UCHAR ImplementationUse[460];
};
static_assert(sizeof(ImplementationUseVolumeDescriptor) == 512);

// 3/10.5
struct PartitionDescriptor {
  DescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  USHORT PartitionFlags;
  // Type1PartitionMap.PartitionNumber is matched against this value.
  USHORT PartitionNumber;
  EntityId PartitionContents;  // "+NSR02" / "+NSR03"
  UCHAR PartitionContentsUse[128];  // PartitionHeaderDescriptor
  ULONG AccessType;
  // Added to a partition-relative block to get a volume address: with a start of 272, block 10 is
  // at 282 when blocks and sectors are the same size.
  ULONG PartitionStartingLocation;
  ULONG PartitionLength;
  EntityId ImplementationIdentifier;
  UCHAR ImplementationUse[128];
  UCHAR Reserved[156];
};
static_assert(sizeof(PartitionDescriptor) == 512);
static_assert(offsetof(PartitionDescriptor, AccessType) == 184);
static_assert(offsetof(PartitionDescriptor, ImplementationIdentifier) == 196);

// Access types of 3/10.5.7.
enum : ULONG {
  PARTITION_ACCESS_READ_ONLY = 1,
  PARTITION_ACCESS_WRITE_ONCE = 2,
  PARTITION_ACCESS_REWRITABLE = 3,
  PARTITION_ACCESS_OVERWRITABLE = 4,
};

// 4/14.3: the contents use of a partition descriptor.
struct PartitionHeaderDescriptor {
  // A zero length means that the structure is not present; positions are relative to this
  // partition.
  ShortAd UnallocatedSpaceTable;
  ShortAd UnallocatedSpaceBitmap;
  ShortAd PartitionIntegrityTable;
  ShortAd FreedSpaceTable;
  ShortAd FreedSpaceBitmap;
  UCHAR Reserved[88];
};
static_assert(sizeof(PartitionHeaderDescriptor) == 128);

// 3/10.6; the partition maps follow the fixed part.
struct LogicalVolumeDescriptor {
  DescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  Charspec DescriptorCharacterSet;
  UCHAR LogicalVolumeIdentifier[128];  // dstring
  ULONG LogicalBlockSize;
  EntityId DomainIdentifier;
  LongAd LogicalVolumeContentsUse;  // the file set descriptor's location (UDF 2.2.4.4)
  // Bytes, not maps. One type 1 and one type 2 map give 6 + 64 = 70 here and 2 in
  // NumberOfPartitionMaps; from offset 440 they still fit in 512 bytes.
  ULONG MapTableLength;
  ULONG NumberOfPartitionMaps;
  EntityId ImplementationIdentifier;
  UCHAR ImplementationUse[128];
  ExtentAd IntegritySequenceExtent;
};
static_assert(sizeof(LogicalVolumeDescriptor) == 440);
static_assert(offsetof(LogicalVolumeDescriptor, LogicalBlockSize) == 212);
static_assert(offsetof(LogicalVolumeDescriptor, MapTableLength) == 264);

// 3/10.7: every partition map starts with its type and length.
struct PartitionMapHeader {
  UCHAR PartitionMapType;
  // The step to the next map, so a walk must reject a length below 2, which could keep it in
  // place, and one that runs past MapTableLength.
  UCHAR PartitionMapLength;
};
static_assert(sizeof(PartitionMapHeader) == 2);

// 3/10.7.2
struct Type1PartitionMap {
  UCHAR PartitionMapType;  // 1
  UCHAR PartitionMapLength;  // 6
  USHORT VolumeSequenceNumber;
  USHORT PartitionNumber;
};
static_assert(sizeof(Type1PartitionMap) == 6);

// 3/10.7.3; OSTA gives the identifier and contents (see osta_udf.h).
struct Type2PartitionMap {
  UCHAR PartitionMapType;  // 2
  UCHAR PartitionMapLength;  // 64
  UCHAR Reserved[2];
  EntityId PartitionTypeIdentifier;
  UCHAR PartitionTypeUse[28];
};
static_assert(sizeof(Type2PartitionMap) == 64);

// 3/10.8; the extents follow.
struct UnallocatedSpaceDescriptor {
  DescriptorTag Tag;
  ULONG VolumeDescriptorSequenceNumber;
  // The extents are 8-byte ExtentAd records from offset 24, so a 512-byte sector has room for (512
  // - 24) / 8 = 61.
  ULONG NumberOfAllocationDescriptors;
};
static_assert(sizeof(UnallocatedSpaceDescriptor) == 24);

// 3/10.9
struct TerminatingDescriptor {
  DescriptorTag Tag;
  UCHAR Reserved[496];
};
static_assert(sizeof(TerminatingDescriptor) == 512);

// 3/10.10; then NumberOfPartitions free-space words, as many size words and the
// implementation use.
struct LogicalVolumeIntegrityDescriptor {
  DescriptorTag Tag;
  Timestamp RecordingDateAndTime;
  ULONG IntegrityType;  // 0 open, 1 closed
  ExtentAd NextIntegrityExtent;
  UCHAR LogicalVolumeContentsUse[32];
  // Sets where the tail's parts lie: with 2 partitions the free-space words are at 80 and 84, the
  // size words at 88 and 92, and the implementation use at 96.
  ULONG NumberOfPartitions;
  ULONG LengthOfImplementationUse;
};
static_assert(sizeof(LogicalVolumeIntegrityDescriptor) == 80);

// An open record means that changes were begun and not closed off, so the free-space words may be
// out of date.
enum : ULONG { INTEGRITY_OPEN = 0, INTEGRITY_CLOSE = 1 };

// 4/14.1
struct FileSetDescriptor {
  DescriptorTag Tag;
  Timestamp RecordingDateAndTime;
  USHORT InterchangeLevel;
  USHORT MaximumInterchangeLevel;
  ULONG CharacterSetList;
  ULONG MaximumCharacterSetList;
  ULONG FileSetNumber;
  ULONG FileSetDescriptorNumber;
  Charspec LogicalVolumeIdentifierCharacterSet;
  UCHAR LogicalVolumeIdentifier[128];  // dstring
  Charspec FileSetCharacterSet;
  UCHAR FileSetIdentifier[32];  // dstring
  UCHAR CopyrightFileIdentifier[32];
  UCHAR AbstractFileIdentifier[32];
  LongAd RootDirectoryIcb;
  EntityId DomainIdentifier;
  LongAd NextExtent;
  // A zero extent length means that the volume has no system stream directory.
  LongAd SystemStreamDirectoryIcb;
  UCHAR Reserved[32];
};
static_assert(sizeof(FileSetDescriptor) == 512);
static_assert(offsetof(FileSetDescriptor, RootDirectoryIcb) == 400);

// 4/14.4; then the implementation use, the identifier (a d-characters field without the
// trailing length byte) and padding to a multiple of 4 bytes.
struct FileIdentifierDescriptor {
  DescriptorTag Tag;
  USHORT FileVersionNumber;
  UCHAR FileCharacteristics;
  // Bytes, with the compression id included: 254 8-bit or 127 16-bit characters both come to 255,
  // the most this field can hold.
  UCHAR LengthOfFileIdentifier;
  LongAd Icb;
  // Needed to find the next record: no implementation use and a 7-byte identifier give 38 + 7 =
  // 45, padded to 48.
  USHORT LengthOfImplementationUse;
};
static_assert(sizeof(FileIdentifierDescriptor) == 38);

// File characteristics of 4/14.4.3.
enum : UCHAR {
  FID_HIDDEN = 0x01,
  FID_DIRECTORY = 0x02,
  // A deleted record still takes up its space, so a scan passes over it by its full size.
  FID_DELETED = 0x04,
  FID_PARENT = 0x08,
  FID_METADATA = 0x10,
};

// 4/14.5; the allocation descriptors follow.
struct AllocationExtentDescriptor {
  DescriptorTag Tag;
  ULONG PreviousAllocationExtentLocation;
  // Bytes of descriptors after this header; a 2048-byte block has room for 2024, which is 253
  // ShortAd or 126 LongAd records.
  ULONG LengthOfAllocationDescriptors;
};
static_assert(sizeof(AllocationExtentDescriptor) == 24);

// 4/14.6
struct IcbTag {
  ULONG PriorRecordedNumberOfDirectEntries;
  USHORT StrategyType;
  UCHAR StrategyParameter[2];
  USHORT MaximumNumberOfEntries;
  UCHAR Reserved;
  UCHAR FileType;
  LbAddr ParentIcbLocation;
  USHORT Flags;
};
static_assert(sizeof(IcbTag) == 20);

// File types of 4/14.6.6 that the layer meets.
enum : UCHAR {
  FILE_TYPE_UNALLOCATED_SPACE = 1,
  FILE_TYPE_PARTITION_INTEGRITY = 2,
  FILE_TYPE_INDIRECT = 3,
  FILE_TYPE_DIRECTORY = 4,
  FILE_TYPE_FILE = 5,
  FILE_TYPE_TERMINAL = 11,
  FILE_TYPE_EXTENDED_ATTRIBUTES = 8,
  FILE_TYPE_SYMLINK = 12,
  FILE_TYPE_STREAM_DIRECTORY = 13,
  FILE_TYPE_VAT20 = 248,
  FILE_TYPE_REAL_TIME = 249,
  FILE_TYPE_METADATA_MAIN = 250,
  FILE_TYPE_METADATA_MIRROR = 251,
  FILE_TYPE_METADATA_BITMAP = 252,
};

// The allocation descriptor kind in the low 3 bits of IcbTag.Flags (4/14.6.8).
enum : USHORT {
  ICB_FLAG_AD_SHORT = 0,
  ICB_FLAG_AD_LONG = 1,
  ICB_FLAG_AD_EXTENDED = 2,
  // The descriptor area holds the file's data itself, and LengthOfAllocationDescriptors is then
  // the length of that data.
  ICB_FLAG_AD_IN_ICB = 3,
  // The kinds are numbers, not bits: mask first and compare for equality, since testing bit 0
  // would match both AD_LONG and AD_IN_ICB.
  ICB_FLAG_AD_MASK = 7,
};

// 4/14.8
struct TerminalEntry {
  DescriptorTag Tag;
  IcbTag Icb;
};
static_assert(sizeof(TerminalEntry) == 36);

// 4/14.9; then the extended attributes and the allocation descriptors.
struct FileEntry {
  DescriptorTag Tag;
  IcbTag Icb;
  ULONG Uid;
  ULONG Gid;
  ULONG Permissions;
  USHORT FileLinkCount;
  UCHAR RecordFormat;
  UCHAR RecordDisplayAttributes;
  ULONG RecordLength;
  ULONGLONG InformationLength;
  ULONGLONG LogicalBlocksRecorded;
  Timestamp AccessTime;
  Timestamp ModificationTime;
  Timestamp AttributeTime;
  ULONG Checkpoint;
  LongAd ExtendedAttributeIcb;
  EntityId ImplementationIdentifier;
  ULONGLONG UniqueId;
  // The extended attributes start at 176 and the allocation descriptors at 176 plus this length.
  // Both lengths are 32-bit disc values whose sum can wrap, so bound each against the block.
  ULONG LengthOfExtendedAttributes;
  ULONG LengthOfAllocationDescriptors;
};
static_assert(sizeof(FileEntry) == 176);
static_assert(offsetof(FileEntry, InformationLength) == 56);
static_assert(offsetof(FileEntry, UniqueId) == 160);

// 4/14.10
struct ExtendedAttributeHeaderDescriptor {
  DescriptorTag Tag;
  // A byte offset from the start of this header: with one FileTimesAttribute in front it is 24 +
  // 32 = 56.
  ULONG ImplementationAttributesLocation;
  ULONG ApplicationAttributesLocation;
};
static_assert(sizeof(ExtendedAttributeHeaderDescriptor) == 24);

// 4/14.10.5, with room for one time: the first that FileTimeExistence names.
enum : ULONG { FILE_TIMES_ATTRIBUTE_TYPE = 5, FILE_TIMES_CREATION = 0x1 };
enum : UCHAR { FILE_TIMES_ATTRIBUTE_SUBTYPE = 1 };
struct FileTimesAttribute {
  ULONG AttributeType;  // FILE_TIMES_ATTRIBUTE_TYPE
  UCHAR AttributeSubtype;  // FILE_TIMES_ATTRIBUTE_SUBTYPE
  UCHAR Reserved[3];
  // The whole attribute, here 20 fixed bytes plus 12 for one time, or 32; DataLength is then 12.
  ULONG AttributeLength;
  ULONG DataLength;  // bytes of the times
  ULONG FileTimeExistence;
  // The creation time when FileTimeExistence has FILE_TIMES_CREATION set. FileEntry has no field
  // for it, while ExtendedFileEntry does.
  Timestamp FirstTime;
};
static_assert(sizeof(FileTimesAttribute) == 32);

// 4/14.12; the bitmap bytes follow (bit n of the partition is bit n % 8 of byte n / 8, 1 free).
struct SpaceBitmapDescriptor {
  DescriptorTag Tag;
  ULONG NumberOfBits;
  // The bit count rounded up to whole bytes: 1001 bits take 126. Block 1000 is bit 0 of byte 125,
  // at offset 24 + 125 = 149 of the record.
  ULONG NumberOfBytes;
};
static_assert(sizeof(SpaceBitmapDescriptor) == 24);

// 4/14.17; then the extended attributes and the allocation descriptors.
struct ExtendedFileEntry {
  DescriptorTag Tag;
  IcbTag Icb;
  ULONG Uid;
  ULONG Gid;
  ULONG Permissions;
  USHORT FileLinkCount;
  UCHAR RecordFormat;
  UCHAR RecordDisplayAttributes;
  ULONG RecordLength;
  ULONGLONG InformationLength;
  // The file's size together with its streams, whereas InformationLength is the main data alone.
  // From here on, offsets differ from FileEntry.
  ULONGLONG ObjectSize;
  ULONGLONG LogicalBlocksRecorded;
  Timestamp AccessTime;
  Timestamp ModificationTime;
  Timestamp CreationTime;
  Timestamp AttributeTime;
  ULONG Checkpoint;
  ULONG Reserved;
  LongAd ExtendedAttributeIcb;
  // A zero extent length means that the file has no named streams.
  LongAd StreamDirectoryIcb;
  EntityId ImplementationIdentifier;
  ULONGLONG UniqueId;
  ULONG LengthOfExtendedAttributes;
  ULONG LengthOfAllocationDescriptors;
};
// 40 bytes more than FileEntry: ObjectSize 8, CreationTime 12, Reserved 4 and StreamDirectoryIcb
// 16. The attributes and descriptors therefore start at 216 instead of 176.
static_assert(sizeof(ExtendedFileEntry) == 216);
static_assert(offsetof(ExtendedFileEntry, CreationTime) == 104);
static_assert(offsetof(ExtendedFileEntry, StreamDirectoryIcb) == 152);
static_assert(offsetof(ExtendedFileEntry, UniqueId) == 200);

#pragma pack(pop)

}  // namespace udf
