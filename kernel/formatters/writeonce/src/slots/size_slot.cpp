// Changing a file's size. A smaller size cuts the map; a larger one extends it with extents of
// the not-allocated kind whose blocks the node table promises out of the budget, so that later
// writes into them find their room.
#include <fscore/operation.h>
#include <runtime/memory.h>

#include "slots/slot_entries.h"

namespace udfa {

namespace {
// The bytes of a file still held in its entry, to be written to a block of its own once the
// file has grown past what an entry holds; Count 0 when there are none.
struct EmbeddedBytes {
  UCHAR* Bytes = nullptr;
  ULONG Count = 0;
  ~EmbeddedBytes() { Rtl::free(Bytes); }
};

bool TakeEmbedded(UdfaVolume& Volume, udf::NodeAccess* Access, EmbeddedBytes* Out) {
  Extent first;
  if (Access->Header.Count == 0 || !Volume.Nodes->GetExtentEntry(Access, 0, &first) ||
      first.Partition != udf::kEmbeddedPartition || first.Length() == 0)
    return true;
  Out->Bytes = static_cast<UCHAR*>(Rtl::malloc(first.Length()));
  Out->Count = first.Length();
  return Out->Bytes && Volume.Writer->Read(first, 0, first.Length(), Out->Bytes);
}
}  // namespace

BOOLEAN UdfaSetSize(DRIVE Drive, DRIVE_FILE File, ULONG SizeLow, ULONG SizeHigh) {
  UdfaVolume* volume = EnterSlot(Drive);
  const ULONG id = NodeIdOf(File);
  if (!volume || !FindOpenFile(volume->OpenFiles, id)) return FALSE;
  udf::NodeTable& nodes = *volume->Nodes;
  const ULONGLONG size = (ULONGLONG(SizeHigh) << 32) | SizeLow;
  udf::NodeAccess access;
  if (!nodes.BeginNodeAccess(id, &access)) return FALSE;
  const ULONGLONG old = access.Header.TotalLength;
  nodes.EndNodeAccess(&access, udf::kEndAccessOnly);
  if (size == old) return TRUE;
  const ULONGLONG growth = size > old ? size - old : 0;
  if (!BeginChange(*volume, growth)) return FALSE;
  if (!nodes.BeginNodeAccess(id, &access)) return FALSE;
  EmbeddedBytes embedded;
  bool ok = !growth || TakeEmbedded(*volume, &access, &embedded);
  ExtentList cut;
  ok = ok && nodes.SetFileSize(&access, size, &cut);
  cut.Clear();
  nodes.EndNodeAccess(&access, ok ? udf::NODE_CHANGED : udf::kEndAccessOnly);
  if (!ok) {
    if (growth) fscore::ReportException(RESULT_MEDIAFULL);
    return FALSE;
  }
  // Data held in the entry moves to a block of its own: an entry cannot hold a grown file.
  if (embedded.Count && !WriteFileBytes(*volume, id, 0, embedded.Count, embedded.Bytes)) return FALSE;
  EndChange(*volume);
  return TRUE;
}

}  // namespace udfa
