// The session addresses, closing a session, and the filler that pads the rest of a track when
// the engine asks for it before a close.
#include "opiom_data.h"

namespace {

constexpr ULONG kLastPadCount = 499;
constexpr ULONGLONG kLargestFiller = 0x100000;
constexpr ULONG kOpenSessionAddress = 0xFFFFFFFF, kClosedSessionAddress = 0xFFFFFFFE,
                kThirdAddress = 0xFFFFFFFD;

UCHAR CloseSessionRequest(OpioDrive* O, BOOLEAN Final, USHORT* PadCount) {
  IOREQ r;
  OpioPrepare(&r, QCLOSESESSION);
  r.Block = Final ? 0 : 1;
  UCHAR s = OpioSubmitAndWait(O, &r);
  *PadCount = r.Remaining;
  return s;
}

VOID FillerComplete(PVOID Context, ULONG BlocksDone, BOOLEAN, BOOLEAN) {
  auto* f = static_cast<FillerRecord*>(Context);
  OpioDrive* o = f->Request.Drive;
  InterlockedDecrement(&o->FillInFlight);
  if (BlocksDone >= f->Count) {
    if ((o->StatusLow & Low(S1_SESSIONS)) && !(o->StatusLow & Low(S1_SESSIONOPEN))) {
      o->SessionStart = o->NextWritable = INVALID_ADDRESS;
      OpioSetStatus(o, (o->StatusLow | Low(S1_SESSIONOPEN)) & ~Low(S1_BLANK), o->StatusHigh);
    }
  } else {
    o->FillGoOn = 0;
    o->FillRemaining += f->Count - BlocksDone;
  }
  f->InUse = 0;
  f->Next = o->FillFree;
  o->FillFree = f;
  if (SystemContext* w = o->FillWaiter) {
    o->FillWaiter = nullptr;
    ThreadUnblock(w);
  }
}

// Blocks until a completion frees something; the completions run under the system lock too.
VOID WaitForCompletion(OpioDrive* O) {
  O->FillWaiter = ThreadActive();
  ThreadBlock(0);
}

}  // namespace

BOOLEAN OpioGetLastSessionAddresses(OpioDrive* O, ULONG* Start, ULONG* Next, ULONG* Third) {
  if (!O->MediaOpen) return 0;
  if (!(O->StatusLow & Low(S1_SESSIONS))) {
    if (Start) *Start = 0;
    if (Next) *Next = O->Capacity;
    if (Third) *Third = 0;
    return 1;
  }
  ULONG m = (O->StatusLow & Low(S1_SESSIONOPEN)) ? kOpenSessionAddress : kClosedSessionAddress;
  if (O->SessionStart == INVALID_ADDRESS || O->NextWritable == INVALID_ADDRESS) {
    ULONG start = INVALID_ADDRESS, next = INVALID_ADDRESS;
    if (OpioLocate(O, POS_SESS, m, nullptr, &start)) O->SessionStart = start;
    if (OpioLocate(O, POS_ESES, m, nullptr, &next)) O->NextWritable = next;
  }
  if (O->SessionStart == INVALID_ADDRESS || O->NextWritable == INVALID_ADDRESS) return 0;
  if (Start) *Start = O->SessionStart;
  if (Next) *Next = O->NextWritable;
  ULONG third = 0;
  OpioLocate(O, POS_ESES, kThirdAddress, nullptr, &third);
  if (Third) *Third = third;
  return 1;
}

BOOLEAN OpioGetAppendAddress(OpioDrive* O, ULONG* First, ULONG* Second) {
  if (!O->MediaOpen) return 0;
  const MEDIA_INFO& m = *reinterpret_cast<const MEDIA_INFO*>(O->MediaRecord);
  if (m.StatusBits & MI_EOD) {
    ULONG address = 0, position = 0;
    if (!OpioLocate(O, POS_EOD, 0, &address, &position)) return 0;
    if (First) *First = position;
    if (Second) *Second = address;
    if (O->StatusLow & Low(S1_SESSIONOPEN)) return 1;
    ULONG next = 0;
    if (Second && OpioGetLastSessionAddresses(O, nullptr, &next, nullptr)) *Second = next;
    return 1;
  }
  ULONG address = 0;
  if (!OpioLocate(O, POS_ESES, kOpenSessionAddress, &address, nullptr)) return 0;
  if (First) *First = address;
  if (Second) *Second = address;
  return 1;
}

