// The entries of the optical interface that are not transfers, media state or sessions: the
// client's open and close, the geometry, the bad-frame bitmap, the error latch and abort.
#include "opio_drive.h"

namespace {

OpioDrive* Open(DRIVE Drive) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o || o->Opened) return nullptr;
  o->MediaCheckRequested = 1;
  if (!OpioOpenMedia(o)) return nullptr;
  o->Opened = 1;
  return o;
}

VOID Close(OpioDrive* O) { O->Opened = 0; }

VOID GetMetrics(DRIVE Drive, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* Zero, ULONG* Capacity) {
  OpioDrive* o = OpioFromDrive(Drive);
  if (BlockSize) *BlockSize = o ? o->BlockSize : 0;
  if (FrameBlocks) *FrameBlocks = o ? o->FrameBlocks : 0;
  if (Zero) *Zero = 0;
  if (Capacity) *Capacity = o ? o->Capacity : 0;
}

VOID GetMetricsEx(DRIVE Drive, MediaMetrics* Out) {
  RtlZeroMemory(Out, sizeof(*Out));
  OpioDrive* o = OpioFromDrive(Drive);
  if (!o) return;
  Out->BlockSize = o->BlockSize;
  Out->FrameBlocks = o->FrameBlocks;
  Out->DataEndAddress = o->Capacity;
  Out->Sessions = o->MediaByte;
}

VOID ClearError(OpioDrive* O) { O->ClearErrorPending = 1; }

BOOLEAN LockDriveTray(OpioDrive*, ULONG, ULONG) { return 0; }

VOID Abort(OpioDrive* O) {
  if (O->FormatBusy) O->AbortRequested = 1;
  else if (!O->InReadMode && !O->InWriteMode) return;
  if (O->OpenedDevice) EdmAbortIo(O->OpenedDevice, ABORT_SOFT);
}

}  // namespace

// A frame outside the bitmap (or a medium without one) is not recorded: the bitmap covers the
// medium's frames only.
VOID OpioMarkFrameBad(OpioDrive* O, ULONG Address) {
  if (!O->BadFrames || !O->FrameBlocks) return;
  ULONG frame = Address / O->FrameBlocks;
  if (frame >= O->FrameCount) return;
  O->BadFrames[frame / 32] |= 1u << (frame % 32);
}

ULONG OpioGetNextBadFrame(OpioDrive* O, ULONG Address) {
  if (!O->FrameBlocks) return INVALID_ADDRESS;
  ULONGLONG frame = (static_cast<ULONGLONG>(Address) + O->FrameBlocks - 1) / O->FrameBlocks;
  if (O->BadFrames)
    for (; frame < O->FrameCount; ++frame)
      if (O->BadFrames[frame / 32] & (1u << (frame % 32))) return static_cast<ULONG>(frame * O->FrameBlocks);
  // None: an address at or past the medium's end.
  ULONGLONG end = static_cast<ULONGLONG>(O->FrameCount) * O->FrameBlocks;
  if (end < O->Capacity) end = O->Capacity;
  return end > INVALID_ADDRESS ? INVALID_ADDRESS : static_cast<ULONG>(end);
}

VOID OpioFillTable(OpticalIoTable* T) {
  T->Version = OPTICAL_IO_VERSION;
  T->Abort = Abort;
  T->GetAppendAddress = OpioGetAppendAddress;
  T->GetLastSessionAddresses = OpioGetLastSessionAddresses;
  T->Close = Close;
  T->CloseSession = OpioCloseSession;
  T->ClearError = ClearError;
  T->MarkFrameBad = OpioMarkFrameBad;
  T->GetNextBadFrame = OpioGetNextBadFrame;
  T->GetFormatSpeed = OpioGetFormatSpeed;
  T->GetMetrics = GetMetrics;
  T->LockDriveTray = LockDriveTray;
  T->InitMedia = OpioInitMedia;
  T->GetMetricsEx = GetMetricsEx;
  T->Open = Open;
  T->Read = OpioRead;
  T->EnterReadMode = OpioEnterReadMode;
  T->ExitReadMode = OpioExitReadMode;
  T->Verify = OpioVerify;
  T->Write = OpioWrite;
  T->EnterWriteMode = OpioEnterWriteMode;
  T->ExitWriteMode = OpioExitWriteMode;
  T->WriteFiller = OpioWriteFiller;
  T->WriteIsoImage = OpioWriteIsoImage;
}
