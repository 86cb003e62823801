// Writing a file on a medium that only grows: every block of data written goes to a new block
// at the append point (or into the block a pending packet already holds for the same place of
// the file), and the file's map follows it. Partial blocks are read, merged and written whole.
#include <fscore/operation.h>
#include <runtime/memory.h>
#include <runtime/sync.h>

#include <cstring>

#include "slots/slot_entries.h"

namespace udfa {

namespace {
// Data blocks written between two write-backs of the table and the changed nodes.
constexpr ULONG kWriteBackInterval = 24576;

ULONGLONG Smaller(ULONGLONG A, ULONGLONG B) { return A < B ? A : B; }

// Whether every byte of the range lies in extents of the not-allocated kind: blocks promised
// when the file grew.
bool RangeIsPromised(UdfaVolume& Volume, ULONG Id, ULONGLONG Offset, ULONGLONG Count) {
  udf::NodeTable& nodes = *Volume.Nodes;
  udf::NodeAccess access;
  if (!nodes.BeginNodeAccess(Id, &access)) return false;
  bool promised = Count != 0;
  for (ULONGLONG at = Offset; promised && at < Offset + Count;) {
    udf::AllocationEntry entry;
    promised = nodes.SeekExtent(&access, at, &entry) && entry.Value.Kind() == udf::ExtentUnallocated &&
               entry.Value.Length() != 0;
    at = entry.FileOffset + entry.Value.Length();
  }
  nodes.EndNodeAccess(&access, udf::kEndAccessOnly);
  return promised;
}

// Whether the map still sends the file's offset to Block of the physical partition.
bool MapsTo(const udf::AllocationEntry& Entry, ULONGLONG Offset, ULONG BlockSize, ULONG Block) {
  return Entry.Value.Partition == PARTITION_PHYSICAL && Entry.Value.Kind() == udf::ExtentRecorded &&
         Entry.Value.Block + (Offset - Entry.FileOffset) / BlockSize == Block;
}

// Where file block FileBlock of the node is written: the block a pending packet holds for it
// while the map still points there, or a block taken at the append point and mapped into the
// file. The node is marked changed.
bool PlaceBlock(UdfaVolume& Volume, ULONG Id, ULONG FileBlock, ULONG* PartitionBlock) {
  udf::NodeTable& nodes = *Volume.Nodes;
  const ULONG blockSize = Volume.Layout.BlockSize;
  const ULONG start = Volume.Budget.Views.Physical.Start;
  udf::NodeAccess access;
  if (!nodes.BeginNodeAccess(Id, &access)) return false;
  const ULONGLONG offset = ULONGLONG(FileBlock) * blockSize;
  udf::AllocationEntry entry{};
  bool ok = offset < access.Header.TotalLength && nodes.SeekExtent(&access, offset, &entry);
  ULONG pending = kNoBlock;
  if (ok && Volume.Writer->FindPending(Id, FileBlock, &pending) && pending >= start &&
      MapsTo(entry, offset, blockSize, pending - start)) {
    nodes.EndNodeAccess(&access, udf::kEndAccessOnly);
    *PartitionBlock = pending - start;
    return true;
  }
  // A block promised when the file grew is written there, a partial one merged whole as well.
  const bool promised = entry.Value.Kind() == udf::ExtentUnallocated;
  ULONG block = 0;
  if (ok) {
    ok = (promised && Volume.Budget.AllocateInPartition(1, &block, SPACE_ALLOCATED, false)) ||
         Volume.Budget.AllocateInPartition(1, &block, SPACE_FREE, false);
    if (!ok) fscore::ReportException(RESULT_MEDIAFULL);
  }
  if (ok) {
    Extent mapped{block, ULONG(Smaller(blockSize, access.Header.TotalLength - offset)), PARTITION_PHYSICAL};
    ExtentList replaced;  // nothing on this medium is ever given back
    ok = nodes.MapRange(&access, offset, mapped, &replaced);
    replaced.Clear();
  }
  nodes.EndNodeAccess(&access, ok ? udf::NODE_CHANGED : udf::kEndAccessOnly);
  *PartitionBlock = block;
  return ok;
}

// One block of file data (zeros for null Data) at its place.
bool WriteBlock(UdfaVolume& Volume, ULONG Id, ULONG FileBlock, const UCHAR* Data) {
  SemLock(Volume.VolumeLock);
  ULONG block = 0;
  bool ok = PlaceBlock(Volume, Id, FileBlock, &block);
  if (ok) {
    AppendWrite write;
    write.At = Extent{block, Volume.Layout.BlockSize, PARTITION_PHYSICAL};
    write.Source = Data;
    write.Length = Volume.Layout.BlockSize;
    write.Kind = KIND_FILE_DATA;
    write.Owner = Id;
    write.Key = FileBlock;
    ok = Volume.Writer->Write(write);
  }
  SemUnlock(Volume.VolumeLock);
  return ok;
}

// A block only partly written: what the file holds there, with the new bytes merged in.
bool WritePartialBlock(UdfaVolume& Volume, ULONG Id, ULONG FileBlock, ULONG Within, ULONG Count, const UCHAR* Data,
                       ULONGLONG Size) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  auto* merged = static_cast<UCHAR*>(Rtl::malloc(blockSize));
  if (!merged) {
    fscore::ReportException(RESULT_NORESOURCES);
    return false;
  }
  std::memset(merged, 0, blockSize);
  const ULONGLONG start = ULONGLONG(FileBlock) * blockSize;
  bool ok = ReadFileBytes(Volume, Id, start, ULONG(Smaller(blockSize, Size - start)), merged);
  if (ok) {
    if (Data)
      std::memcpy(merged + Within, Data, Count);
    else
      std::memset(merged + Within, 0, Count);
    ok = WriteBlock(Volume, Id, FileBlock, merged);
  }
  Rtl::free(merged);
  return ok;
}

// Whole blocks written with zeros become not-allocated extents: they read as zeros.
bool ZeroWholeBlocks(UdfaVolume& Volume, ULONG Id, ULONGLONG Offset, ULONGLONG Count) {
  udf::NodeTable& nodes = *Volume.Nodes;
  SemLock(Volume.VolumeLock);
  udf::NodeAccess access;
  bool ok = nodes.BeginNodeAccess(Id, &access);
  if (ok) {
    for (ULONGLONG done = 0; ok && done < Count;) {
      Extent hole{0, ULONG(Smaller(Count - done, udf::kMaxExtentBytes)), PARTITION_PHYSICAL};
      hole.SetKind(udf::ExtentUnallocated);
      ExtentList replaced;
      ok = nodes.MapRange(&access, Offset + done, hole, &replaced);
      replaced.Clear();
      done += hole.Length();
    }
    nodes.EndNodeAccess(&access, udf::NODE_CHANGED);
  }
  SemUnlock(Volume.VolumeLock);
  return ok;
}

ULONGLONG FileSize(udf::NodeTable& Nodes, ULONG Id) {
  udf::NodeAccess access;
  if (!Nodes.BeginNodeAccess(Id, &access)) return 0;
  const ULONGLONG size = access.Header.TotalLength;
  Nodes.EndNodeAccess(&access, udf::kEndAccessOnly);
  return size;
}
}  // namespace

