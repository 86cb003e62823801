// What the allocation table reads from and gives to the volume that holds it: the volume keeps
// these fields (or hands them over at mount), and implements the block source the search reads
// through.
#pragma once
#include <nt/types.h>

#include "layout/media_layout.h"

namespace udfa {

// Fields of the volume that reading or writing the table sets or needs.
struct VatVolumeFields {
  bool Clean = false;  // the table found is complete: nothing to write back yet
  ULONGLONG NextUniqueId = 0;
  ULONG NumberOfFiles = 0;
  ULONG NumberOfDirectories = 0;
  bool ReadOnly = false;  // the table's revision is not one this formatter writes
  bool UseUdf15 = false;  // configuration: 1.50 tables are writable
  bool HasIdentifier = false;
  UCHAR LogicalVolumeIdentifier[128] = {};  // dstring, from a 2.00 header
  ULONG VatIcbLocation = kNoBlock;  // physical partition block of the entry found at mount
  bool NoVatFound = false;
  bool IcbBufferHoldsEntry = false;  // the volume's entry buffer holds the last table's entry
};

// One block of the medium at a time, as the append writer reads it, and what the search tells
// the volume while it looks for a table.
class VatBlockSource {
 public:
  virtual ~VatBlockSource() = default;
  // Reads the block at an absolute address into Buffer (one block); false on a read error.
  virtual bool ReadBlock(ULONG Absolute, UCHAR* Buffer) = 0;
  // A block the table maps holds data: the writer's map of recorded ranges takes it.
  virtual void NoteRecorded(ULONG Absolute) { (void)Absolute; }
  // The last written block was no table: the volume tells the user that it recovers, and the
  // scan's progress over TotalBlocks blocks follows.
  virtual void RecoveryStarted(ULONG TotalBlocks) { (void)TotalBlocks; }
  virtual void RecoveryProgress(ULONG DoneBlocks) { (void)DoneBlocks; }
};

// Blocks appended at the address the budget handed out, as the append writer takes them.
class VatBlockSink {
 public:
  virtual ~VatBlockSink() = default;
  // Writes Blocks blocks at an absolute address; Data null writes filler.
  virtual bool WriteBlocks(ULONG Absolute, const UCHAR* Data, ULONG Blocks) = 0;
};

}  // namespace udfa
