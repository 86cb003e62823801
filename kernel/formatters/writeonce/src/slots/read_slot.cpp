// Reading a file through its allocation map, an entry at a time, through the append writer
// (which serves data still in a pending packet as well as what is on the medium).
#include <fscore/operation.h>

#include "slots/slot_entries.h"

namespace udfa {

namespace {
// Looks at a piece's map when commits keep moving its packet: each look follows a commit that
// placed packets elsewhere, and a read that meets this many fails rather than wait on.
constexpr ULONG kMostMapLookups = 64;

// The entry that holds Offset, looked up under the node's access.
bool SeekUnderAccess(udf::NodeTable& Nodes, ULONG Id, ULONGLONG Offset, udf::AllocationEntry* Entry) {
  udf::NodeAccess access;
  if (!Nodes.BeginNodeAccess(Id, &access)) return false;
  const bool found = Offset < access.Header.TotalLength && Nodes.SeekExtent(&access, Offset, Entry);
  Nodes.EndNodeAccess(&access, udf::kEndAccessOnly);
  return found;
}
}  // namespace

bool ReadFileBytes(UdfaVolume& Volume, ULONG Id, ULONGLONG Offset, ULONG Count, UCHAR* To) {
  ULONG lookups = 0;
  while (Count) {
    // A commit that runs while this read waits for the packets may place the one holding the
    // piece elsewhere and repair the map: the piece is then looked up again.
    const ULONG placements = Volume.Writer->Placements();
    udf::AllocationEntry entry;
    if (!SeekUnderAccess(*Volume.Nodes, Id, Offset, &entry)) return false;
    const ULONGLONG left = entry.FileOffset + entry.Value.Length() - Offset;
    const ULONG piece = left < Count ? ULONG(left) : Count;
    if (piece == 0) return false;  // an entry of no length: the map is damaged
    bool moved = false;
    if (!Volume.Writer->ReadUnmoved(entry.Value, ULONG(Offset - entry.FileOffset), piece, To, placements, &moved)) {
      if (moved && ++lookups < kMostMapLookups) continue;
      fscore::ReportException(RESULT_READFAILURE);
      return false;
    }
    Offset += piece;
    To += piece;
    Count -= piece;
  }
  return true;
}

BOOLEAN UdfaRead(DRIVE Drive, DRIVE_FILE File, ULONG OffsetLow, ULONG OffsetHigh, VOID* Buffer, ULONG Count) {
  UdfaVolume* volume = EnterSlot(Drive);
  const ULONG id = NodeIdOf(File);
  if (!volume || !FindOpenFile(volume->OpenFiles, id)) return FALSE;
  if (Count && !Buffer) return FALSE;
  return ReadFileBytes(*volume, id, (ULONGLONG(OffsetHigh) << 32) | OffsetLow, Count, static_cast<UCHAR*>(Buffer));
}

}  // namespace udfa
