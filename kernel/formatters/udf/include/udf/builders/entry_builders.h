// Builders of the records of the tree: file entries (with the extended attribute that carries
// the creation time) and extended file entries, file identifier descriptors and the tags of
// entry and allocation extent blocks. Each fills a buffer from the values a formatter gives;
// where an entry's values come from (a node, the allocation table) is the formatter's.
#pragma once
#include <udf/builders/descriptor_stamp.h>

namespace udf {

constexpr ULONG kFileEntryBytes = sizeof(FileEntry);
constexpr ULONG kExtendedEntryBytes = sizeof(ExtendedFileEntry);
constexpr ULONG kLongAdBytes = sizeof(LongAd);
constexpr ULONG kAllocationExtentBytes = sizeof(AllocationExtentDescriptor);
constexpr ULONG kIdentifierFixedBytes = sizeof(FileIdentifierDescriptor);
constexpr ULONG kParentIdentifierBytes = 40;
constexpr ULONG kMaxIdentifierNameBytes = 255;  // L_FI is one byte
constexpr ULONG kIdentifierImplementationUseBytes = sizeof(EntityId);
// The largest identifier: a whole name and the implementation use, padded.
constexpr ULONG kMaxFileIdentifierBytes =
    (kIdentifierFixedBytes + kIdentifierImplementationUseBytes + kMaxIdentifierNameBytes + 3) & ~3u;
constexpr USHORT kMaxLinkCount = 0xFFFF;

// Values every entry header carries.
constexpr USHORT kStrategyType = 4;
constexpr USHORT kMaxEntries = 1;
constexpr ULONG kNoOwner = 0xFFFFFFFF;  // uid and gid
constexpr ULONG kPermissionsReadOnly = 0x35AD;
constexpr ULONG kPermissionsWritable = 0x3DEF;
constexpr ULONG kCheckpoint = 1;
constexpr USHORT kFileVersion = 1;
constexpr USHORT kSystemStreamDirectoryLinks = 1;
// ICB flags besides the allocation type (ECMA-167 4/14.6.8).
enum : USHORT { ICB_FLAG_ARCHIVE = 0x20, ICB_FLAG_SYSTEM = 0x400, ICB_FLAG_STREAM = 0x2000 };

#pragma pack(push, 1)
// The extended attributes of a file entry below UDF 2.00: the file times with the creation
// time alone.
struct EntryAttributes {
  ExtendedAttributeHeaderDescriptor Header;
  FileTimesAttribute Times;
};
static_assert(sizeof(EntryAttributes) == 56);
#pragma pack(pop)
constexpr ULONG kFileTimesDataBytes = 12;

struct EntryValues {
  bool Extended;   // an extended file entry (UDF 2.00 and later) rather than a file entry
  bool FileTimes;  // a file entry with the extended attributes of its creation time
  UCHAR FileType;
  USHORT Flags;  // the allocation type and ICB_FLAG_* bits
  ULONG Permissions;
  USHORT LinkCount;
  ULONGLONG InformationLength;
  ULONGLONG ObjectSize;  // extended entries only
  ULONGLONG BlocksRecorded;
  LocalTime Access;
  LocalTime Modification;
  LocalTime Creation;  // extended entries, and the file times attribute
  LocalTime Attribute;
  ULONGLONG UniqueId;
  LongAd StreamDirectory;       // extended entries only
  LongAd ExtendedAttributeIcb;  // zero unless the formatter says otherwise
};
// Header and extended attribute bytes: where the allocation descriptors (or embedded data)
// start.
ULONG EntryHeaderBytes(bool Extended, bool FileTimes);
// Zeroes and fills the header and its extended attributes; answers EntryHeaderBytes. The
// caller adds the allocation descriptors and their length, then seals the block.
ULONG BuildEntryHeader(const VolumeStamp& Stamp, const EntryValues& Values, UCHAR* Buffer);
// The fields of a built entry block that its writer completes after the header: the same for
// both entry kinds, wherever each kind keeps them.
struct EntryFields {
  IcbTag* Icb;
  ULONGLONG* InformationLength;
  ULONGLONG* ObjectSize;  // null for a plain file entry
  ULONGLONG* BlocksRecorded;
  ULONG* LengthOfDescriptors;
  ULONG HeaderBytes;  // with the extended attributes
};
EntryFields EntryFieldsOf(UCHAR* Block, bool Extended);
// Puts a long allocation descriptor for E at *Position of an entry or allocation extent block
// and counts it in its length of descriptors; extents without blocks name no partition.
void PutLongAd(UCHAR* Block, ULONG* Position, ULONG* LengthOfDescriptors, const Extent& E);
// Replaces the allocation type in the entry's ICB flags.
void SetAllocationType(const EntryFields& Fields, USHORT Type);
// Finishes the tags of an entry's block: the extended attribute header's (a file entry that
// has one) and the entry's, covering the header, extended attributes and allocation
// descriptors as far as the block reaches.
void SealEntryTags(const VolumeStamp& Stamp, UCHAR* Block, ULONG Location, ULONG BlockBytes, bool Extended);
// Finishes an allocation extent descriptor's tag: up to UDF 2.00 it covers the descriptor's own
// fields, later revisions its descriptors too.
void SealAllocationExtent(const VolumeStamp& Stamp, UCHAR* Block, ULONG Location, ULONG BlockBytes);

struct FileIdentifierValues {
  LongAd Icb;  // its implementation use as the formatter writes it (StampUniqueId)
  UCHAR Characteristics;
  const WCHAR* Name;       // null for the parent entry
  bool ImplementationUse;  // a 32-byte implementation use holding the stamp's identifier
};
// Bytes of an identifier with a name of that many characters (0: the parent entry), padded;
// 0 when the name does not fit L_FI.
ULONG FileIdentifierBytes(ULONG Characters, bool Wide, bool ImplementationUse);
// Bytes built, 0 when the name does not fit an identifier.
ULONG BuildFileIdentifierDescriptor(const VolumeStamp& Stamp, const FileIdentifierValues& Values, UCHAR* Buffer,
                                    ULONG Location);
// Whether an identifier of Bytes at Offset of a directory's data would end fewer than 16 bytes
// (but some) before the end of its block: it then takes the implementation use, so that the
// next identifier's tag does not start in the last 16 bytes of a block.
bool NeedsBlockEndPadding(ULONGLONG Offset, ULONG Bytes, ULONG BlockBytes);

}  // namespace udf
