// The plan of a new volume: the blocks a format sets aside before it places the partition
// (anchors, structures, spare area, defects), kept sorted by start with no two overlapping,
// and a first-fit search for room among them.
#pragma once
#include <udf/primitives.h>

namespace udfm {

class ReservedList {
 public:
  // Capacity: blocks of the medium; nothing is planned at or beyond it.
  ReservedList(ULONG BlockSize, ULONG Capacity) : BlockSize_(BlockSize), Capacity_(Capacity) {}
  ~ReservedList() { Extents.Clear(); }
  ReservedList(const ReservedList&) = delete;
  ReservedList& operator=(const ReservedList&) = delete;

  // Adds Blocks blocks at Block; false when they overlap a planned extent, lie beyond the
  // medium, or no memory was had.
  bool Insert(ULONG Block, ULONG Blocks, udf::ExtentKind Kind);
  // The first room of Blocks blocks from block 0, planned and returned; false when none.
  bool Allocate(ULONG Blocks, udf::Extent* Out);
  // Where the planned run reaching From ends: walking the list from From, an extent that
  // starts at most one packet after the current end moves it to the extent's end rounded up
  // to a packet; the first extent further away ends the walk.
  ULONG EndOfRun(ULONG From, ULONG Packet) const;
  ULONGLONG EndBlock(const udf::Extent& E) const;

  udf::ExtentList Extents;  // absolute blocks (partition -1), sorted by start

 private:
  ULONG BlockSize_;
  ULONG Capacity_;
};

}  // namespace udfm
