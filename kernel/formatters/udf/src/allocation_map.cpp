// Allocation maps of files: a 24-byte header and 24-byte entries in file order, one record of
// Extents per file; the blocks of continued allocation descriptors in AedBlocks. FileOffset
// values are kept valid for every entry.
#include <udf/node_table.h>

#include <cstring>

#include "node_table_lock.h"

namespace udf {

namespace {
// Opens a file's map under the table lock, then seeks, remaps or resizes its extents.
// BeginNodeAccess copies the stored header into the NodeAccess and keeps the lock until
// EndNodeAccess; the editing methods work on that copy, so a SetExtentList on the same node in
// between would leave it stale. Inserting and deleting entries changes the count in the copy
// alone; RecomputeOffsets then renews the offsets and writes the header back. Extents dropped from
// a map go to the caller in a list rather than being freed here.
constexpr ULONG kNoRecord = 0xFFFFFFFF;

// Tells whether Block names blocks on the medium. In an embedded extent it is the index of an
// in-memory copy, so treating it as a block would give back space that belongs to something else.
bool HasBlocks(const Extent& E) {
  return E.Partition != kEmbeddedPartition && (E.Kind() == ExtentRecorded || E.Kind() == ExtentAllocated);
}

// Byte position of an entry in its record: with 24 bytes each for header and entry, entry 2 starts
// at 24 + 2 * 24 = 72.
ULONG EntryAt(ULONG Index) { return sizeof(AllocationHeader) + Index * sizeof(AllocationEntry); }
}  // namespace

// Answers the number under which both stores hold the new map, or kNoRecord. A failure after
// Extents has grown leaves an unused record there; the loop of the next call brings AedBlocks
// level before a new number is taken.
ULONG NodeTable::NewAllocationRecord() {
  TableLock guard(this);
  // Both stores keep the same numbering, even after one of them failed to grow.
  while (AedBlocks.RecordCount() < Extents.RecordCount())
    if (!AedBlocks.AppendRecord()) return kNoRecord;
  ULONG record = Extents.RecordCount();
  if (!Extents.AppendRecord()) return kNoRecord;
  if (!AedBlocks.AppendRecord() || !Extents.ResizeRecord(record, sizeof(AllocationHeader))) return kNoRecord;
  return record;
}

// On success the lock stays held and LockDepth stays raised, so each true answer needs its
// EndNodeAccess. On failure both are undone and Id is -1, which makes a later EndNodeAccess do
// nothing.
bool NodeTable::BeginNodeAccess(ULONG Id, NodeAccess* Access) {
  SemLock(Lock);
  LockDepth++;
  NodeHeader header;
  ULONG record;
  if (ReadNode(Id, &header, nullptr, true) && (record = header.AllocationRecord) < Extents.RecordCount() &&
      Extents.RecordLength(record) >= sizeof(AllocationHeader)) {
    Extents.ReadBytes(record, 0, &Access->Header, sizeof(AllocationHeader));
    ULONG entries = (Extents.RecordLength(record) - sizeof(AllocationHeader)) / sizeof(AllocationEntry);
    // A stored count larger than the record has room for is refused here, since ReadEntry checks
    // an index against this count and not against the record's length.
    if (Access->Header.Count <= entries) {
      Access->Id = LONG(Id);
      Access->Record = LONG(record);
      Access->AedCount = AedBlocks.RecordLength(record) / sizeof(ULONG);
      OpenAccesses++;
      return true;
    }
  }
  Access->Id = -1;
  Access->Record = -1;
  LockDepth--;
  SemUnlock(Lock);
  return false;
}

// Does not write Access->Header back: edits must have stored it already. Any Mode but
// kEndAccessOnly becomes the node's State, and NODE_CHANGED also marks the node for archiving and
// queues it. False means that the queueing failed; the access is closed even then.
bool NodeTable::EndNodeAccess(NodeAccess* Access, ULONG Mode) {
  if (Access->Id < 0) return true;
  // The map is whole again: queueing the node below may commit.
  OpenAccesses--;
  bool ok = true;
  if (Mode != kEndAccessOnly) {
    NodeHeader header;
    ULONG id = ULONG(Access->Id);
    // The header is read afresh, so that a Size stored by SetFileSize during the access is kept.
    if (ReadHeader(id, &header, nullptr)) {
      header.State = Mode;
      if (Mode == NODE_CHANGED) header.Attributes |= NODE_ARCHIVE;
      StoreHeader(id, header);
      if (Mode == NODE_CHANGED) ok = QueueLocked(id, header.Depth, nullptr);
    }
  }
  Access->Id = -1;
  Access->Record = -1;
  // BusyPending is tested and cleared while the lock is held, but the volume is called after the
  // unlock, and not before the outermost holder has left.
  bool notify = --LockDepth == 0 && BusyPending;
  if (notify) BusyPending = false;
  SemUnlock(Lock);
  if (notify) Volume->QueueBecameBusy();
  return ok;
}

// Appends at the end of the node's list: with three blocks held, the new one goes in at byte 12.
// AedCount moves only when the insertion succeeded.
bool NodeTable::AddAedBlock(NodeAccess* Access, ULONG Block) {
  if (Access->Record < 0) return false;
  if (!AedBlocks.InsertBytes(ULONG(Access->Record), Access->AedCount * sizeof(ULONG), &Block, sizeof(Block)))
    return false;
  Access->AedCount++;
  return true;
}

bool NodeTable::GetAedBlock(NodeAccess* Access, ULONG Index, ULONG* Block) {
  if (Access->Record < 0 || Index >= Access->AedCount) return false;
  AedBlocks.ReadBytes(ULONG(Access->Record), Index * sizeof(ULONG), Block, sizeof(ULONG));
  return true;
}

// Later blocks move down by one index, so a caller that removes several while counting upwards
// would pass over some.
bool NodeTable::RemoveAedBlock(NodeAccess* Access, ULONG Index) {
  if (Access->Record < 0 || Index >= Access->AedCount) return false;
  AedBlocks.DeleteBytes(ULONG(Access->Record), Index * sizeof(ULONG), sizeof(ULONG));
  Access->AedCount--;
  return true;
}

bool NodeTable::ReadEntry(const NodeAccess* Access, ULONG Index, AllocationEntry* Entry) {
  if (Access->Record < 0 || Index >= Access->Header.Count) return false;
  Extents.ReadBytes(ULONG(Access->Record), EntryAt(Index), Entry, sizeof(*Entry));
  return true;
}

// Unlike ReadEntry this checks nothing: the access must be open and the index below the count.
void NodeTable::WriteEntry(const NodeAccess* Access, ULONG Index, const AllocationEntry& Entry) {
  Extents.WriteBytes(ULONG(Access->Record), EntryAt(Index), &Entry, sizeof(Entry));
}

void NodeTable::StoreAccessHeader(const NodeAccess* Access) {
  Extents.WriteBytes(ULONG(Access->Record), 0, &Access->Header, sizeof(AllocationHeader));
}

bool NodeTable::GetExtentEntry(NodeAccess* Access, ULONG Index, Extent* Out) {
  AllocationEntry entry;
  if (!ReadEntry(Access, Index, &entry)) return false;
  *Out = entry.Value;
  return true;
}

// Finds the entry that holds the byte at Offset and leaves its index in Header.Cursor, where
// MapRange and SetFileSize pick it up. The search starts at the last cursor, which keeps
// sequential access short, and falls back to entry 0 when Offset lies before it. An offset on a
// boundary belongs to the later entry: after a first entry of 4096 bytes, offset 4096 finds entry
// 1. False for an empty map or an offset at or past the total length.
bool NodeTable::SeekExtent(NodeAccess* Access, ULONGLONG Offset, AllocationEntry* Entry) {
  AllocationHeader& h = Access->Header;
  if (h.Count == 0 || Offset >= h.TotalLength) return false;
  ULONG i = h.Cursor < h.Count && Offset != 0 ? h.Cursor : 0;
  AllocationEntry e;
  ReadEntry(Access, i, &e);
  if (Offset < e.FileOffset) {
    i = 0;
    ReadEntry(Access, 0, &e);
  }
  while (Offset >= e.FileOffset + e.Value.Length()) {
    if (++i >= h.Count) return false;
    ReadEntry(Access, i, &e);
  }
  if (h.Cursor != i) {
    h.Cursor = i;
    StoreAccessHeader(Access);
  }
  *Entry = e;
  return true;
}

// Renews FileOffset from entry From on, trusting the entry before it; From may be at most the
// count. With lengths 4096, 2048 and 6144 and From 1, entries 1 and 2 get offsets 4096 and 6144
// and the total becomes 12288. It also pulls the cursor back into range and stores the header,
// which makes earlier insertions and deletions permanent.
void NodeTable::RecomputeOffsets(NodeAccess* Access, ULONG From) {
  AllocationHeader& h = Access->Header;
  ULONGLONG offset = 0;
  AllocationEntry e;
  if (From > 0 && ReadEntry(Access, From - 1, &e)) offset = e.FileOffset + e.Value.Length();
  for (ULONG i = From; i < h.Count; i++) {
    ReadEntry(Access, i, &e);
    e.FileOffset = offset;
    WriteEntry(Access, i, e);
    offset += e.Value.Length();
  }
  h.TotalLength = offset;
  h.ValidCount = h.Count;
  if (h.Cursor >= h.Count) h.Cursor = h.Count ? h.Count - 1 : 0;
  StoreAccessHeader(Access);
}

// The new entries take the indices from At on. Until RecomputeOffsets runs, the stored header
// still has the old count and later offsets may be wrong.
bool NodeTable::InsertEntries(NodeAccess* Access, ULONG At, const AllocationEntry* Entries, ULONG Count) {
  if (!Extents.InsertBytes(ULONG(Access->Record), EntryAt(At), Entries, Count * sizeof(AllocationEntry)))
    return false;
  Access->Header.Count += Count;
  return true;
}

void NodeTable::DeleteEntries(NodeAccess* Access, ULONG At, ULONG Count) {
  Extents.DeleteBytes(ULONG(Access->Record), EntryAt(At), Count * sizeof(AllocationEntry));
  Access->Header.Count -= Count;
}

// Joins contiguous entries of the same kind, looking at every pair from From up to the pair
// that ends at Through (the changed entries and their successor), and on while joins go on.
// An entry whose length is not a whole number of blocks is never joined: its successor's
// bytes would move into its last block.
void NodeTable::Normalise(NodeAccess* Access, ULONG From, ULONG Through) {
  AllocationHeader& h = Access->Header;
  ULONG i = From;
  AllocationEntry a;
  if (!ReadEntry(Access, i, &a)) return;
  while (i + 1 < h.Count) {
    AllocationEntry b;
    ReadEntry(Access, i + 1, &b);
    ULONG aLength = a.Value.Length();
    // Embedded extents are left out because their Block values are indices: two neighbouring
    // numbers do not mean adjoining data.
    bool joinable = aLength < kMaxExtentBytes && a.Value.Kind() == b.Value.Kind() &&
                    a.Value.Partition == b.Value.Partition && a.Value.Partition != kEmbeddedPartition &&
                    aLength % BlockSize == 0 &&
                    ULONGLONG(b.Value.Block) == ULONGLONG(a.Value.Block) + aLength / BlockSize;
    if (!joinable) {
      if (i + 1 >= Through) break;
      i++;
      a = b;
      continue;
    }
    ULONGLONG sum = ULONGLONG(aLength) + b.Value.Length();
    if (sum <= kMaxExtentBytes) {
      a.Value.SetLength(ULONG(sum));
      WriteEntry(Access, i, a);
      DeleteEntries(Access, i + 1, 1);
      // The deletion moved all later entries down by one, and the last pair to look at moves with
      // them.
      if (Through > i + 1) Through--;
      continue;
    }
    // The two do not fit one extent, so the first is filled up and the second gives up its leading
    // bytes, its Block advancing to match. The full extent is not joinable any more, and the walk
    // goes on from the second.
    ULONG moved = kMaxExtentBytes - aLength;
    a.Value.SetLength(kMaxExtentBytes);
    WriteEntry(Access, i, a);
    b.Value.Block += moved / BlockSize;
    b.Value.SetLength(b.Value.Length() - moved);
    b.FileOffset += moved;
    WriteEntry(Access, i + 1, b);
    i++;
    a = b;
  }
  RecomputeOffsets(Access, From);
}

namespace {
// The part [From, To) of an entry, as its own extent.
Extent Piece(const AllocationEntry& E, ULONGLONG From, ULONGLONG To, ULONG BlockSize) {
  // An unallocated extent keeps its Block, as it has no blocks to step over. Otherwise, with
  // 2048-byte blocks, the part of an entry at offset 4096 and block 100 that starts at offset 8192
  // begins at block 102.
  Extent piece = E.Value;
  ULONG skip = ULONG(From - E.FileOffset);
  if (HasBlocks(E.Value) || E.Value.Kind() != ExtentUnallocated) piece.Block += skip / BlockSize;
  piece.SetLength(ULONG(To - From));
  return piece;
}
}  // namespace

// Puts New over the file range that starts at Offset and appends the old extents of that range to
// Replaced, embedded ones excepted. The range must lie within the file, start on a block and end
// on one or at the file's end. With 2048-byte blocks and one extent of 10240 bytes at block 100,
// mapping 4096 bytes at offset 4096 to block 500 leaves blocks 100, 500 and 104 with 4096, 4096
// and 2048 bytes, and Replaced gets 4096 bytes at block 102.
bool NodeTable::MapRange(NodeAccess* Access, ULONGLONG Offset, const Extent& New, ExtentList* Replaced) {
  AllocationHeader& h = Access->Header;
  ULONGLONG length = New.Length();
  ULONGLONG end = Offset + length;
  if (Access->Record < 0 || length == 0 || Offset % BlockSize || end > h.TotalLength) return false;
  if (length % BlockSize && end != h.TotalLength) return false;
  AllocationEntry first, last;
  if (!SeekExtent(Access, Offset, &first)) return false;
  ULONG i = h.Cursor;
  // The last byte of the range is sought, since end itself belongs to the next entry or lies past
  // the file. This seek moves the cursor, so i had to be taken before it.
  if (!SeekExtent(Access, end - 1, &last)) return false;
  ULONG j = h.Cursor;
  ExtentList covered;
  AllocationEntry pieces[3];
  ULONG count = 0;
  bool embedded = false;
  for (ULONG k = i; k <= j; k++) {
    AllocationEntry e;
    ReadEntry(Access, k, &e);
    embedded |= e.Value.Partition == kEmbeddedPartition;
    ULONGLONG from = e.FileOffset > Offset ? e.FileOffset : Offset;
    ULONGLONG to = e.FileOffset + e.Value.Length() < end ? e.FileOffset + e.Value.Length() : end;
    if (e.Value.Partition != kEmbeddedPartition && !covered.PushBack(Piece(e, from, to, BlockSize))) {
      covered.Clear();
      return false;
    }
  }
  if (embedded) {
    // Embedded data is replaced whole, in place.
    if (first.FileOffset != Offset || last.FileOffset + last.Value.Length() != end) {
      covered.Clear();
      return false;
    }
  } else if (first.FileOffset < Offset) {
    pieces[count++] = AllocationEntry{Piece(first, first.FileOffset, Offset, BlockSize), first.FileOffset};
  }
  pieces[count++] = AllocationEntry{New, Offset};
  if (!embedded && last.FileOffset + last.Value.Length() > end)
    pieces[count++] = AllocationEntry{Piece(last, end, last.FileOffset + last.Value.Length(), BlockSize), end};
  // The new entries go in behind the old ones before those are deleted: the insertion can fail for
  // want of memory, and the map then still holds its old extents.
  if (!InsertEntries(Access, j + 1, pieces, count)) {
    covered.Clear();
    return false;
  }
  DeleteEntries(Access, i, j - i + 1);
  RecomputeOffsets(Access, i);
  // Starts at the predecessor and reaches to the successor, as New may adjoin either of them.
  Normalise(Access, i ? i - 1 : 0, i + count);
  Replaced->Append(covered);
  return true;
}

// Cuts the map or extends it with unallocated extents; an equal size changes only the node's
// header. Extents cut off that hold blocks are appended to Freed.
bool NodeTable::SetFileSize(NodeAccess* Access, ULONGLONG NewSize, ExtentList* Freed) {
  AllocationHeader& h = Access->Header;
  if (Access->Record < 0) return false;
  ULONG id = ULONG(Access->Id);
  if (NewSize < h.TotalLength) {
    // Write-once media: the blocks promised to the not-allocated extents cut off go back.
    const ULONG promised = Budget ? UnallocatedBlocksFrom(Access, NewSize) : 0;
    AllocationEntry e;
    SeekExtent(Access, NewSize, &e);
    ULONG k = h.Cursor;
    ULONG keep = ULONG(NewSize - e.FileOffset);
    // The list is complete before the map is touched, so running out of memory here leaves every
    // extent in place.
    ExtentList freed;
    // Only extents that hold blocks are handed back; unallocated ones own none.
    ULONG keptBlocks = RoundUpToBlock(keep, BlockSize);
    bool ok = true;
    // The block that holds the last kept byte stays with the file. Cutting a 10000-byte extent to
    // 5000 with 2048-byte blocks keeps 6144 bytes' worth, and the tail starts three blocks on with
    // 3856 bytes.
    if (HasBlocks(e.Value) && e.Value.Length() > keptBlocks) {
      Extent tail = e.Value;
      tail.Block += keptBlocks / BlockSize;
      tail.SetLength(e.Value.Length() - keptBlocks);
      ok = freed.PushBack(tail);
    }
    for (ULONG i = k + 1; ok && i < h.Count; i++) {
      AllocationEntry later;
      ReadEntry(Access, i, &later);
      if (HasBlocks(later.Value)) ok = freed.PushBack(later.Value);
    }
    if (!ok) {
      freed.Clear();
      return false;
    }
    // When the new end falls on the start of entry k, nothing of that entry is kept and it goes
    // too.
    ULONG kept = keep ? k + 1 : k;
    if (keep) {
      e.Value.SetLength(keep);
      WriteEntry(Access, k, e);
    }
    DeleteEntries(Access, kept, h.Count - kept);
    h.Cursor = kept ? kept - 1 : 0;
    RecomputeOffsets(Access, kept ? kept - 1 : 0);
    Freed->Append(freed);
    if (promised) Budget->ReleaseAllocated(promised);
  } else if (NewSize > h.TotalLength) {
    // Write-once media: the growth is promised before the map changes.
    const ULONG promised = Budget ? GrowthBlocks(Access, NewSize) : 0;
    if (promised == kTooManyBlocks || (promised && !Budget->ReserveAllocated(promised))) return false;
    const ULONGLONG oldSize = h.TotalLength;
    ULONGLONG missing = NewSize - h.TotalLength;
    ULONG inLastBlock = ULONG(h.TotalLength % BlockSize);
    AllocationEntry lastEntry;
    // The last, partly filled block is used up first, so that the gap after it starts on a block.
    // From 5000 bytes with 2048-byte blocks, up to 1144 bytes are added to the last entry.
    if (inLastBlock && h.Count && ReadEntry(Access, h.Count - 1, &lastEntry)) {
      ULONG grow = BlockSize - inLastBlock;
      if (grow > missing) grow = ULONG(missing);
      if (ULONGLONG(lastEntry.Value.Length()) + grow <= kExtentLengthMask) {
        lastEntry.Value.SetLength(lastEntry.Value.Length() + grow);
        WriteEntry(Access, h.Count - 1, lastEntry);
        missing -= grow;
        h.TotalLength += grow;
      }
    }
    // An extent's length has 30 bits, so a large growth is split into several gaps.
    while (missing) {
      ULONG piece = missing < kMaxExtentBytes ? ULONG(missing) : kMaxExtentBytes;
      Extent gap;
      gap.Block = 0;
      gap.Partition = 0;
      gap.SetLength(piece);
      gap.SetKind(ExtentUnallocated);
      AllocationEntry entry{gap, h.TotalLength};
      if (!InsertEntries(Access, h.Count, &entry, 1)) {
        RecomputeOffsets(Access, 0);
        if (Budget) UndoGrowth(Access, oldSize, promised);
        return false;
      }
      RecomputeOffsets(Access, h.Count - 1);
      Normalise(Access, h.Count >= 2 ? h.Count - 2 : 0, h.Count - 1);
      missing -= piece;
    }
    // A file that only grew inside its last block has its new length kept too.
    StoreAccessHeader(Access);
  }
  // The failures above return before this point, so the node's Size changes only along with a
  // finished map.
  NodeHeader header;
  if (ReadHeader(id, &header, nullptr)) {
    header.Size = NewSize;
    StoreHeader(id, header);
  }
  return true;
}

// Replaces the whole map, entry by entry as the list gives them, without joining neighbours.
// Extents of 4096 and 1000 bytes get offsets 0 and 4096 and a total of 5096. The list remains the
// caller's, and the node's Size and continuation blocks are not touched.
bool NodeTable::SetExtentList(ULONG Id, const ExtentList& List, ULONG State) {
  TableLock guard(this);
  NodeHeader header;
  if (!ReadHeader(Id, &header, nullptr)) return false;
  header.State = State;
  StoreHeader(Id, header);
  ULONG record = header.AllocationRecord;
  ULONG count = List.Count();
  if (record >= Extents.RecordCount() ||
      !Extents.ResizeRecord(record, sizeof(AllocationHeader) + count * sizeof(AllocationEntry)))
    return false;
  ULONGLONG offset = 0;
  ULONG i = 0;
  for (ExtentNode* n = List.Head; n; n = n->Next, i++) {
    AllocationEntry entry{n->Value, offset};
    Extents.WriteBytes(record, EntryAt(i), &entry, sizeof(entry));
    offset += n->Value.Length();
  }
  AllocationHeader map{0, count, offset, count, 0};
  Extents.WriteBytes(record, 0, &map, sizeof(map));
  return true;
}

}  // namespace udf
