// The three views of a write-once volume's blocks: absolute blocks of the medium, blocks of the
// physical partition, and virtual blocks (through the allocation table, or through the
// metadata file's extents on a volume that has a metadata partition). Every mapping answers
// kNoBlock for a block it cannot place; callers take that as not present.
#pragma once
#include <udf/osta_udf.h>
#include <udf/primitives.h>

#include "vat/vat_table.h"

namespace udfa {

class SpaceBudget;

struct PhysicalPartitionView {
  ULONG Start = 0;  // absolute block of the partition's first block
  bool Valid = false;
};

struct MetadataExtent {
  ULONG Start;  // block in the physical partition
  ULONG Blocks;
};

class MetadataPartitionView {
 public:
  MetadataPartitionView() = default;
  ~MetadataPartitionView() { Clear(); }
  MetadataPartitionView(const MetadataPartitionView&) = delete;
  MetadataPartitionView& operator=(const MetadataPartitionView&) = delete;

  // From a metadata partition map: the metadata file's and its mirror's locations; active on a
  // write-once medium when the file or its mirror lies below the capacity.
  void SetUp(const udf::MetadataPartitionMap& Map, const MediaLayout& Layout);
  // A metadata file's entry (read at At, its location or the mirror's): its allocation
  // descriptors become the extents. Each extent must lie inside the partition (PartitionBlocks
  // blocks long).
  bool LoadExtents(const UCHAR* Entry, ULONG Length, ULONG At, ULONG BlockSize, ULONG PartitionBlocks);
  // The physical partition block of a metadata block, or kNoBlock.
  ULONG Map(ULONG Block) const;
  void Clear();

  ULONG Location = 0;
  ULONG MirrorLocation = kNoBlock;
  bool Active = false;
  ULONG ExtentCount() const { return Count_; }

 private:
  MetadataExtent* Extents_ = nullptr;
  ULONG Count_ = 0;
};

// The views a SpaceBudget embeds, with the mappings between them.
class PartitionViews {
 public:
  PartitionViews(SpaceBudget* Budget, MediaLayout* Layout);

  // Resets the table and places the physical partition (kNoBlock or a start at or past the
  // capacity leaves it invalid).
  void Bind(ULONG PartitionStart);

  ULONG MapToPartitionBlock(const udf::Extent& E);
  ULONG MapToAbsoluteBlock(const udf::Extent& E);
  // Turns a block back into a virtual one by a linear search of the table.
  ULONG MapToVirtualBlock(const udf::Extent& E);

  VatTable Vat;
  PhysicalPartitionView Physical;
  MetadataPartitionView Metadata;

 private:
  ULONG MapVirtual(ULONG Block);
  ULONG SearchTable(ULONG PartitionBlock);

  SpaceBudget* Budget_;
  MediaLayout* Layout_;
};

}  // namespace udfa
