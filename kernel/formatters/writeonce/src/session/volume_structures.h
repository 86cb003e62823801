// The descriptors of a write-once volume with its values, one block at a time: the volume
// descriptor sequence (primary, logical volume with its physical and virtual partition maps,
// partition, unallocated space, logical volume information, terminator), the integrity
// sequence, the anchor, the recognition records and the file set descriptor. Each builder fills
// a zeroed block for the place it is written to, so a test checks it without a medium.
#pragma once
#include <udf/builders/descriptor_stamp.h>

#include "session/session_layout.h"

namespace udfa {

// What a volume's descriptors say of it.
struct VolumeValues {
  udf::VolumeStamp Stamp;
  const WCHAR* Label;
  udf::LocalTime Creation;  // of the volume: integrity descriptor and file set
  udf::LocalTime Recorded;  // the root's creation: the primary descriptor's recording time
  udf::Extent Main, Reserve, Integrity;  // absolute
  udf::Extent FileSet, Root, StreamDirectory;  // virtual; StreamDirectory from UDF 2.00 on
  ULONG PartitionStart;
  ULONG PartitionBlocks;
  ULONG BlockSize;
  ULONGLONG NextUniqueId;
  ULONG Files, Directories;
};

// Descriptor Index of a volume descriptor sequence (0 primary .. 5 terminator; zeros after),
// at absolute block Location.
bool BuildSequenceBlock(const VolumeValues& Values, ULONG Index, UCHAR* Block, ULONG Location);
// Block Index of the integrity sequence: the descriptor of type Type (INTEGRITY_OPEN or
// INTEGRITY_CLOSE), then a terminator.
bool BuildIntegrityBlock(const VolumeValues& Values, ULONG Index, ULONG Type, UCHAR* Block, ULONG Location);
void BuildVolumeAnchor(const VolumeValues& Values, UCHAR* Block, ULONG Location);
// The file set descriptor for its virtual block.
void BuildVolumeFileSet(const VolumeValues& Values, UCHAR* Block);
// Any block of a new session's start (SessionLayout::BlockAt), with the integrity descriptor open.
bool BuildSessionBlock(const SessionLayout& Layout, const VolumeValues& Values, ULONG Block, UCHAR* Buffer);
// A block of the recognition sequence that starts a session (16 zero blocks, the records,
// zeros to the 32nd block).
void BuildRecognitionSequenceBlock(USHORT Revision, ULONG Offset, UCHAR* Block);

}  // namespace udfa
