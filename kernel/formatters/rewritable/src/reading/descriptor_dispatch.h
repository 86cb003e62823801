// Reading a volume: every block read goes through one dispatcher that checks the descriptor
// tag and hands the descriptor to the handler of its identifier, which takes its values into
// the volume or the node table. Also the revision and implementation-identifier policies that
// decide whether a volume stays writable, and the sequence and directory readers.
#pragma once
#include "volume/udf_volume.h"

namespace udfm {

// How allocation descriptors being read are to be taken.
struct AllocationContext {
  ULONG AllocationType;  // 0 short, 1 long, 2 extended, 3 embedded
  ULONG FileType;
  ExtentList* Out;       // the extents found
  ULONG Node;            // whose continuation blocks are recorded
};

// One dispatch: Node (0 for volume structures), the bytes from the descriptor on, the
// descriptor's byte offset within Within (for its expected location), the bytes used out.
struct DispatchInput {
  ULONG Node;
  const UCHAR* Bytes;
  ULONG Available;  // bytes readable from Bytes
  ULONG Offset;
  const Extent* Within;
  AllocationContext* Allocation;  // null unless allocation descriptors are being read
  ULONG Directory;  // the directory whose identifiers are being read (0 none)
};

enum : ULONG { REVISION_KIND_DOMAIN = 0, REVISION_KIND_UDF = 1 };

bool CheckDescriptorTag(UdfVolume& Volume, const UCHAR* Bytes, ULONG Available, USHORT ExpectedId, ULONG Location);
bool CheckRevision(UdfVolume& Volume, const udf::EntityId* Id, ULONG SuffixKind);
void ApplyExclusionLists(UdfVolume& Volume, const udf::EntityId& Implementation);
bool DispatchDescriptor(UdfVolume& Volume, const DispatchInput& In, ULONG* Used);
// A descriptor of a mounted volume could not be read (the medium failed or the descriptor is
// damaged): the user is told once per volume, not once per block.
void NoticeReadFailure(UdfVolume& Volume);
bool ReadDescriptorSequence(UdfVolume& Volume, const Extent& Sequence, ULONG Node, AllocationContext* Allocation);
bool ReadDirectory(UdfVolume& Volume, ULONG Node, const ExtentList& Extents);
bool ParseAllocationDescriptors(UdfVolume& Volume, ULONG Node, const UCHAR* Bytes, ULONG Length,
                                ULONG AllocationType, ULONG FileType, ExtentList* Out);
// The anchor at Block, taken when it checks (main and reserve extents, tag serial).
bool ReadAnchor(UdfVolume& Volume, ULONG Block);
bool ReadSpaceBitmap(UdfVolume& Volume);
bool ReadSparingTables(UdfVolume& Volume);
// The Non-Allocatable Space of a 2.00 and later volume, from its system stream directory, as
// the node table's hidden file of the root. A directory that cannot be read leaves the volume
// readable but no longer writable.
bool ReadSystemStreams(UdfVolume& Volume);
// The file entry at Icb for Node: times, attributes, size, streams, allocation descriptors,
// and for a directory its contents.
bool ReadFileEntryOf(UdfVolume& Volume, ULONG Node, const Extent& Icb);

}  // namespace udfm
