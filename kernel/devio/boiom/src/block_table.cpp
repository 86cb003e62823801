// The block table's entries that pass through to the optical layer or answer from what the
// layer keeps: metrics, addresses, sessions, flush and the read-ahead filters.
#include <runtime/memory.h>

#include <utility>

#include "boiom_data.h"

namespace {

VOID Close(BoioCache* C) {
  if (C->OpenCount) --C->OpenCount;
}

ULONG GetMetrics(DRIVE Drive, ULONG* BlockSize, ULONG* FrameBlocks, ULONG* FrameBlocks2, ULONG* Zero1,
                 ULONG* Zero2, ULONG* Zero3, ULONG* Zero4) {
  BoioCache* c = BoioFromDrive(Drive);
  const ULONG size = c ? c->BlockSize : 0, frame = c ? c->FrameBlocks : 0;
  for (auto [out, value] : {std::pair{BlockSize, size}, {FrameBlocks, frame}, {FrameBlocks2, frame}, {Zero1, 0u},
                            {Zero2, 0u}, {Zero3, 0u}, {Zero4, 0u}})
    if (out) *out = value;
  return 0;
}

BoioCache* Open(DRIVE Drive) {
  BoioCache* c = BoioFromDrive(Drive);
  if (!c) return nullptr;
  ++c->OpenCount;
  c->DrtdmMode = (c->StatusHigh & HighBits(S1_DRTDM)) != 0;
  return c;
}

BOOLEAN GetFirstAddress(BoioCache* C, ULONG, ULONG* Address) {
  if (Address) *Address = C->FirstAddress;
  return 1;
}

BOOLEAN GetEndAddress(BoioCache* C, ULONG, ULONG* Address) {
  if (Address) *Address = C->EndAddress;
  return 1;
}

BOOLEAN GetAppendAddress(BoioCache* C, ULONG, ULONG* First, ULONG* Second) {
  if (!C->AppendKnown) {
    if (!C->OpticalContext) return 0;
    BoioEnter(C);
    C->AppendKnown = C->Optical->GetAppendAddress(C->OpticalContext, &C->NextAppend, &C->SecondAppend);
    BoioLeave(C);
    if (!C->AppendKnown) return 0;
  }
  if (First) *First = C->NextAppend;
  if (Second) *Second = C->SecondAppend;
  return 1;
}

VOID SetAppendAddress(BoioCache* C, ULONG, ULONG Address) {
  if (OpenBackgroundFormat(C)) C->WrittenLimit = Address;
}

BOOLEAN GetLastSessionAddresses(BoioCache* C, ULONG* Start, ULONG* Next, ULONG* Third) {
  if (!C->OpticalContext) return 0;
  BoioEnter(C);
  BOOLEAN ok = C->Optical->GetLastSessionAddresses(C->OpticalContext, Start, Next, Third);
  if (!ok) C->AppendKnown = 0;
  BoioLeave(C);
  return ok;
}

ULONG GetUsedFrames(BoioCache*, ULONG) { return 0; }
BOOLEAN FindFilemark(BoioCache*, ULONG, ULONG, ULONG, ULONG) { return 0; }
VOID Flush(BoioCache* C) { BoioFlush(C); }
ULONG GetFrameBlocks(BoioCache* C, ULONG, ULONG) { return C->FrameBlocks; }
BOOLEAN CheckMetrics(BoioCache*, ULONG, ULONG, ULONG) { return 1; }
VOID ReleaseReadBuffer(BoioCache*, PoolBufferRef* Buffer) { PoolReleaseBuffer(Buffer); }
BOOLEAN Rewind(BoioCache*) { return 1; }
BOOLEAN PrepareForWrites(BoioCache*, ULONG, ULONG) { return 1; }

BOOLEAN CloseSessionUnderEntry(BoioCache* C, BOOLEAN Final) {
  if (!C->OpticalContext) return 0;
  BoioEnter(C);
  C->AppendKnown = 0;
  BOOLEAN ok = C->Optical->CloseSession(C->OpticalContext, Final);
  BoioLeave(C);
  return ok;
}

BOOLEAN CloseSession(BoioCache* C, BOOLEAN Final) {
  if (!(C->StatusLow & LowBits(S1_SESSIONOPEN))) return 1;
  return CloseSessionUnderEntry(C, Final);
}

BOOLEAN CloseSessionFinalLeadout(BoioCache* C) { return CloseSessionUnderEntry(C, 1); }

PVOID InstallReadAheadFilter(BoioCache* C, READ_AHEAD_FILTER Routine, PVOID Context) {
  auto* f = static_cast<ReadAheadFilterNode*>(Rtl::malloc(sizeof(ReadAheadFilterNode)));
  if (!f) return nullptr;
  *f = {READ_AHEAD_FILTER_TAG, nullptr, Routine, Context};
  ReadAheadFilterNode** p = &C->Filters;
  while (*p) p = &(*p)->Next;
  *p = f;
  return f;
}

VOID UninstallReadAheadFilter(BoioCache* C, PVOID Filter) {
  for (ReadAheadFilterNode** p = &C->Filters; *p; p = &(*p)->Next) {
    if (*p != Filter) continue;
    ReadAheadFilterNode* f = *p;
    *p = f->Next;
    f->Tag = 0;
    Rtl::free(f);
    return;
  }
}

BOOLEAN GetNextDefectAddress(BoioCache* C, ULONG, ULONG Address, ULONG* Next, ULONG* Mask) {
  constexpr ULONG kMaskBits = 32;
  ULONG next = C->OpticalContext ? C->Optical->GetNextBadFrame(C->OpticalContext, Address) : C->EndAddress;
  ULONG mask = 0;
  if (next >= C->EndAddress) next = C->EndAddress;
  else mask = C->FrameBlocks >= kMaskBits ? 0xFFFFFFFF : (1u << C->FrameBlocks) - 1;
  if (Next) *Next = next;
  if (Mask) *Mask = mask;
  return mask != 0;
}

VOID MarkFrameBad(BoioCache* C, ULONG, ULONG Address) {
  if (C->OpticalContext) C->Optical->MarkFrameBad(C->OpticalContext, Address);
}

VOID GetMetricsEx(DRIVE Drive, MediaMetrics* Out) {
  auto* t = reinterpret_cast<OpticalIoTable*>(GetOpticalHandle(Drive));
  if (t && Out) t->GetMetricsEx(Drive, Out);
}

VOID GetUnformattedRegion(BoioCache* C, ULONG, ULONG* Begin, ULONG* End) {
  if (Begin) *Begin = C->RegionBegin;
  if (End) *End = C->RegionEnd;
}

BOOLEAN WriteIsoImage(BoioCache* C, ULONG ByteCount, const VOID* Data) {
  return C->OpticalContext && C->Optical->WriteIsoImage(C->OpticalContext, ByteCount, Data);
}

}  // namespace

