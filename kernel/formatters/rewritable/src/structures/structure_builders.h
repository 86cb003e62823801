// Builders of the volume structures with this volume's values: each fills one zeroed buffer
// with a finished descriptor (tag last) for the block it is written to, so that it can be
// checked without a medium. The descriptors both formatters write are laid out by the UDF
// layer's builders; the sparing table, the space bitmap and the fast-format record are this
// formatter's own.
#pragma once
#include "structures/structure_writers.h"

namespace udfm {

// Fixed texts of the volume structures: the ones both formatters sign with, and this one's own.
using udf::kFileSetIdentifier;
using udf::kLvInfoContact;
using udf::kLvInfoProduct;
using udf::kLvInfoVersion;
using udf::kMakerTag;
extern const char kFastFormatIdentifier[];

// Descriptor sizes as written.
constexpr ULONG kVolumeDescriptorBytes = 512;
constexpr ULONG kSparablePartitionMapBytes = sizeof(udf::SparablePartitionMap);
constexpr ULONG kType1PartitionMapBytes = sizeof(udf::Type1PartitionMap);

// The label (the root node's name) and the root's times; the volume's time when there is no root.
void VolumeLabel(UdfVolume& Volume, WCHAR* Out, ULONG Characters);
void RootTimes(UdfVolume& Volume, LocalTime* Creation, LocalTime* Modification);
// The UDF revision, settled at 1.50 when the volume has none yet.
USHORT SettledRevision(UdfVolume& Volume);
bool DriveSpares(UdfVolume& Volume);  // the drive remaps defects itself
// Blocks of one spare packet, as the sparable partition map gives its packet length: the
// volume's own unit once it has one, else what a new volume gets (NewSparingPacketBlocks).
USHORT SparingPacketBlocks(UdfVolume& Volume);
USHORT NewSparingPacketBlocks(UdfVolume& Volume);

void BuildAnchor(UdfVolume& Volume, UCHAR* Buffer, ULONG Location);
void BuildPrimaryVolume(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber);
// The logical volume descriptor with its one partition map; Size gets its size. False when it
// does not fit a block.
bool BuildLogicalVolume(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber, ULONG* Size);
void BuildPartition(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber);
void BuildUnallocatedSpace(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber);
void BuildLvInfo(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber);
void BuildFastFormat(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, ULONG SequenceNumber);
void BuildTerminating(UdfVolume& Volume, UCHAR* Buffer, ULONG Location);
// The integrity descriptor for a buffer of Capacity bytes; Size gets its size. False when the
// partition tables would not fit.
bool BuildIntegrity(UdfVolume& Volume, UCHAR* Buffer, ULONG Capacity, ULONG Location, ULONG Type, ULONG* Size);
void BuildFileSet(UdfVolume& Volume, UCHAR* Buffer, ULONG Location);
// The 24-byte header of the space bitmap of Partition.
void BuildSpaceBitmapHeader(UdfVolume& Volume, UCHAR* Buffer, ULONG Location, const PartitionSpace& Partition);
// A whole sparing table of Bytes bytes (the extent's length) from partition 0's map.
void BuildSparingTable(UdfVolume& Volume, UCHAR* Buffer, ULONG Bytes, ULONG Location);

}  // namespace udfm
