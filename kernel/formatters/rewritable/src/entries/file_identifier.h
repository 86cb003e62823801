// One file identifier descriptor from its parts, for directories whose entries are not nodes
// of their own (the parent entry, the system stream directory).
#pragma once
#include "volume/udf_volume.h"

namespace udfm {

struct IdentifierTarget {
  Extent Icb;  // the entry the identifier points at
  ULONGLONG UniqueId;
  UCHAR Characteristics;
  const WCHAR* Name;  // null for a parent entry
};

// Bytes built (with the padding), 0 when the name does not fit an identifier.
ULONG BuildIdentifier(UdfVolume& Volume, UCHAR* Buffer, const IdentifierTarget& Target, ULONG Location);
// Whether a directory's entry lists Child: from 2.00 the root leaves out the Non-Allocatable
// Space (a stream of the system stream directory), and a child without a name is not listed.
bool ListedInDirectory(UdfVolume& Volume, ULONG Directory, ULONG Child);
// The bytes of a directory's identifiers, its parent entry included; 0 when a name cannot be
// carried by an identifier.
ULONGLONG DirectoryIdentifierBytes(UdfVolume& Volume, ULONG Directory);
// The entry of Node, with a block of its partition allocated when it has none yet.
bool EntryLocation(UdfVolume& Volume, ULONG Node, Extent* Icb);
constexpr ULONG kMaxIdentifierBytes = 296;  // 38 fixed bytes and 255 name bytes, padded

}  // namespace udfm