VOID BoioFillTable(BlockIoTable* T) {
  T->Version = BLOCK_IO_VERSION;
  T->Close = Close;
  T->GetMetrics = GetMetrics;
  T->InitMedia = BoioInitMedia;
  T->Open = Open;
  T->GetFirstAddress = GetFirstAddress;
  T->GetEndAddress = GetEndAddress;
  T->GetAppendAddress = GetAppendAddress;
  T->SetAppendAddress = SetAppendAddress;
  T->GetLastSessionAddresses = GetLastSessionAddresses;
  T->GetUsedFrames = GetUsedFrames;
  T->FindFilemark = FindFilemark;
  T->Flush = Flush;
  T->GetFrameBlocks = GetFrameBlocks;
  T->SetFrameBlocks = nullptr;
  T->CheckMetrics = CheckMetrics;
  T->Read = BoioRead;
  T->ReleaseReadBuffer = ReleaseReadBuffer;
  T->Rewind = Rewind;
  T->CloseSession = CloseSession;
  T->CloseSessionFinalLeadout = CloseSessionFinalLeadout;
  BoioFillWriteEntries(T);
  T->PrepareForWrites = PrepareForWrites;
  T->InstallReadAheadFilter = InstallReadAheadFilter;
  T->UninstallReadAheadFilter = UninstallReadAheadFilter;
  T->GetNextDefectAddress = GetNextDefectAddress;
  T->YieldToBackgroundFormat = BoioYieldToBackgroundFormat;
  T->MarkFrameBad = MarkFrameBad;
  T->GetMetricsEx = GetMetricsEx;
  T->GetUnformattedRegion = GetUnformattedRegion;
  T->SetUnformattedRegion = BoioSetUnformattedRegion;
  T->VerifyMedia = BoioVerifyMedia;
  T->WriteIsoImage = WriteIsoImage;
}
