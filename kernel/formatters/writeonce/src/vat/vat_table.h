// The allocation table in memory: virtual block i of the virtual partition lives at the physical
// partition block that entry i holds. Rewriting an entry or directory appends a new copy and
// changes its entry; the whole table is appended again at each write-back.
#pragma once
#include <udf/page_stream.h>
#include <udf/osta_udf.h>
#include <udf/primitives.h>

#include "layout/media_layout.h"

namespace udfa {

class SpaceBudget;
struct PhysicalPartitionView;

// An entry with no block: the virtual block is free for reuse.
constexpr ULONG kFreeEntry = 0xFFFFFFFF;
constexpr ULONG kVatEntryBytes = 4;

class VatTable {
 public:
  VatTable(SpaceBudget* Budget, MediaLayout* Layout, PhysicalPartitionView* Physical);
  VatTable(const VatTable&) = delete;
  VatTable& operator=(const VatTable&) = delete;

  // Empties the table; false (and no resources reported) when its store cannot be had.
  bool Reset();
  bool Valid() const { return Valid_; }
  ULONG Count() const { return Count_; }
  ULONG FreeCount() const { return FreeCount_; }

  // The entry of a virtual block; kFreeEntry when invalid or past the end.
  ULONG ReadEntry(ULONG Virtual);
  // Writes Count entries from First; Value rises by one per entry unless it is kFreeEntry. A gap
  // after the old end is filled with free entries. Keeps the table's reservation equal to Blocks.
  bool SetEntries(ULONG First, ULONG Value, ULONG Count);
  // Blocks the table takes when written in the volume's form; 0xFFFFFFFF when invalid.
  ULONG Blocks() const;
  // A virtual block for a new entry (its entry set to 0: allocated, not placed yet), the lowest
  // free one first; 0xFFFFFFFF on failure.
  ULONG AllocateEntry();
  // Takes Blocks blocks at the append point and maps virtual blocks to them; Out gets the first
  // virtual block and the length.
  bool AllocateMapped(ULONG Blocks, udf::Extent* Out, ULONG Category, bool Emergency);
  // Points the entries of a virtual extent at newly taken blocks.
  bool Relocate(const udf::Extent& Virtual, ULONG Category);

  // The largest count a table may reach (the blocks the partition can hold).
  ULONG MaxEntries() const;
  // The form the table is written in (a UDF revision) and whether it changed since then.
  USHORT Revision = udf::UDF_REVISION_150;
  // The write revisions the recorded header asked (0: the table's own revision); a later
  // header never asks less.
  USHORT MinimumWriteRevision = 0;
  USHORT MaximumWriteRevision = 0;
  bool Unchanged = false;

 private:
  ULONG FindFree();
  void SyncReservation();

  SpaceBudget* Budget_;
  MediaLayout* Layout_;
  PhysicalPartitionView* Physical_;
  udf::RecordStore Store_;  // record 0: Count_ little-endian words
  ULONG Count_ = 0;
  ULONG FreeCount_ = 0;
  ULONG LowestFree_ = kFreeEntry;  // byte offset of the lowest free entry known
  bool Valid_ = false;
};

}  // namespace udfa
