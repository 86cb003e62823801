// Writing whole blocks of a file: data framed by zeros, and the move of data held in a file's
// entry to a block of its own.
#include <runtime/memory.h>

#include "slots/slot_support.h"

namespace udfm {

// Pads a write with zeros up to whole blocks, so 100 bytes at offset 0 of a 2048-byte block are
// followed by 1948 zeros. The move reads the embedded bytes, writes them to a newly allocated
// block this way, and only then points the file's map at it, through the node access its caller
// holds open.
bool WriteFramed(UdfVolume& Volume, ULONG Id, const Extent& Over, ULONG DataOffset, ULONG DataCount,
                 const UCHAR* Bytes) {
  Extent whole = Over;
  whole.SetLength(ULONG(udf::RoundUpToBlock64(Over.Length(), Volume.BlockBytes)));
  ExtentStream* stream = Volume.Writer->OpenStream(whole, true, PACKET_FILE, Id);
  if (!stream) return false;
  ULONG after = DataOffset + DataCount;
  bool ok = (DataOffset == 0 || stream->Write(0, DataOffset, nullptr)) && stream->Write(DataOffset, DataCount, Bytes) &&
            (after >= whole.Length() || stream->Write(after, whole.Length() - after, nullptr));
  return stream->Close(ok);
}

bool MoveEmbeddedData(UdfVolume& Volume, ULONG Id, udf::NodeAccess* Access, bool* Changed) {
  NodeTable& nodes = *Volume.Nodes;
  Extent embedded;
  // Nothing to move counts as success, and Changed then keeps the caller's value.
  if (Access->Header.Count != 1 || !nodes.GetExtentEntry(Access, 0, &embedded)) return true;
  if (embedded.Partition != udf::kEmbeddedPartition || Access->Header.TotalLength >= Volume.BlockBytes) return true;
  ULONG length = embedded.Length();
  if (length == 0) return true;
  PartitionSpace* partition = Volume.Partition0();
  auto* data = static_cast<UCHAR*>(Rtl::malloc(Volume.BlockBytes));
  ULONG first;
  bool ok = partition && data && Volume.Writer->ReadExtent(embedded, 0, length, data) &&
            partition->AllocateExtents(Volume.BlockBytes, &first, nullptr, udf::SPACE_DATA);
  if (!ok) {
    Rtl::free(data);
    return false;
  }
  Extent block{first, Volume.BlockBytes, 0};
  ok = WriteFramed(Volume, Id, block, 0, length, data);
  Rtl::free(data);
  // The map records just the file's bytes, not the zero padding, so the file's size stays the
  // same.
  block.SetLength(length);
  ExtentList replaced;
  if (!ok || !nodes.MapRange(Access, 0, block, &replaced)) {
    // Back to the full block that was allocated, since the length may have been cut to the data.
    block.SetLength(Volume.BlockBytes);
    FreeExtent(Volume, block);
    return false;
  }
  FreeExtents(Volume, replaced);
  *Changed = true;
  return true;
}

}  // namespace udfm
