// Builders of the volume recognition sequence, the anchor and the descriptors of a volume
// descriptor sequence: primary, logical volume with the partition maps it is given, partition,
// unallocated space, logical volume information and the terminator. Each fills a zeroed block
// buffer with a finished descriptor (tag last) from a small set of values, so that either
// formatter can write it and a test can check it without a medium.
#pragma once
#include <udf/builders/descriptor_stamp.h>
#include <udf/descriptor_reader.h>

namespace udf {

// The records of the recognition sequence, one block each from 16 blocks into the session.
constexpr ULONG kRecognitionRecords = 3;
// "BEA01", then "NSR02" below UDF 2.00 or "NSR03", then "TEA01".
const char* RecognitionIdentifier(USHORT Revision, ULONG Record);
void BuildRecognitionBlock(UCHAR* Block, const char* Identifier);
// "+NSR02" below UDF 2.00, "+NSR03" from it: the contents of a partition descriptor.
const char* PartitionContentsIdentifier(USHORT Revision);

void BuildAnchorPointer(const VolumeStamp& Stamp, UCHAR* Buffer, ULONG Location, const ExtentAd& Main,
                        const ExtentAd& Reserve);

struct PrimaryVolumeValues {
  const WCHAR* Label;
  const char* VolumeSet;  // the volume set identifier's text (MakeVolumeSetText)
  LocalTime Recorded;
};
void BuildPrimaryVolumeDescriptor(const VolumeStamp& Stamp, const PrimaryVolumeValues& Values, UCHAR* Buffer,
                                  ULONG Location, ULONG SequenceNumber);
// Bytes of a volume set text: all that the identifier's field can carry, and its end.
constexpr ULONG kVolumeSetTextBytes = sizeof(PrimaryVolumeDescriptor::VolumeSetIdentifier);
// The volume set identifier's text: Time in 8 upper-case hexadecimal digits, the maker tag and
// the label's characters as big-endian bytes, ended by the first zero byte.
void MakeVolumeSetText(char* Out, ULONG Bytes, LocalTime Time, const char* MakerTag, const WCHAR* Label);

// The partition maps of a logical volume descriptor, laid out one after the other.
constexpr ULONG kMaxMapTableBytes = kMaxPartitionMaps * sizeof(Type2PartitionMap);
struct PartitionMapTable {
  UCHAR Bytes[kMaxMapTableBytes];
  ULONG Length;  // the map table length
  ULONG Count;
};
// Zeroed room for one more map of Bytes bytes with its type and length set; null when the
// table is full.
UCHAR* AddPartitionMap(PartitionMapTable* Table, UCHAR Type, UCHAR Bytes);
bool AddPhysicalMap(PartitionMapTable* Table, USHORT PartitionNumber);
// A type 2 map "*UDF Virtual Partition" of the partition, as write-once volumes carry.
bool AddVirtualMap(USHORT Revision, PartitionMapTable* Table, USHORT PartitionNumber);

struct LogicalVolumeValues {
  const WCHAR* Label;
  ULONG BlockBytes;
  LongAd FileSet;     // where the file set descriptor is
  ExtentAd Integrity;  // the integrity sequence
  const PartitionMapTable* Maps;
};
// Size gets 440 + the map table length; false when that does not fit Capacity.
bool BuildLogicalVolumeDescriptor(const VolumeStamp& Stamp, const LogicalVolumeValues& Values, UCHAR* Buffer,
                                  ULONG Capacity, ULONG Location, ULONG SequenceNumber, ULONG* Size);

struct PartitionValues {
  USHORT Number;
  ULONG AccessType;  // PARTITION_ACCESS_*
  ULONG Start;
  ULONG Length;
  ShortAd SpaceBitmap;  // the unallocated space bitmap; zero when there is none
};
void BuildPartitionDescriptor(const VolumeStamp& Stamp, const PartitionValues& Values, UCHAR* Buffer,
                              ULONG Location, ULONG SequenceNumber);

// With no extents: what both formatters write.
void BuildUnallocatedSpaceDescriptor(const VolumeStamp& Stamp, UCHAR* Buffer, ULONG Location,
                                     ULONG SequenceNumber);

struct LvInfoValues {
  const WCHAR* Label;
  const char* Info1;  // texts of at most 34 characters
  const char* Info2;
  const char* Info3;
};
// The implementation use volume descriptor "*UDF LV Info".
void BuildLvInfoDescriptor(const VolumeStamp& Stamp, const LvInfoValues& Values, UCHAR* Buffer, ULONG Location,
                           ULONG SequenceNumber);
// Puts the sequence number right after the tag, where every volume descriptor of a sequence
// carries it.
void SetSequenceNumber(UCHAR* Buffer, ULONG SequenceNumber);

void BuildTerminatingDescriptor(const VolumeStamp& Stamp, UCHAR* Buffer, ULONG Location);

}  // namespace udf
