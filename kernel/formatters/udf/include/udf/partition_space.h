// The free space of one partition of a mounted rewritable volume: its geometry, its sparing
// map, its free-space bitmap in memory and the counters with which the formatter reserves room
// for metadata before it allocates it. Allocation runs forward from a cursor kept in packets,
// wraps once, never runs into the part of the medium not yet background-formatted, and retries
// once after the volume's commit has returned freed extents.
#pragma once
#include <runtime/memory.h>
#include <runtime/sync.h>
#include <udf/osta_udf.h>
#include <udf/page_stream.h>
#include <udf/primitives.h>

namespace udf {

class PartitionSpace;

// What the allocator needs of its volume and of the drive's block interface. The volume
// object implements it; tests give a model.
class SpaceVolume {
 public:
  virtual PartitionSpace* Partitions() = 0;  // the head of the volume's list
  virtual ULONG BlockSize() = 0;
  virtual ULONG PacketBlocks() = 0;
  // Whether Commit may run here to get freed blocks back: not inside this thread's own
  // commit, and not while this thread holds a node half-changed (the commit would write it).
  virtual bool MayCommit() = 0;
  // Returns the freed extents of deleted and truncated files to the bitmaps.
  virtual bool Commit() = 0;
  virtual ULONG HighestUsedBlock() = 0;  // 0xFFFFFFFF when unknown
  virtual ULONG FormattedUpTo() = 0;  // absolute block
  virtual void SetFormattedUpTo(ULONG Block) = 0;
  virtual ULONG Capacity() = 0;  // blocks of the medium
  virtual bool StopRequested() = 0;
  virtual void MarkSpaceBitmapChanged() = 0;
  virtual void MarkFastFormatChanged() = 0;
  // Block interface, partition 0: the start of the region not formatted yet; the next defect
  // at or after From (an absolute address and the mask of its defective blocks); a nudge to
  // the drive to format up to Target.
  virtual bool GetUnformattedRegion(ULONG* Start) = 0;
  virtual bool GetNextDefectAddress(ULONG From, ULONG* Address, ULONG* Mask) = 0;
  virtual void YieldToBackgroundFormat(ULONG Target) = 0;
  virtual ULONG ReverseTranslate(ULONG Absolute) = 0;  // absolute block to partition block
  virtual void AppendNonAllocatable(ULONG Block, ULONG Count) = 0;

 protected:
  ~SpaceVolume() = default;
};

// Kinds of FreeCount and AllocateExtents.
enum : ULONG {
  SPACE_DATA = 1,
  SPACE_METADATA = 16,
};
constexpr USHORT kAbsolutePartition = 0xFFFF;  // block numbers are absolute
constexpr ULONG kUnknownBlock = 0xFFFFFFFF;
// Blocks at the end of the medium that background formatting does not cover.
constexpr ULONG kBackgroundFormatTail = 4992;

class PartitionSpace : public Rtl::HeapObject {
 public:
  explicit PartitionSpace(SpaceVolume* Volume);
  ~PartitionSpace();
  PartitionSpace(const PartitionSpace&) = delete;
  PartitionSpace& operator=(const PartitionSpace&) = delete;

  bool Valid() const { return Lock != nullptr; }  // false when the lock could not be had

  ULONG FreeCount(ULONG Kind);
  ULONG Reserve(ULONG Count, bool Absolute);
  bool Release(ULONG Count);
  ULONG GetBitmapWord(ULONG Position);
  void SetBitmapWord(ULONG Position, ULONG Word);
  // Fills an empty bitmap from a disc's (bit n of byte n / 8 is block n, 1 free) in one piece,
  // as SetBitmapWord word by word would: blocks from BitCount and from the partition's end on
  // are used. HighestUsed gets the highest used block (kUnknownBlock when none). False, and
  // nothing changed, when the bitmap is not empty or memory could not be had.
  bool LoadBitmap(const UCHAR* Bits, ULONG BitCount, ULONG* HighestUsed);
  bool AreBitsSet(ULONG Start, ULONG Count);
  ULONG ExclusionMask(ULONG Start, const ExtentList& Sorted);
  ULONG ToAbsolute(ULONG Block) const { return Id == kAbsolutePartition ? Block : Start + Block; }
  void EnsureFormatted(bool Stop);
  bool AllocateExtents(ULONG Bytes, ULONG* FirstBlock, ULONG* AllocatedBytes, ULONG Kind);
  // Copies a sparing map (entries as the sparing table holds them); false without memory.
  bool SetSparingMap(const SparingMapEntry* Entries, USHORT Count);
  // The defects the drive reports between the absolute blocks From and Until (what background
  // formatting has just covered): their free blocks become used and join the non-allocatable
  // space.
  void MergeDefects(ULONG From, ULONG Until);

  USHORT Id = 0;
  ULONG Start = 0;
  ULONG Length = 0;
  PartitionSpace* Next = nullptr;
  USHORT SparingCount = 0;
  SparingMapEntry* SparingMap = nullptr;
  Semaphore* Lock;
  ULONG Cursor = 0;  // in packets
  PageStream Bitmap;  // bit n is block n, 1 free
  bool HasBitmap = false;
  SpaceVolume* Volume;
  ULONG FreeBlocks = 0;
  ULONG Reserved = 0;
  ULONG Settled = 0;

 private:
  bool ScanForRun(ULONG Needed, bool Partial, ULONG* RunStart, ULONG* RunLength);
  void ClearRun(ULONG RunStart, ULONG RunLength);
};

// The record with that Id; number 1 is looked up as 0.
PartitionSpace* FindPartition(PartitionSpace* List, ULONG Number);

}  // namespace udf
