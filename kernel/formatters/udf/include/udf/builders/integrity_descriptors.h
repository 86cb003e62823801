// Builders of the logical volume integrity descriptor and the file set descriptor from the
// values a formatter keeps of its volume.
#pragma once
#include <udf/builders/descriptor_stamp.h>

namespace udf {

// One partition's words in the integrity descriptor's tables.
struct IntegrityPartition {
  ULONG FreeBlocks;  // 0xFFFFFFFF: not known
  ULONG SizeBlocks;
};
constexpr ULONG kUnknownFreeSpace = 0xFFFFFFFF;

struct IntegrityValues {
  LocalTime Recorded;
  ULONG Type;  // INTEGRITY_OPEN or INTEGRITY_CLOSE
  ULONGLONG NextUniqueId;
  const IntegrityPartition* Partitions;
  ULONG PartitionCount;
  ULONG Files;
  ULONG Directories;
  USHORT MinimumReadRevision;
  USHORT MinimumWriteRevision;
  USHORT MaximumWriteRevision;
};
// Bytes of the descriptor with that many partitions.
ULONGLONG IntegrityDescriptorBytes(ULONG Partitions);
// Size gets the descriptor's size; false when it does not fit Capacity.
bool BuildIntegrityDescriptor(const VolumeStamp& Stamp, const IntegrityValues& Values, UCHAR* Buffer,
                              ULONG Capacity, ULONG Location, ULONG* Size);

struct FileSetValues {
  LocalTime Recorded;
  const WCHAR* Label;
  const char* FileSetIdentifier;
  LongAd Root;
  LongAd StreamDirectory;  // written from UDF 2.00 on
};
void BuildFileSetDescriptor(const VolumeStamp& Stamp, const FileSetValues& Values, UCHAR* Buffer, ULONG Location);

}  // namespace udf
