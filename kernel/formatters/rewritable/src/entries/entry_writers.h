// Nodes of the tree on the medium: file entries (below UDF 2.00) and extended file entries,
// file identifier descriptors, embedded and extent-based directories, long allocation
// descriptors continued in allocation extent descriptors, the system stream directory and the
// Non-Allocatable Space.
#pragma once
#include "volume/udf_volume.h"

namespace udfm {

bool WriteNode(UdfVolume& Volume, ULONG Node);
bool WriteStreamDirectory(UdfVolume& Volume);
bool WriteNonAllocatableSpace(UdfVolume& Volume);
// Builders, for a block buffer of the entry's size; true for a file, false for a node of
// another kind than file or directory.
bool BuildFileEntry(UdfVolume& Volume, ULONG Node, UCHAR* Buffer, bool* IsFile);
bool BuildExtendedFileEntry(UdfVolume& Volume, ULONG Node, UCHAR* Buffer, bool* IsFile);
// One file identifier descriptor for Node (Parent: the parent entry of directory Node).
bool BuildFileIdentifier(UdfVolume& Volume, ULONG Node, UCHAR* Buffer, bool Parent, ULONG Location, ULONG* Size);
ULONG FileIdentifierSize(UdfVolume& Volume, ULONG Node, bool Parent);

}  // namespace udfm
