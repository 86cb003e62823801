// What the file and volume slots share: finding the drive's volume, the checks before a
// change, the path argument, and handing the blocks of files and entries back to the volume.
#pragma once
#include <fscore/path_record.h>
#include <udf/file_lookups.h>

#include "slots/file_slots.h"

namespace udfm {

// Blocks a change must leave free besides what it needs itself.
constexpr ULONG kCreateMarginBlocks = 32;
constexpr ULONG kSizeMarginBlocks = 31;
constexpr ULONG kNoMargin = 0;
constexpr ULONG kUnallocatedBlock = 0xFFFFFFFF;

// The drive's volume with its writer's failed writes dealt with; null when there is none.
UdfVolume* EnterSlot(DRIVE Drive);
using udf::ComponentsOf;
using udf::FileOfNode;
using udf::LastComponent;
using udf::NodeIdOf;

// Whether the volume takes a change needing Margin blocks (reports a full medium itself).
bool HasRoomFor(UdfVolume& Volume, ULONG Margin);
// Before a change allocates under a node's access, where the allocator may not commit: when
// partition 0 has fewer free blocks than Blocks and a commit would give some back (freed
// extents, blocks held for queued entries, or another thread's commit about to end), it runs
// now, after any other one.
void GetFreedBlocksBack(UdfVolume& Volume, ULONGLONG Blocks);
// The auto-flush deadline starts again: the drive is being changed.
void NoteActivity(UdfVolume& Volume);
// Opens the integrity of a closed volume before its first change.
bool OpenIntegrity(UdfVolume& Volume);
// The volume can be written now, asked without reporting anything.
bool WritableNow(UdfVolume& Volume);

// Moves the extents that own blocks onto the volume's freed list; the others are dropped.
void FreeExtents(UdfVolume& Volume, ExtentList& Extents);
void FreeExtent(UdfVolume& Volume, const Extent& E);
// Lists the blocks a node holds on the medium (its data, its entry block and its
// allocation-descriptor blocks) without changing anything; false when there is no memory for
// the list.
// A delete gathers first and hands the list to the volume only once the node is gone, so that
// a delete that fails leaves the file whole.
bool GatherNodeStorage(UdfVolume& Volume, ULONG Id, ExtentList* Out);
// Moves gathered blocks onto the volume's freed list (nothing is allocated: it cannot fail).
void ReleaseGathered(UdfVolume& Volume, ExtentList& Gathered);

// The node that holds the path's last component (udf::LookupParent).
inline bool LookupParent(UdfVolume& Volume, const WCHAR* const* Path, udf::NodeInfo* Parent) {
  return udf::LookupParent(*Volume.Nodes, Path, Parent);
}

// Writes zeros up to DataOffset, the data (zeros for null Bytes), then zeros to the end of the
// extent's last block; every block is written, so nothing is read first.
bool WriteFramed(UdfVolume& Volume, ULONG Id, const Extent& Over, ULONG DataOffset, ULONG DataCount,
                 const UCHAR* Bytes);
// A file still held in its entry (one embedded map entry shorter than a block) moves to a block
// of its own, so that it can grow and be written on block storage. True when there was nothing
// to move.
bool MoveEmbeddedData(UdfVolume& Volume, ULONG Id, udf::NodeAccess* Access, bool* Changed);

// The Icb of an entry not written yet.
Extent UnallocatedIcb(UdfVolume& Volume);

}  // namespace udfm
