// The read-back of the whole medium: one-frame verifies kept in flight from the request ring;
// unreadable frames are marked bad, and too many of them give up.
#include "boiom_data.h"

namespace {

constexpr ULONG kVerifiesInFlight = 31;

VOID SendVerify(BoioCache* C, RingRecord* R);

// Each completion sends at most one new verify, so the count in flight never grows past the first
// batch.
VOID VerifyDone(PVOID Context, ULONG, BOOLEAN Success, BOOLEAN Aborted) {
  auto* r = static_cast<RingRecord*>(Context);
  BoioCache* c = r->Record.Cache;
  --c->ReadsInFlight;
  // An abort nobody asked for says nothing about the frame: the same record goes out again at the
  // same address, uncounted and unmarked.
  if (Aborted && !c->VerifyAborted) {
    c->Optical->ClearError(c->OpticalContext);
    SendVerify(c, r);
    return;
  }
  if (!Success && !Aborted) {
    ++c->ErrorCount;
    // A threshold of 0 sets no limit; with 10, the eleventh error aborts.
    if (c->YieldThreshold && c->ErrorCount > c->YieldThreshold) c->Drive->Abort(c->Drive);
    c->Optical->MarkFrameBad(c->OpticalContext, r->Record.Address);
  }
  // Progress counts addresses handed out, so it runs ahead of those completed.
  c->ProgressCurrent = c->VerifyNext;
  c->ProgressTotal = c->EndAddress;
  if (c->VerifyNext >= c->EndAddress || c->VerifyAborted) {
    if (!c->ReadsInFlight && c->CompletionWaiter) {
      SystemContext* w = c->CompletionWaiter;
      c->CompletionWaiter = nullptr;
      ThreadUnblock(w);
    }
    return;
  }
  c->RingIndex = (c->RingIndex + 1) % RING_SIZE;
  RingRecord* next = &c->Ring[c->RingIndex];
  next->Record.Address = c->VerifyNext;
  c->VerifyNext += c->FrameBlocks;
  SendVerify(c, next);
}

VOID SendVerify(BoioCache* C, RingRecord* R) {
  // Counted before the call, since VerifyDone takes it off again.
  ++C->ReadsInFlight;
  BlockBufferRecord& b = R->Record;
  C->Optical->Verify(C->OpticalContext, b.Address, b.Blocks, b.Data, &b.Request, VerifyDone, R);
}

}  // namespace

BOOLEAN BoioVerifyMedia(BoioCache* C) {
  if (!C->OpticalContext || !C->FrameBlocks) return 0;
  // The worker's transfers share the ring and the counts: they wait.
  BoioEnter(C);
  if (!C->Optical->EnterReadMode(C->OpticalContext)) {
    BoioLeave(C);
    return 0;
  }
  C->VerifyAborted = 0;
  for (RingRecord& r : C->Ring) {
    RtlZeroMemory(&r, sizeof(r));
    r.Record.Tag = WRITE_BUFFER_TAG;
    r.Record.Cache = C;
    r.Record.Blocks = C->FrameBlocks;
    // Only the outcome matters, so all records share one buffer.
    r.Record.Data = C->Scratch;
  }
  C->VerifyNext = C->FirstAddress;
  ULONG sent = 0;
  // All addresses are set before the first send, because VerifyDone itself advances VerifyNext and
  // RingIndex.
  for (; sent < kVerifiesInFlight && C->VerifyNext < C->EndAddress; ++sent) {
    C->Ring[sent].Record.Address = C->VerifyNext;
    C->VerifyNext += C->FrameBlocks;
  }
  // The newest slot used: after 31 sends it is 30, and the first completion moves on from there.
  C->RingIndex = sent ? sent - 1 : 0;
  C->CompletionWaiter = ThreadActive();
  for (ULONG i = 0; i < sent; ++i) SendVerify(C, &C->Ring[i]);
  while (C->ReadsInFlight) ThreadBlock(0);
  C->CompletionWaiter = nullptr;
  C->Optical->ExitReadMode(C->OpticalContext);
  // Frames marked bad do not make this false; an abort does.
  const BOOLEAN whole = C->VerifyNext >= C->EndAddress && !C->VerifyAborted;
  BoioLeave(C);
  return whole;
}
