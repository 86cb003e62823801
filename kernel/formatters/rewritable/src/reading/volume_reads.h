// What the readers of a volume share: bounded reads of the medium through the block writer,
// the limits every length, count and chain read from a disc is held to, and the identifiers the
// implementation policies compare.
#pragma once
#include <udf/descriptor_walk.h>

#include "reading/descriptor_dispatch.h"

namespace udfm {

using udf::HoldsOtherDescriptor;
using udf::kMaxSequenceBytes;

// A file's chain of allocation extent descriptors is followed no further than this.
constexpr ULONG kMaxAllocationExtents = 65536;
// A sparing table holds at most 65535 entries behind its 56-byte header.
constexpr ULONG kMaxSparingTableBytes = sizeof(udf::SparingTable) + 0xFFFF * sizeof(udf::SparingMapEntry);
// A space bitmap covers at most one bit per block of a 32-bit block number.
constexpr ULONG kMaxBitmapBytes = sizeof(udf::SpaceBitmapDescriptor) + 0x20000000;
// Where anchors stand: after the session start, the recorded end less 257 (ECMA's N - 256),
// and on an unclosed medium 512 after the session start.
constexpr ULONG kAnchorFirst = 256;
constexpr ULONG kAnchorEndDistance = 257;
constexpr ULONG kAnchorLate = 512;
// A sparing map entry whose packet is defective and has no spare.
constexpr ULONG kSparingDefective = 0xFFFFFFF0;
// Partition reference of the metadata partition on volumes that have one.
constexpr SHORT kMetadataReference = 1;

// Count bytes from Offset within From (a partition extent, or absolute with partition -1).
// False when the range leaves its partition or the medium, or the read fails (a failed read
// of a mounted volume is told to the user once: NoticeReadFailure).
bool ReadVolumeBytes(UdfVolume& Volume, const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer);
// True when the blocks of E lie inside its partition (or the medium for absolute extents).
bool ExtentInsideVolume(UdfVolume& Volume, const Extent& E);
// An absolute extent of Bytes at Block.
Extent AbsoluteExtent(ULONG Block, ULONG Bytes);
// A recorded extent with Partition.
Extent PartitionExtent(ULONG Block, ULONG Bytes, SHORT Partition);
// Partition reference of structures that move to the metadata partition when there is one.
SHORT MetadataAwareReference(UdfVolume& Volume);

// The anchor search: the places ECMA-167 lists, in its order (256 after the session start, the
// recorded end less 257, the last recorded block), then 512 after the session start. The first
// sound anchor whose main or reserve sequence checks out is taken, else the first sound one.
// False when none is found; Taken gets the block of the one taken.
bool FindAnchor(UdfVolume& Volume, ULONG* Taken);
// True when Block lies in no partition of the volume: an anchor inside a partition is a file's
// data, not a volume structure.
bool OutsidePartitions(UdfVolume& Volume, ULONG Block);

// Leading blocks of the partition that count as used whatever a bitmap says: below a point the
// medium has no defect management for them (0 where the drive remaps defects itself).
ULONG UnmanagedLowBlocks(UdfVolume& Volume, const PartitionSpace& Partition);

// One sparing table (Length bytes from its tag on, read from Location): taken into the
// partition's sparing map when it checks, is sound and is not older than one taken before.
enum class TableRead { Taken, Skipped, Bad };
TableRead TakeSparingTable(UdfVolume& Volume, PartitionSpace& Partition, const UCHAR* Bytes, ULONG Length,
                           ULONG Location);

// Implementation identifiers the policies compare.
bool IsOwnApplication(const udf::EntityId& Id);        // primary volume descriptor
bool IsOwnPartitionWriter(const udf::EntityId& Id);    // partition descriptor
// Integrity descriptor's implementation use: sets the own and generic-own flags, refuses the
// identifiers whose volumes are not mounted (false), otherwise applies the exclusion lists.
bool ApplyIntegrityImplementation(UdfVolume& Volume, const udf::EntityId& Id);
bool IsRefusedForeignRam(UdfVolume& Volume, const udf::EntityId& Implementation);

// Handlers of the volume structures.
bool HandlePrimaryVolume(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleImplementationUse(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandlePartition(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleLogicalVolume(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleUnallocatedSpace(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleTerminating(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleIntegrity(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
// Handlers of the file set, file identifier and allocation extent descriptors, and of file
// entries (dispatch calls them with the checked tag; Used starts as CRC length + 16).
bool HandleFileSet(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleFileIdentifier(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleAllocationExtent(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleFileEntry(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);

}  // namespace udfm