bool WriteFileBytes(UdfaVolume& Volume, ULONG Id, ULONGLONG Offset, ULONGLONG Count, const UCHAR* Data) {
  const ULONG blockSize = Volume.Layout.BlockSize;
  const ULONGLONG size = FileSize(*Volume.Nodes, Id);
  if (!blockSize || Offset + Count > size || Offset + Count < Offset) return false;
  while (Count) {
    Volume.Writer->LimitHeldPackets();
    const ULONG fileBlock = ULONG(Offset / blockSize);
    const ULONG within = ULONG(Offset % blockSize);
    bool ok;
    ULONGLONG piece;
    if (within || Count < blockSize) {
      piece = Smaller(Count, blockSize - within);
      ok = WritePartialBlock(Volume, Id, fileBlock, within, ULONG(piece), Data, size);
    } else if (!Data) {
      piece = Count - Count % blockSize;
      ok = ZeroWholeBlocks(Volume, Id, Offset, piece);
    } else {
      piece = blockSize;
      ok = WriteBlock(Volume, Id, fileBlock, Data);
    }
    if (!ok) return false;
    Offset += piece;
    Count -= piece;
    if (Data) Data += piece;
  }
  return true;
}

BOOLEAN UdfaWrite(DRIVE Drive, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, const VOID* Buffer, ULONG Count,
                  ULONG) {
  UdfaVolume* volume = EnterSlot(Drive);
  const ULONG id = NodeIdOf(File);
  // After a structure could not be written every write fails at once.
  if (!volume || volume->Layout.WritingStopped() || !FindOpenFile(volume->OpenFiles, id)) return FALSE;
  const ULONGLONG offset = (ULONGLONG(OffsetHigh) << 32) | OffsetLow;
  // Data written into blocks promised when the file grew is taken on a medium that ran out of
  // room since: the core accepted it on that promise, and may hold it in its cache only.
  if (!BeginChange(*volume, 0, RangeIsPromised(*volume, id, offset, Count))) return FALSE;
  MediaLayout& layout = volume->Layout;
  if (!layout.NextWriteBack) {
    layout.NextWriteBack = layout.NextWritable + kWriteBackInterval;
  } else if (layout.NextWritable >= layout.NextWriteBack) {
    // The table and the changed nodes are appended at least this often.
    volume->Sync(false);
    layout.NextWriteBack = layout.NextWritable + kWriteBackInterval;
  }
  if (layout.PendingPackets) volume->Writer->Commit(false);
  if (!FindOpenFile(volume->OpenFiles, id)) return FALSE;
  if (!RangeIsPromised(*volume, id, offset, Count) && !volume->CheckWriteSpace(Count)) return FALSE;
  if (!WriteFileBytes(*volume, id, offset, Count, static_cast<const UCHAR*>(Buffer))) return FALSE;
  EndChange(*volume);
  if (!Count) return TRUE;
  udf::NodeInfo info;
  return volume->Nodes->GetNodeInfo(id, &info) &&
         volume->Nodes->SetNodeAttributes(id, 0xFF, udf::NODE_ARCHIVE, info.CreationTime, info.ModificationTime,
                                          info.Size, true);
}

}  // namespace udfa
