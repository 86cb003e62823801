// Writing a file through its allocation map, a piece per map entry. Recorded blocks are
// overwritten in place; allocated blocks that were never recorded get whole packets, zeros
// around the data, and become recorded; holes get new blocks. A file still held in its entry
// moves to a block of its own first.
#include "slots/slot_entries.h"

namespace udfm {

namespace {
using udf::AllocationEntry;
using udf::NodeAccess;

ULONGLONG RoundUp(ULONGLONG Bytes, ULONG Block) { return udf::RoundUpToBlock64(Bytes, Block); }

ULONGLONG Smaller(ULONGLONG A, ULONGLONG B) { return A < B ? A : B; }

// One write request as it advances over the map.
struct WriteCursor {
  UdfVolume& Volume;
  ULONG Id;
  ULONGLONG Offset;
  ULONGLONG Count;
  const UCHAR* Bytes;  // null: zeros

  void Advance(ULONGLONG Piece) {
    Offset += Piece;
    Count -= Piece;
    if (Bytes) Bytes += Piece;
  }
};

// Recorded blocks: overwritten in place from the block that holds the offset. The last entry
// of a file may grow inside its last block.
bool WriteRecorded(WriteCursor& W, NodeAccess* Access, const AllocationEntry& Entry, bool* Changed) {
  UdfVolume& volume = W.Volume;
  const ULONG block = volume.BlockBytes;
  ULONGLONG entryEnd = Entry.FileOffset + Entry.Value.Length();
  ULONGLONG cutStart = W.Offset - W.Offset % block;
  ULONGLONG limit = entryEnd;
  if (entryEnd == Access->Header.TotalLength) limit = Entry.FileOffset + RoundUp(Entry.Value.Length(), block);
  ULONGLONG piece = Smaller(W.Count, limit - W.Offset);
  ULONGLONG cutEnd = W.Offset + W.Count < entryEnd ? Smaller(RoundUp(W.Offset + W.Count, block), entryEnd) : entryEnd;
  if (W.Offset + piece > cutEnd) cutEnd = W.Offset + piece;
  Extent cut = Entry.Value;
  cut.Block += ULONG((cutStart - Entry.FileOffset) / block);
  cut.SetLength(ULONG(cutEnd - cutStart));
  ULONGLONG rounded = RoundUp(cutEnd - cutStart, block);
  bool whole = W.Offset == cutStart && piece >= rounded;
  ExtentStream* stream = volume.Writer->OpenStream(cut, whole, PACKET_FILE, W.Id);
  if (!stream) return false;
  // A write that starts past the file's end inside its last block leaves zeros in the gap,
  // not what the block held before.
  bool ok = W.Offset <= entryEnd || stream->Write(entryEnd - cutStart, ULONG(W.Offset - entryEnd), nullptr);
  ok = stream->Close(ok && stream->Write(W.Offset - cutStart, ULONG(piece), W.Bytes));
  if (ok && W.Offset + piece > entryEnd) {
    // The data ran on past the file's end inside its last block: the map follows it.
    ExtentList freed;
    ok = volume.Nodes->SetFileSize(Access, W.Offset + piece, &freed);
    FreeExtents(volume, freed);
    *Changed = true;
  }
  if (ok) W.Advance(piece);
  return ok;
}

// The block's place on the medium, for packet alignment.
ULONG AbsoluteBlock(UdfVolume& Volume, const Extent& Entry, ULONG Block) {
  PartitionSpace* partition = udf::FindPartition(Volume.PartitionList, ULONG(USHORT(Entry.Partition)));
  return partition ? partition->ToAbsolute(Block) : Block;
}

// Allocated blocks never recorded: whole packets around the data are recorded (zeros outside
// it) and the part written becomes recorded in the map.
bool WriteAllocated(WriteCursor& W, NodeAccess* Access, const AllocationEntry& Entry, bool* Changed) {
  UdfVolume& volume = W.Volume;
  const ULONG block = volume.BlockBytes;
  const ULONG packet = volume.PacketSize ? volume.PacketSize : 1;
  const ULONG first = Entry.Value.Block;
  ULONGLONG entryEnd = Entry.FileOffset + Entry.Value.Length();
  if (W.Offset >= entryEnd) return false;  // past the file's end inside its last block
  ULONG entryBlocks = ULONG(RoundUp(Entry.Value.Length(), block) / block);
  // Block indexes within the entry.
  ULONG at = ULONG((W.Offset - Entry.FileOffset) / block);
  ULONG intoPacket = AbsoluteBlock(volume, Entry.Value, first + at) % packet;
  ULONG startIndex = intoPacket <= at ? at - intoPacket : at;
  ULONGLONG cutStart = Entry.FileOffset + ULONGLONG(startIndex) * block;
  ULONGLONG cutEnd = entryEnd;
  if (W.Offset + W.Count < entryEnd) {
    ULONG last = ULONG((W.Offset + W.Count - 1 - Entry.FileOffset) / block);
    ULONG packetEnd = last + (packet - AbsoluteBlock(volume, Entry.Value, first + last) % packet);
    ULONG endIndex = packetEnd <= entryBlocks ? packetEnd : last + 1;
    cutEnd = Smaller(Entry.FileOffset + ULONGLONG(endIndex) * block, entryEnd);
  }
  ULONGLONG piece = Smaller(W.Count, cutEnd - W.Offset);
  Extent cut = Entry.Value;
  cut.Block = first + startIndex;
  cut.SetLength(ULONG(cutEnd - cutStart));
  cut.SetKind(udf::ExtentRecorded);
  if (!WriteFramed(volume, W.Id, cut, ULONG(W.Offset - cutStart), ULONG(piece), W.Bytes)) return false;
  // The same blocks change kind: nothing is freed.
  ExtentList replaced;
  bool ok = volume.Nodes->MapRange(Access, cutStart, cut, &replaced);
  replaced.Clear();
  if (!ok) return false;
  *Changed = true;
  W.Advance(piece);
  return true;
}

// A hole (or anything else without blocks): new blocks from the one that holds the offset.
bool WriteHole(WriteCursor& W, NodeAccess* Access, const AllocationEntry& Entry, bool* Changed) {
  UdfVolume& volume = W.Volume;
  const ULONG block = volume.BlockBytes;
  ULONGLONG entryEnd = Entry.FileOffset + Entry.Value.Length();
  if (W.Offset >= entryEnd) return false;  // past the file's end inside its last block
  ULONGLONG piece = Smaller(W.Count, entryEnd - W.Offset);
  if (!W.Bytes && Entry.Value.Kind() == udf::ExtentUnallocated) {
    // Zeros over a hole: it reads as zeros already. A request that ends inside the hole
    // answers false, as the callers never ask for it.
    bool endsInside = W.Offset + W.Count < entryEnd;
    W.Advance(piece);
    return !endsInside;
  }
  PartitionSpace* partition = volume.Partition0();
  if (!partition) return false;
  ULONGLONG start = W.Offset - W.Offset % block;
  ULONG lead = ULONG(W.Offset - start);
  ULONG wanted = ULONG(RoundUp(lead + piece, block));
  ULONG firstBlock, got = 0;
  if (!partition->AllocateExtents(wanted, &firstBlock, &got, udf::SPACE_DATA) || got <= lead) return false;
  if (got < wanted) piece = got - lead;
  Extent fresh{firstBlock, got, 0};
  if (!WriteFramed(volume, W.Id, fresh, lead, ULONG(piece), W.Bytes)) {
    FreeExtent(volume, fresh);
    return false;
  }
  Extent mapped = fresh;
  mapped.SetLength(ULONG(Smaller(got, Access->Header.TotalLength - start)));
  ExtentList replaced;
  if (!volume.Nodes->MapRange(Access, start, mapped, &replaced)) {
    FreeExtent(volume, fresh);
    return false;
  }
  FreeExtents(volume, replaced);
  *Changed = true;
  W.Advance(piece);
  return true;
}

// One piece under the node's access.
bool WritePiece(WriteCursor& W) {
  NodeTable& nodes = *W.Volume.Nodes;
  // At most the blocks the rest of the request covers, and one for data held in the entry.
  const ULONG block = W.Volume.BlockBytes;
  GetFreedBlocksBack(W.Volume, RoundUp(W.Offset % block + W.Count, block) / block + 1);
  NodeAccess access;
  if (!nodes.BeginNodeAccess(W.Id, &access)) return false;
  bool changed = false;
  bool ok = MoveEmbeddedData(W.Volume, W.Id, &access, &changed);
  AllocationEntry entry;
  ok = ok && nodes.SeekExtent(&access, W.Offset - W.Offset % W.Volume.BlockBytes, &entry) &&
       entry.Value.Partition != udf::kEmbeddedPartition;
  if (ok) {
    switch (entry.Value.Kind()) {
      case udf::ExtentRecorded:
        ok = WriteRecorded(W, &access, entry, &changed);
        break;
      case udf::ExtentAllocated:
        ok = WriteAllocated(W, &access, entry, &changed);
        break;
      default:
        ok = WriteHole(W, &access, entry, &changed);
        break;
    }
  }
  nodes.EndNodeAccess(&access, changed ? udf::NODE_CHANGED : udf::kEndAccessOnly);
  return ok;
}
}  // namespace

BOOLEAN UdfWrite(DRIVE Drive, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, const VOID* Buffer, ULONG Count,
                 ULONG) {
  UdfVolume* volume = EnterSlot(Drive);
  ULONG id = NodeIdOf(File);
  if (!volume || !FindOpenFile(volume->OpenFiles, id) || !HasRoomFor(*volume, kNoMargin)) return FALSE;
  NoteActivity(*volume);
  if (!OpenIntegrity(*volume) || !volume->Writer) return FALSE;
  udf::NodeInfo info;
  if (!volume->Nodes->GetNodeInfo(id, &info) || (info.Attributes & udf::NODE_NON_ALLOCATABLE)) return FALSE;
  WriteCursor cursor{*volume, id, (ULONGLONG(OffsetHigh) << 32) | OffsetLow, Count,
                     static_cast<const UCHAR*>(Buffer)};
  bool ok = true;
  while (ok && cursor.Count) ok = WritePiece(cursor);
  if (!ok) return FALSE;
  if (!volume->Nodes->GetNodeInfo(id, &info)) return FALSE;
  return volume->Nodes->SetNodeAttributes(id, 0xFF, udf::NODE_ARCHIVE, info.CreationTime, info.ModificationTime,
                                          info.Size, true);
}

}  // namespace udfm
