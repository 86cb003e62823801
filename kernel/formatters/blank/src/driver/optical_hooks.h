// The hooks on a drive's optical interface that serve the image while it is presented: its
// metrics, its addresses and its reads; a volume not presented passes through to the entries
// they replaced.
#pragma once
#include <opiom/optical_io.h>

namespace bmfs {

VOID BmfsGetMetrics(DRIVE Drive, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* Zero, ULONG* Capacity);
BOOLEAN BmfsGetAppendAddress(OpioDrive* Context, ULONG* First, ULONG* Second);
BOOLEAN BmfsGetLastSessionAddresses(OpioDrive* Context, ULONG* Start, ULONG* NextWritable, ULONG* Third);
VOID BmfsRead(OpioDrive* Context, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* Request,
              OPTICAL_COMPLETION Routine, PVOID RoutineContext);

}  // namespace bmfs
