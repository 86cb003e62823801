// Writing a whole image to the medium a frame at a time, as the image-writing tools do.
#include <runtime/memory.h>

#include "opio_drive.h"

namespace {

// The selection chooses how the drive records the image; a medium without that choice (the
// engine answers that the request does not apply) records it as it is.
BOOLEAN SelectPartition(OpioDrive* O, ULONG Partition) {
  IOREQ r;
  OpioPrepare(&r, QSELPARTITION);
  r.Block = Partition;
  UCHAR s = OpioSubmitAndWait(O, &r);
  return s == Q_SUCCESS || s == Q_BAD_REQUEST;
}

UCHAR WriteFrame(OpioDrive* O, ULONG Address, ULONG Count, const VOID* Data) {
  IOREQ r;
  OpioPrepare(&r, QWRITE);
  r.Data = const_cast<VOID*>(Data);
  r.Block = Address;
  r.Count = static_cast<USHORT>(Count);
  return OpioSubmitAndWait(O, &r);
}

}  // namespace

// The image rarely ends on a frame boundary: its last frame is written from a zeroed copy, so
// that nothing past the caller's bytes is read.
BOOLEAN OpioWriteIsoImage(OpioDrive* O, ULONG ByteCount, const VOID* Data) {
  if (!ByteCount || !Data || !O->BlockSize || !O->FrameBlocks) return 0;
  const ULONGLONG frameBytes = static_cast<ULONGLONG>(O->FrameBlocks) * O->BlockSize;
  if (frameBytes > 0xFFFFFFFF || O->FrameBlocks > 0xFFFF) return 0;
  if (!SelectPartition(O, 1)) return 0;
  const ULONG blocks = (ByteCount - 1) / O->BlockSize + 1;
  const auto* bytes = static_cast<const UCHAR*>(Data);
  BOOLEAN ok = 1;
  for (ULONG at = 0; ok && at < blocks; at += O->FrameBlocks) {
    ULONGLONG offset = static_cast<ULONGLONG>(at) * O->BlockSize;
    if (offset + frameBytes <= ByteCount) {
      ok = WriteFrame(O, at, O->FrameBlocks, bytes + offset) == Q_SUCCESS;
      continue;
    }
    auto* last = static_cast<UCHAR*>(Rtl::malloc(static_cast<ULONG>(frameBytes)));
    if (!last) {
      ok = 0;
      break;
    }
    RtlZeroMemory(last, static_cast<ULONG>(frameBytes));
    RtlCopyMemory(last, bytes + offset, static_cast<ULONG>(ByteCount - offset));
    ok = WriteFrame(O, at, O->FrameBlocks, last) == Q_SUCCESS;
    Rtl::free(last);
  }
  BOOLEAN selected = SelectPartition(O, 0);
  return ok && selected;
}
