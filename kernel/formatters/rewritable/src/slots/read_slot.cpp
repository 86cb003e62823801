// Reading a file through its allocation map, an entry at a time. The table's lock is let go
// while the medium is read; the map is looked at again afterwards, and a part whose entry moved
// meanwhile is read again from where it is now.
#include "slots/slot_entries.h"

namespace udfm {

namespace {
// The entry that holds Offset, looked up under the table's lock.
bool SeekUnderLock(NodeTable& Nodes, ULONG Id, ULONGLONG Offset, udf::AllocationEntry* Entry) {
  udf::NodeAccess access;
  if (!Nodes.BeginNodeAccess(Id, &access)) return false;
  bool found = Nodes.SeekExtent(&access, Offset, Entry);
  Nodes.EndNodeAccess(&access, udf::kEndAccessOnly);
  return found;
}

bool SameEntry(const udf::AllocationEntry& A, const udf::AllocationEntry& B) {
  return A.FileOffset == B.FileOffset && A.Value.Block == B.Value.Block && A.Value.Partition == B.Value.Partition &&
         A.Value.Kind() == B.Value.Kind();
}

ULONG BytesLeftIn(const udf::AllocationEntry& Entry, ULONGLONG Offset, ULONG Count) {
  ULONGLONG left = Entry.FileOffset + Entry.Value.Length() - Offset;
  return left < Count ? ULONG(left) : Count;
}
}  // namespace

BOOLEAN UdfRead(DRIVE Drive, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, VOID* Buffer, ULONG Count) {
  UdfVolume* volume = EnterSlot(Drive);
  ULONG id = NodeIdOf(File);
  if (!volume || !FindOpenFile(volume->OpenFiles, id)) return FALSE;
  if (Count && (!Buffer || !volume->Writer)) return FALSE;
  NodeTable& nodes = *volume->Nodes;
  ULONGLONG offset = (ULONGLONG(OffsetHigh) << 32) | OffsetLow;
  auto* out = static_cast<UCHAR*>(Buffer);
  while (Count) {
    udf::AllocationEntry entry;
    if (!SeekUnderLock(nodes, id, offset, &entry)) return FALSE;  // past the end of the map
    ULONG piece = BytesLeftIn(entry, offset, Count);
    bool ok = volume->Writer->ReadExtent(entry.Value, offset - entry.FileOffset, piece, out);
    udf::AllocationEntry now;
    if (ok && SeekUnderLock(nodes, id, offset, &now) && !SameEntry(entry, now)) {
      piece = BytesLeftIn(now, offset, piece);
      ok = volume->Writer->ReadExtent(now.Value, offset - now.FileOffset, piece, out);
    }
    if (!ok) return FALSE;
    offset += piece;
    out += piece;
    Count -= piece;
  }
  return TRUE;
}

}  // namespace udfm
