// The on-disc records that OSTA UDF (revisions 1.02 to 2.60) adds to ECMA-167: the contents of
// its entity identifiers, its partition maps, the sparing table, the virtual allocation table
// header and the implementation-use records. Little-endian fixed-width fields, sizes asserted.
#pragma once
#include <udf/ecma167.h>

namespace udf {

// UDF revisions as the domain identifier suffix carries them (BCD).
enum : USHORT {
  UDF_REVISION_102 = 0x0102,
  UDF_REVISION_150 = 0x0150,
  UDF_REVISION_200 = 0x0200,
  UDF_REVISION_201 = 0x0201,
  UDF_REVISION_250 = 0x0250,
  UDF_REVISION_260 = 0x0260,
};

// Identifiers of the entity identifiers UDF defines (2.1.5.2).
constexpr char kDomainIdentifier[] = "*OSTA UDF Compliant";
constexpr char kSparablePartitionIdentifier[] = "*UDF Sparable Partition";
constexpr char kVirtualPartitionIdentifier[] = "*UDF Virtual Partition";
constexpr char kMetadataPartitionIdentifier[] = "*UDF Metadata Partition";
constexpr char kSparingTableIdentifier[] = "*UDF Sparing Table";
constexpr char kLvInfoIdentifier[] = "*UDF LV Info";
constexpr char kVatIdentifier[] = "*UDF Virtual Alloc Tbl";
// The character set text of the OSTA compressed Unicode charspec (2.1.2).
constexpr char kOstaCharsetInfo[] = "OSTA Compressed Unicode";

#pragma pack(push, 1)

// 2.1.5.3: suffix of domain identifiers.
struct DomainIdentifierSuffix {
  USHORT UdfRevision;
  UCHAR DomainFlags;  // bit 0 hard write-protect, bit 1 soft write-protect
  UCHAR Reserved[5];
};
static_assert(sizeof(DomainIdentifierSuffix) == 8);

// 2.1.5.3: suffix of UDF identifiers (partition types, sparing table, VAT, LV info).
struct UdfIdentifierSuffix {
  USHORT UdfRevision;
  UCHAR OsClass;
  UCHAR OsIdentifier;
  UCHAR Reserved[4];
};
static_assert(sizeof(UdfIdentifierSuffix) == 8);

// 2.1.5.3: suffix of implementation identifiers.
struct ImplementationIdentifierSuffix {
  UCHAR OsClass;
  UCHAR OsIdentifier;
  UCHAR ImplementationUse[6];
};
static_assert(sizeof(ImplementationIdentifierSuffix) == 8);

// 2.2.8: a type 2 map of a sparable partition.
struct SparablePartitionMap {
  UCHAR PartitionMapType;  // 2
  UCHAR PartitionMapLength;  // 64
  UCHAR Reserved1[2];
  EntityId PartitionTypeIdentifier;
  USHORT VolumeSequenceNumber;
  USHORT PartitionNumber;
  USHORT PacketLength;
  UCHAR NumberOfSparingTables;
  UCHAR Reserved2;
  ULONG SizeOfEachSparingTable;
  ULONG LocationsOfSparingTables[4];
};
static_assert(sizeof(SparablePartitionMap) == 64);
constexpr ULONG kMaxSparingTables = 4;

// 2.2.8: a type 2 map of a virtual partition.
struct VirtualPartitionMap {
  UCHAR PartitionMapType;
  UCHAR PartitionMapLength;
  UCHAR Reserved1[2];
  EntityId PartitionTypeIdentifier;
  USHORT VolumeSequenceNumber;
  USHORT PartitionNumber;
  UCHAR Reserved2[24];
};
static_assert(sizeof(VirtualPartitionMap) == 64);

// 2.2.10: a type 2 map of a metadata partition (2.50 and later).
struct MetadataPartitionMap {
  UCHAR PartitionMapType;
  UCHAR PartitionMapLength;
  UCHAR Reserved1[2];
  EntityId PartitionTypeIdentifier;
  USHORT VolumeSequenceNumber;
  USHORT PartitionNumber;
  ULONG MetadataFileLocation;
  ULONG MetadataMirrorFileLocation;
  ULONG MetadataBitmapFileLocation;
  ULONG AllocationUnitSize;
  USHORT AlignmentUnitSize;
  UCHAR Flags;
  UCHAR Reserved2[5];
};
static_assert(sizeof(MetadataPartitionMap) == 64);

// 2.2.12: one entry of a sparing table.
struct SparingMapEntry {
  ULONG OriginalLocation;  // 0xFFFFFFFF: free, 0xFFFFFFF0: defective
  ULONG MappedLocation;
};
static_assert(sizeof(SparingMapEntry) == 8);
constexpr ULONG kSparingEntryFree = 0xFFFFFFFF;

// 2.2.12: the sparing table; ReallocationTableLength entries follow.
struct SparingTable {
  DescriptorTag Tag;  // identifier 0, the tag of 2.2.12
  EntityId SparingIdentifier;
  USHORT ReallocationTableLength;
  USHORT Reserved;
  ULONG SequenceNumber;
};
static_assert(sizeof(SparingTable) == 56);

// 2.2.6.4: the implementation use of the logical volume integrity descriptor.
struct LvidImplementationUse {
  EntityId ImplementationId;
  ULONG NumberOfFiles;
  ULONG NumberOfDirectories;
  USHORT MinimumUdfReadRevision;
  USHORT MinimumUdfWriteRevision;
  USHORT MaximumUdfWriteRevision;
};
static_assert(sizeof(LvidImplementationUse) == 46);

// 3.2.1: the logical volume contents use of the integrity descriptor.
struct LogicalVolumeHeaderDescriptor {
  ULONGLONG UniqueId;
  UCHAR Reserved[24];
};
static_assert(sizeof(LogicalVolumeHeaderDescriptor) == 32);

// 2.2.7.2: the implementation use of the implementation use volume descriptor.
struct LvInformation {
  Charspec LviCharset;
  UCHAR LogicalVolumeIdentifier[128];  // dstring
  UCHAR LvInfo1[36];
  UCHAR LvInfo2[36];
  UCHAR LvInfo3[36];
  EntityId ImplementationId;
  UCHAR ImplementationUse[128];
};
static_assert(sizeof(LvInformation) == 460);

// 2.2.11: the header of a virtual allocation table (2.00 and later); the entries follow.
struct VatHeader {
  USHORT LengthOfHeader;
  USHORT LengthOfImplementationUse;
  UCHAR LogicalVolumeIdentifier[128];  // dstring
  ULONG PreviousVatIcbLocation;
  ULONG NumberOfFiles;
  ULONG NumberOfDirectories;
  USHORT MinimumUdfReadRevision;
  USHORT MinimumUdfWriteRevision;
  USHORT MaximumUdfWriteRevision;
  USHORT Reserved;
};
static_assert(sizeof(VatHeader) == 152);

#pragma pack(pop)

}  // namespace udf
