// What the entry writers share: the sizes of the records they lay out, the extended attributes a
// file entry carries below UDF 2.00, and the entry block being filled with allocation
// descriptors (continued in allocation extent descriptors when the block runs full).
#pragma once
#include "volume/udf_volume.h"

namespace udfm {

constexpr ULONG kFileEntryBytes = sizeof(udf::FileEntry);
constexpr ULONG kExtendedEntryBytes = sizeof(udf::ExtendedFileEntry);
constexpr ULONG kLongAdBytes = sizeof(udf::LongAd);
constexpr ULONG kAllocationExtentBytes = sizeof(udf::AllocationExtentDescriptor);
constexpr ULONG kIdentifierFixedBytes = sizeof(udf::FileIdentifierDescriptor);
constexpr ULONG kParentIdentifierBytes = 40;
constexpr ULONG kMaxIdentifierNameBytes = 255;  // L_FI is one byte
constexpr ULONG kMaxDirectoryExtentBytes = 65536;
constexpr USHORT kMaxLinkCount = 0xFFFF;

// Values of the entry header.
constexpr USHORT kStrategyType = 4;
constexpr USHORT kMaxEntries = 1;
constexpr ULONG kNoOwner = 0xFFFFFFFF;  // uid and gid
constexpr ULONG kPermissionsReadOnly = 0x35AD;
constexpr ULONG kPermissionsWritable = 0x3DEF;
constexpr ULONG kCheckpoint = 1;
enum : USHORT { ICB_FLAG_ARCHIVE = 0x20, ICB_FLAG_SYSTEM = 0x400, ICB_FLAG_STREAM = 0x2000 };

#pragma pack(push, 1)
// The extended attributes of a file entry below UDF 2.00: the file times with the creation
// time alone.
struct EntryAttributes {
  udf::ExtendedAttributeHeaderDescriptor Header;
  udf::FileTimesAttribute Times;
};
static_assert(sizeof(EntryAttributes) == 56);
#pragma pack(pop)

constexpr USHORT kFileVersion = 1;
constexpr USHORT kSystemStreamDirectoryLinks = 1;
constexpr ULONG kFileTimesDataBytes = 12;

// Header and extended attribute bytes of the entry kind the volume's revision writes.
ULONG EntryHeaderBytes(UdfVolume& Volume);
// Bytes of a file identifier with a name of that many characters; 0 when L_FI would not fit.
ULONG IdentifierBytesForName(ULONG Characters, bool Wide);
// Finishes the tags of an entry block (First: the entry itself, else a continuation block).
void SealEntryBlock(UdfVolume& Volume, UCHAR* Block, ULONG Location, bool First);
// Writes Count bytes over the start of an extent of its partition (whole blocks).
bool WriteExtentBytes(UdfVolume& Volume, const Extent& At, const void* Bytes, ULONG Count, ULONG Owner);
// One block of Partition from its allocator; false when none is left.
bool AllocateBlocks(UdfVolume& Volume, SHORT Partition, ULONG Bytes, bool Partial, Extent* Out);

// The entry block being filled: its header first, then long_ads; a block that runs full is
// continued in a new allocation extent descriptor block.
class EntryBlocks {
 public:
  EntryBlocks(UdfVolume& Volume, const Extent& Icb, UCHAR* Buffer, ULONG Owner);
  ~EntryBlocks();
  bool Append(const Extent& E);
  // Writes the block being filled (the entry when no continuation was needed).
  bool Finish();
  ULONG* LengthOfDescriptors;  // L_AD of the entry or the current continuation block
  ExtentList NewBlocks;        // continuation blocks started, in order

 private:
  bool StartContinuation();

  UdfVolume& Volume_;
  Extent Current_;
  UCHAR* Block_;
  UCHAR* Continuation_ = nullptr;
  ULONG Position_;
  bool First_ = true;
  ULONG Owner_;
};

}  // namespace udfm
