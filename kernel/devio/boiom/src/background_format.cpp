// Writing and verifying zero frames: the pre-format of the areas a volume needs first, and the
// worker's background format of the region a formatter marks unformatted, with the callers
// that wait for it to pass an address.
#include <initializer_list>

#include "boiom_data.h"

struct YieldWaiter {
  SystemContext* Thread;
  YieldWaiter* Next;
};

namespace {

constexpr ULONG kMaxPieceFrames = RING_SIZE;
constexpr ULONG kSlowPieceFrames = 32;
constexpr ULONG kSlowFormatSpeed = 600;
constexpr ULONG kNoProgressWaitMs = 1000;
constexpr ULONG kLeadFrames = 800;
constexpr ULONG kTailBlocks = 4992;
constexpr ULONG kCdYieldThreshold = 10, kDvdYieldThreshold = 70;

// How a piece of ring transfers goes: its thread waits for the record whose countdown is 0.
struct Piece {
  BoioCache* Cache;
  SystemContext* Waiter;
  BOOLEAN Verify;
  ULONG Outstanding;
};

VOID WakePiece(Piece* P) {
  if (SystemContext* w = P->Waiter) {
    P->Waiter = nullptr;
    ThreadUnblock(w);
  }
}

Piece* PieceOf(RingRecord* R) { return static_cast<Piece*>(R->Record.RoutineContext); }

VOID PieceWriteDone(PVOID Context, ULONG Done, BOOLEAN Aborted, BOOLEAN) {
  auto* r = static_cast<RingRecord*>(Context);
  Piece* p = PieceOf(r);
  BoioCache* c = p->Cache;
  --p->Outstanding;
  if (Aborted && !r->Retried) {
    if (!c->RetryList) c->Optical->Abort(c->OpticalContext);
    r->NextRetry = c->RetryList;
    c->RetryList = r;
  } else if (Done < r->Record.Blocks) {
    c->Optical->MarkFrameBad(c->OpticalContext, r->Record.Address);
  }
  if (!p->Outstanding) WakePiece(p);
}

VOID PieceVerifyDone(PVOID Context, ULONG, BOOLEAN Success, BOOLEAN Aborted) {
  auto* r = static_cast<RingRecord*>(Context);
  Piece* p = PieceOf(r);
  BoioCache* c = p->Cache;
  --p->Outstanding;
  if (Aborted && !r->Retried) {
    r->NextRetry = c->RetryList;
    c->RetryList = r;
  } else if (!Success || Aborted) {
    c->Optical->MarkFrameBad(c->OpticalContext, r->Record.Address);
  }
  if (!p->Outstanding) WakePiece(p);
}

VOID Send(Piece* P, RingRecord* R) {
  BoioCache* c = P->Cache;
  ++P->Outstanding;
  BlockBufferRecord& b = R->Record;
  if (P->Verify) c->Optical->Verify(c->OpticalContext, b.Address, b.Blocks, b.Data, &b.Request, PieceVerifyDone, R);
  else c->Optical->Write(c->OpticalContext, b.Address, b.Blocks, b.Data, &b.Request, PieceWriteDone, R);
}

// Zero frames written (or verified) from Address, Frames of them (at most the ring); aborted
// transfers are sent once more after the drive's error is cleared. Frames already marked bad
// are not verified.
VOID RunPiece(BoioCache* C, ULONG Address, ULONG Frames, BOOLEAN Verify) {
  Piece p = {C, nullptr, Verify, 0};
  C->RetryList = nullptr;
  ULONG used = 0;
  ULONG nextBad = Verify ? C->Optical->GetNextBadFrame(C->OpticalContext, Address) : NO_ADDRESS;
  for (ULONG i = 0; i < Frames && i < RING_SIZE; ++i) {
    const ULONG at = Address + i * C->FrameBlocks;
    if (Verify && at == nextBad) {
      nextBad = C->Optical->GetNextBadFrame(C->OpticalContext, at + C->FrameBlocks);
      continue;
    }
    RingRecord* r = &C->Ring[used++];
    RtlZeroMemory(r, sizeof(*r));
    r->Record.Tag = WRITE_BUFFER_TAG;
    r->Record.Cache = C;
    r->Record.Address = at;
    r->Record.Blocks = C->FrameBlocks;
    r->Record.Data = C->Scratch;
    r->Record.RoutineContext = &p;
  }
  for (ULONG i = 0; i < used; ++i) {
    C->Ring[i].Countdown = used - 1 - i;
    Send(&p, &C->Ring[i]);
  }
  for (;;) {
    while (p.Outstanding) {
      p.Waiter = ThreadActive();
      ThreadBlock(0);
    }
    if (!C->RetryList || C->CheckpointWaiter) break;
    RingRecord* retry = C->RetryList;
    C->RetryList = nullptr;
    C->Optical->ClearError(C->OpticalContext);
    for (; retry; retry = retry->NextRetry) {
      retry->Retried = 1;
      Send(&p, retry);
    }
  }
  C->RetryList = nullptr;
}

// Writes then verifies zero frames over an area, a ring at a time.
VOID PreformatArea(BoioCache* C, ULONG Address, ULONG Frames) {
  for (BOOLEAN verify : {FALSE, TRUE}) {
    if (verify ? !C->Optical->EnterReadMode(C->OpticalContext) : !C->Optical->EnterWriteMode(C->OpticalContext))
      return;
    for (ULONG done = 0; done < Frames;) {
      const ULONG n = Frames - done < kMaxPieceFrames ? Frames - done : kMaxPieceFrames;
      RunPiece(C, Address + done * C->FrameBlocks, n, verify);
      done += n;
    }
    if (verify) C->Optical->ExitReadMode(C->OpticalContext);
    else C->Optical->ExitWriteMode(C->OpticalContext);
  }
}

}  // namespace

