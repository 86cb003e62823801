// What the descriptor handlers and the mount sequence share: one dispatch that every
// descriptor read from the medium passes, bounded reads through the append writer, and the
// implementation identifiers that decide whether a volume is this system's own.
#pragma once
#include "volume/udfa_volume.h"

namespace udfa {

// How allocation descriptors being read are to be taken.
struct AllocationContext {
  ULONG AllocationType;  // ICB flags' kind: short, long, extended
  ULONG FileType;
  SHORT Partition;  // of short allocation descriptors: the partition of the entry holding them
  ExtentList* Out;
};

// One dispatch: Node (0 for volume structures), the bytes from the descriptor on, the
// descriptor's byte offset within Within (for its expected location), the bytes used out.
struct DispatchInput {
  ULONG Node;
  const UCHAR* Bytes;
  ULONG Available;  // bytes readable from Bytes
  ULONG Offset;
  const Extent* Within;
  AllocationContext* Allocation;  // null unless an entry's allocation descriptors are read
};

// The tag check of every descriptor (UdfaVolume::CheckDescriptorTag with the bytes readable).
bool CheckTag(UdfaVolume& Volume, const UCHAR* Bytes, ULONG Available, USHORT ExpectedId, ULONG Location);
bool Dispatch(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);

// Count bytes from Offset within From through the append writer; false when the extent has
// no length, the range leaves it or the read fails.
bool ReadVolumeBytes(UdfaVolume& Volume, const Extent& From, ULONGLONG Offset, ULONG Count, void* Buffer);
Extent MakeExtent(ULONG Block, ULONG Bytes, SHORT Partition);
// The partition reference the file set, directories and entries take: the metadata partition
// when the volume has one, else the one the disc names.
SHORT EntryPartition(UdfaVolume& Volume, SHORT Recorded);

// This system's identifiers, compared over the identifier field's 23 bytes.
bool IsOwnApplication(const udf::EntityId& Id);      // primary volume descriptor
bool IsOwnPartitionWriter(const udf::EntityId& Id);  // partition descriptor
bool IsOwnIntegrityWriter(const udf::EntityId& Id);  // integrity descriptor's implementation use
// The volume's UDF revision from an identifier's suffix, when none is known yet.
void TakeRevision(UdfaVolume& Volume, const udf::EntityId& Id);

// Handlers, by descriptor (dispatch calls them with the checked tag; Used starts as CRC
// length + 16).
bool HandlePrimaryVolume(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleImplementationUse(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandlePartition(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleLogicalVolume(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleUnallocatedSpace(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleTerminating(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleIntegrity(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleFileSet(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleFileIdentifier(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleAllocationExtent(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);
bool HandleFileEntry(UdfaVolume& Volume, const DispatchInput& In, ULONG* Used);

// The entry at Icb for Node: only a file entry or an extended file entry may stand there.
bool ReadEntryOf(UdfaVolume& Volume, ULONG Node, const Extent& Icb);

}  // namespace udfa
