// Reads of a presented image never reach the device: each block comes from the image, zeros
// where it holds none, and the routine is called at once.
#include "driver/optical_hooks.h"

#include <fscore/status.h>

#include "driver/blank_volume.h"

namespace bmfs {

namespace {
constexpr ULONG kRewritableFrameBlocks = 32;

bool Rewritable(const BlankVolume* V) { return (V->Status1 & S1_OPTICAL_REWRITABLE) != 0; }

// For the hook that is given a drive instead of an optical context: the drive's handle is the same
// value BmfsMount stored as OpticalContext.
BlankVolume* VolumeOfDrive(DRIVE Drive) {
  return FindBlankVolume(reinterpret_cast<OpioDrive*>(GetDriveHandle(Drive)));
}
}  // namespace

VOID BmfsGetMetrics(DRIVE Drive, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* Zero, ULONG* Capacity) {
  BlankVolume* v = VolumeOfDrive(Drive);
  if (!v || !v->SavedGetMetrics) return;
  v->SavedGetMetrics(Drive, BlockSize, FrameBlocks, Zero, Capacity);
  // Block size and capacity stay as the saved entry reported them; only the frame size is
  // replaced, and only while a rewritable disc is presented.
  if (v->Presented && Rewritable(v) && FrameBlocks) *FrameBlocks = kRewritableFrameBlocks;
}

BOOLEAN BmfsGetAppendAddress(OpioDrive* Context, ULONG* First, ULONG* Second) {
  BlankVolume* v = FindBlankVolume(Context);
  if (!v) return FALSE;
  if (!v->Presented) return v->SavedGetAppendAddress ? v->SavedGetAppendAddress(Context, First, Second) : FALSE;
  // The first block past the image: an image of 1000 blocks fills 0 to 999 and gives 1000 for both
  // addresses.
  if (First) *First = v->Image->BlockCount;
  if (Second) *Second = v->Image->BlockCount;
  return TRUE;
}

BOOLEAN BmfsGetLastSessionAddresses(OpioDrive* Context, ULONG* Start, ULONG* NextWritable, ULONG* Third) {
  BlankVolume* v = FindBlankVolume(Context);
  if (!v) return FALSE;
  if (!v->Presented)
    return v->SavedGetLastSessionAddresses ? v->SavedGetLastSessionAddresses(Context, Start, NextWritable, Third)
                                           : FALSE;
  if (Start) *Start = 0;
  // With a Capacity of 5000 and an image of 4800 blocks, a rewritable disc answers 5000 and any
  // other 4800, where appending would go on.
  if (NextWritable) *NextWritable = Rewritable(v) ? v->Capacity : v->Image->BlockCount;
  if (Third) *Third = 0;
  return TRUE;
}

VOID BmfsRead(OpioDrive* Context, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* Request,
              OPTICAL_COMPLETION Routine, PVOID RoutineContext) {
  BlankVolume* v = FindBlankVolume(Context);
  // FormatBlankDisc clears Presented before it writes the image, so reads from then on take this
  // path to the disc.
  if (v && !v->Presented && v->SavedRead) {
    v->SavedRead(Context, Address, Count, Data, Request, Routine, RoutineContext);
    return;
  }
  if (v && Data) ReadImageBlocks(v->Image, Address, Count, static_cast<UCHAR*>(Data));
  // The routine runs before BmfsRead returns, so a caller must have its wait state ready before
  // the call. Without a record it is told of 0 blocks and no success.
  if (Routine) Routine(RoutineContext, v ? Count : 0, v ? 1 : 0, 0);
}

}  // namespace bmfs
