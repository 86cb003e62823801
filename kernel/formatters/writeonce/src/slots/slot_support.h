// What the write-once formatter's file and volume slots share: finding the drive's volume, the
// steps every change runs first and last, and the virtual blocks of new and deleted nodes.
#pragma once
#include <udf/file_lookups.h>

#include "volume/udfa_volume.h"

namespace udfa {

using udf::ComponentsOf;
using udf::FileOfNode;
using udf::FindOpenFile;
using udf::LastComponent;
using udf::NodeIdOf;

// Space a change must leave unreserved besides what it writes itself, in blocks.
constexpr ULONG kCreateMarginBlocks = 64;
constexpr ULONG kChangeMarginBlocks = 1;

// The drive's mounted volume; null when there is none.
UdfaVolume* EnterSlot(DRIVE Drive);
// Whether the volume may be written, without reporting anything.
bool WritableNow(UdfaVolume& Volume);
// The steps before a change of the volume: writable (a read-only mark or a closed medium
// reports RESULT_WRITEPROTECTED, a foreign volume RESULT_MEDIAFULL), the auto-flush deadline
// restarted, room for the margin (none asked when RoomPromised), and a closed last session
// opened again.
bool BeginChange(UdfaVolume& Volume, ULONGLONG MarginBytes, bool RoomPromised = false);
// After a successful change: the volume is no longer clean.
void EndChange(UdfaVolume& Volume);
ULONGLONG BlocksToBytes(const UdfaVolume& Volume, ULONGLONG Blocks);

// A fresh entry of the allocation table as a new node's entry; false (RESULT_NORESOURCES)
// when the table has none.
bool NewNodeIcb(UdfaVolume& Volume, Extent* Icb);
// The table entry of a node's entry becomes free for reuse.
void FreeNodeIcb(UdfaVolume& Volume, const Extent& Icb);
void FreeNodeEntry(UdfaVolume& Volume, ULONG Id);

}  // namespace udfa

namespace udfa {

// Reads Count bytes of a file from Offset through its map and the append writer; the node's
// access is let go while the medium is read. False past the end of the map or on a failed
// read (RESULT_READFAILURE).
bool ReadFileBytes(UdfaVolume& Volume, ULONG Id, ULONGLONG Offset, ULONG Count, UCHAR* To);
// Writes Count bytes (zeros for null Data) at Offset, inside the file's size, by appending.
bool WriteFileBytes(UdfaVolume& Volume, ULONG Id, ULONGLONG Offset, ULONGLONG Count, const UCHAR* Data);

}  // namespace udfa