BOOLEAN OpioCloseSession(OpioDrive* O, BOOLEAN Final) {
  if (!O->MediaOpen) return 0;
  SemLock(O->Lock);
  BOOLEAN result = 1;
  if (O->StatusLow & Low(S1_SESSIONOPEN)) {
    O->SessionStart = O->NextWritable = INVALID_ADDRESS;
    USHORT pad = 0;
    UCHAR s = CloseSessionRequest(O, Final, &pad);
    if (s == Q_INVALID_COMMAND && pad >= 1 && pad <= kLastPadCount) {
      // A track of fixed packets takes whole ones: the padding is rounded up to a frame.
      ULONG blocks = pad;
      if (O->FrameBlocks > 1) blocks = (pad + O->FrameBlocks - 1) / O->FrameBlocks * O->FrameBlocks;
      ULONG address = 0;
      if (OpioLocate(O, POS_EOD, 0, &address, nullptr) && OpioWriteFiller(O, address, blocks))
        s = CloseSessionRequest(O, Final, &pad);
    }
    result = s == Q_SUCCESS;
    if (result) OpioSetStatus(O, O->StatusLow & ~Low(S1_SESSIONOPEN), O->StatusHigh);
  }
  SemUnlock(O->Lock);
  return result;
}

BOOLEAN OpioWriteFiller(OpioDrive* O, ULONG Address, ULONG Count) {
  if (!Count || !O->BlockSize || !O->FrameBlocks) return 0;
  // A medium written in fixed packets refuses pieces of a frame: the buffer holds one at least.
  const ULONGLONG frameBytes = static_cast<ULONGLONG>(O->BlockSize) * O->FrameBlocks;
  if (frameBytes > g_FillerSize && frameBytes <= kLargestFiller) OpioResizeFiller(static_cast<ULONG>(frameBytes));
  // Without a block that fits the buffer nothing could be written.
  if (!g_FillerBuffer || g_FillerSize < O->BlockSize) return 0;
  FillerRecord ring[FILLER_RING_SIZE];
  RtlZeroMemory(ring, sizeof(ring));
  O->FillNext = Address;
  O->FillRemaining = Count;
  O->FillGoOn = 1;
  UCHAR error = Q_DELETED_BLOCK;
  while (error == Q_DELETED_BLOCK && O->FillRemaining && OpioEnterWriteMode(O)) {
    O->FillFree = nullptr;
    for (FillerRecord& f : ring) f.Next = O->FillFree, O->FillFree = &f;
    O->FillInFlight = 0;
    O->FillGoOn = 1;
    // The mode's entry may have seen the medium go: its geometry is then gone too.
    if (!O->BlockSize) {
      OpioExitWriteMode(O);
      return 0;
    }
    const ULONG perWrite = g_FillerSize / O->BlockSize;
    while (O->FillRemaining && O->FillGoOn) {
      while (!O->FillFree) WaitForCompletion(O);
      FillerRecord* f = O->FillFree;
      O->FillFree = f->Next;
      f->InUse = 1;
      f->Count = O->FillRemaining < perWrite ? O->FillRemaining : perWrite;
      InterlockedIncrement(&O->FillInFlight);
      ULONG at = O->FillNext;
      O->FillNext += f->Count;
      O->FillRemaining -= f->Count;
      OpioWrite(O, at, f->Count, g_FillerBuffer, &f->Request, FillerComplete, f);
    }
    while (InterlockedCompareExchange(&O->FillInFlight, 0, 0)) WaitForCompletion(O);
    error = static_cast<UCHAR>(O->LastAsyncError);
    OpioExitWriteMode(O);
    if (error != Q_DELETED_BLOCK || !(O->StatusLow & Low(S1_APPENDONLY))) break;
    ULONG address = 0;
    if (!OpioLocate(O, POS_EOD, 0, &address, nullptr)) break;
    if (address == O->FillNext) break;
    O->FillNext = address;
  }
  // Success means every block went out: a refused write mode wrote none.
  return O->FillGoOn && O->FillRemaining == 0;
}