VOID BoioWakeYielders(BoioCache* C) {
  while (YieldWaiter* w = C->Yielders) {
    C->Yielders = w->Next;
    ThreadUnblock(w->Thread);
  }
}

BOOLEAN BoioInitMedia(BoioCache* C, ULONG Flags) {
  constexpr ULONG kDropAppend = 0x1;
  C->ProgressCurrent = C->ProgressTotal = 0;
  if (!C->OpticalContext) return 0;
  BoioEnter(C);
  BOOLEAN ok = C->Optical->InitMedia(C->OpticalContext, Flags);
  if (ok) {
    if (Flags & kDropAppend) C->AppendKnown = 0;
    BoioReadMetrics(C);
    if (Flags & INIT_MEDIA_FORMAT) {
      C->YieldThreshold = (C->StatusHigh & HighBits(S1_OPTICAL_CD)) ? kCdYieldThreshold
                          : (C->StatusHigh & HighBits(S1_OPTICAL_DVD)) ? kDvdYieldThreshold : 0;
      C->ErrorCount = 0;
      if ((C->StatusLow & LowBits(S1_BACKGROUNDFORMATTABLE)) && C->FrameBlocks) {
        PreformatArea(C, 0, kLeadFrames);
        if (C->EndAddress >= kTailBlocks) PreformatArea(C, C->EndAddress - kTailBlocks, kTailBlocks / C->FrameBlocks);
      }
    }
  }
  BoioLeave(C);
  return ok;
}

VOID BoioSetUnformattedRegion(BoioCache* C, ULONG, ULONG Begin, ULONG End) {
  // Nothing past the medium's end is formatted.
  if (C->EndAddress && End > C->EndAddress) End = C->EndAddress;
  C->FormatSpeed = NO_ADDRESS;
  C->RegionBegin = Begin;
  C->RegionEnd = End;
  C->RegionSize = End > Begin ? End - Begin : 0;
  C->RegionEmpty = Begin == End;
  C->LastStepProgressed = 1;  // the first step of a new region starts at once
  StatusChange(C->Drive);
  if (!RegionSet(C)) BoioWakeYielders(C);
  BoioWakeWorker(C);
}

namespace {

BOOLEAN YielderLinked(const BoioCache* C, const YieldWaiter* W) {
  for (const YieldWaiter* w = C->Yielders; w; w = w->Next)
    if (w == W) return 1;
  return 0;
}

VOID UnlinkYielder(BoioCache* C, YieldWaiter* W) {
  for (YieldWaiter** link = &C->Yielders; *link; link = &(*link)->Next) {
    if (*link == W) {
      *link = W->Next;
      return;
    }
  }
}

}  // namespace

// Every waiter is chained on its own stack and woken by each format step, however many there
// are; each checks again. A wake-up may come from elsewhere (an unblock kept from an earlier
// wait): the record is linked only while it is not, and never outlives the call.
VOID BoioYieldToBackgroundFormat(BoioCache* C, ULONG, ULONG Address) {
  ++C->ActiveYielders;
  YieldWaiter w = {ThreadActive(), nullptr};
  while (RegionSet(C) && C->RegionBegin <= Address && Address < C->RegionEnd && C->Worker && !C->Stop &&
         !(C->Drive->GetDriveCaps(C->Drive) & CAPS_READONLY)) {
    if (!YielderLinked(C, &w)) {
      w.Next = C->Yielders;
      C->Yielders = &w;
    }
    ThreadBlock(0);
  }
  UnlinkYielder(C, &w);
  --C->ActiveYielders;
}

VOID BoioBackgroundFormatStep(BoioCache* C) {
  if (!C->LastStepProgressed && BoioWorkerSleep(C, kNoProgressWaitMs)) return;
  C->LastStepProgressed = 0;
  if (!RegionSet(C) || !C->FrameBlocks) return;
  if (C->FormatSpeed == NO_ADDRESS && !C->Optical->GetFormatSpeed(C->Drive, &C->FormatSpeed))
    C->FormatSpeed = NO_ADDRESS;
  ULONG frames = C->FormatSpeed != NO_ADDRESS && C->FormatSpeed > kSlowFormatSpeed ? kMaxPieceFrames : kSlowPieceFrames;
  const ULONG left = (C->RegionEnd - C->RegionBegin + C->FrameBlocks - 1) / C->FrameBlocks;
  if (frames > left) frames = left;
  const ULONG begin = C->RegionBegin;
  if (!C->Optical->EnterWriteMode(C->OpticalContext)) {
    // The medium takes no writes (gone, or protected): the region cannot be formatted, and
    // those waiting for it go on to fail on their own writes rather than wait for ever.
    BoioSetUnformattedRegion(C, 0, 0, 0);
    return;
  }
  RunPiece(C, begin, frames, FALSE);
  C->Optical->ExitWriteMode(C->OpticalContext);
  if (RegionSet(C) && C->Optical->EnterReadMode(C->OpticalContext)) {
    RunPiece(C, begin, frames, TRUE);
    C->Optical->ExitReadMode(C->OpticalContext);
  }
  if (!RegionSet(C) || C->RegionBegin != begin) return;
  ULONG after = begin + frames * C->FrameBlocks;
  C->RegionBegin = after < C->RegionEnd ? after : C->RegionEnd;
  if (C->RegionBegin == C->RegionEnd) StatusChange(C->Drive);
  BoioWakeYielders(C);
  C->LastStepProgressed = 1;
}
