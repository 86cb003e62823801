// The worker's write pass: queued buffers go to the recorder in order inside one write mode,
// preceded by a filler where an append-only medium has a small gap; their completions; and the
// read-back check of DRTDM media that reports them only once verified.
#include "boiom_data.h"

namespace {

// In DRTDM mode the written buffers are read back after this many writes.
constexpr ULONG kWritesPerRelocationPass = 10;
constexpr ULONG kMaxFillerBytes = 0x10000;

// Whether the first queued record can start a run of writes; *Stale when it lies behind what
// the medium has already taken.
BOOLEAN PrepareWriteAt(BoioCache* C, BlockBufferRecord* R, BOOLEAN* Stale) {
  *Stale = 0;
  const ULONG address = R->Address;
  if (AppendOnly(C)) {
    if (!C->AppendKnown) {
      C->AppendKnown = C->Optical->GetAppendAddress(C->OpticalContext, &C->NextAppend, &C->SecondAppend);
      if (!C->AppendKnown) return 0;
    }
    if (address < C->NextAppend) {
      *Stale = 1;
      return 0;
    }
    if (address > C->NextAppend) {
      const ULONG gap = address - C->NextAppend;
      if (!C->BlockSize || gap > kMaxFillerBytes / C->BlockSize) return 0;
      if (!C->Optical->WriteFiller(C->OpticalContext, C->NextAppend, gap)) return 0;
      C->NextAppend += gap;
    }
    return 1;
  }
  if (OpenBackgroundFormat(C) && C->WrittenLimit != NO_ADDRESS && address > C->WrittenLimit) {
    const ULONG gap = address - C->WrittenLimit;
    if (!C->Optical->WriteFiller(C->OpticalContext, C->WrittenLimit, gap)) return 0;
    C->WrittenLimit += gap;
  }
  C->NextAppend = C->SecondAppend = address;
  C->AppendKnown = 1;
  return 1;
}

// A run that cannot start ends unwritten: the first record and those following it without a
// gap, each with nothing done. The medium did not fail them, so none is reported failed (the
// first not aborted, the rest aborted). The others stay queued.
VOID FailRun(BoioCache* C) {
  RecordQueue all = C->WriteQueue;
  C->WriteQueue = RecordQueue{};
  BlockBufferRecord* first = BoioTakeFirst(&all);
  ULONG next = first->Address + first->Capacity;
  BlockBufferRecord* run = first;
  run->Next = nullptr;
  BlockBufferRecord** runTail = &run->Next;
  while (BlockBufferRecord* r = BoioTakeFirst(&all)) {
    if (r->Address == next && run) {
      next = r->Address + r->Capacity;
      *runTail = r;
      runTail = &r->Next;
    } else {
      BoioQueueRecord(&C->WriteQueue, r);
    }
  }
  for (ULONG aborted = 0; run; aborted = 1) {
    BlockBufferRecord* r = run;
    run = r->Next;
    r->Next = nullptr;
    BoioComplete(r, r->Address, 0, aborted, 0);
  }
}

VOID WriteDone(PVOID Context, ULONG Done, BOOLEAN Aborted, BOOLEAN Failed) {
  auto* r = static_cast<BlockBufferRecord*>(Context);
  BoioCache* c = r->Cache;
  EnableAutoFlush(c->Drive);
  --c->WritesInFlight;
  const ULONG expected = c->NextWriteAddress;
  if (Done != r->Blocks) c->NextWriteAddress = NO_ADDRESS;
  // A failed transfer holds the drive's later ones until its error is cleared: the caller has
  // the failure through the completion, so the next write starts afresh.
  if (Aborted || Failed || Done != r->Blocks) c->Optical->ClearError(c->OpticalContext);
  if (OpenBackgroundFormat(c)) {
    if (c->HighestWrittenStart == NO_ADDRESS || r->Address >= c->HighestWrittenStart) {
      c->HighestWrittenStart = r->Address;
      if (Done != r->Blocks) c->WrittenLimit = r->Address + c->FrameBlocks;
    }
    if (c->WrittenLimit == NO_ADDRESS || r->Address >= c->WrittenLimit) c->WrittenLimit = r->Address + c->FrameBlocks;
  }
  if (c->DrtdmMode) {
    r->Expected = expected;
    r->Done = Done;
    r->Aborted = Aborted || Failed;
    BoioQueueRecord(&c->RelocationQueue, r);
    if (!c->WritesInFlight) c->RelocationRequested = 1;
  } else {
    // The address the caller gave: where its data went, or, short, where it did not.
    BoioComplete(r, r->Address, Done, Aborted, Failed);
  }
  BoioWakeWorker(c);
}

// Neither append-only, nor with an open background format, nor read back after writing.
BOOLEAN RandomWritable(const BoioCache* C) { return !AppendOnly(C) && !OpenBackgroundFormat(C) && !C->DrtdmMode; }

BOOLEAN KeepWriteMode(const BoioCache* C, BOOLEAN Stale) {
  if (C->WritesInFlight || C->WriteQueue.Head) return 1;
  return !Stale && !C->EntryWaiters && !C->ReadPending && !C->FlushRequested && !RegionSet(C) && !C->Stop;
}

VOID RefreshAppendAddress(BoioCache* C) {
  if (AppendOnly(C)) {
    C->AppendKnown = C->Optical->GetAppendAddress(C->OpticalContext, &C->NextAppend, &C->SecondAppend);
  } else {
    C->NextAppend = C->SecondAppend = 0;
    C->AppendKnown = 1;
  }
}

struct VerifyWait {
  SystemContext* Waiter;
  UCHAR Ended, Success, Aborted;
};

VOID VerifyDone(PVOID Context, ULONG, BOOLEAN Success, BOOLEAN Aborted) {
  auto* w = static_cast<VerifyWait*>(Context);
  w->Success = Success;
  w->Aborted = Aborted;
  w->Ended = 1;
  ThreadUnblock(w->Waiter);
}

// Reads a written buffer back; true when the medium holds it readable. A failed transfer holds
// the drive's later ones until its error is cleared: a read-back that fails clears it for the
// next, and one held by an earlier error is tried once more after clearing it.
BOOLEAN ReadBack(BoioCache* C, BlockBufferRecord* R) {
  VerifyWait wait = {};
  for (ULONG attempt = 0; attempt < 2; ++attempt) {
    wait = {ThreadActive(), 0, 0, 0};
    OpticalRequest request;
    C->Optical->Verify(C->OpticalContext, R->Address, R->Blocks, C->Scratch, &request, VerifyDone, &wait);
    while (!wait.Ended) ThreadBlock(0);
    if (wait.Success) return 1;
    C->Optical->ClearError(C->OpticalContext);
    if (!wait.Aborted) break;
  }
  return 0;
}

}  // namespace

VOID BoioWritePass(BoioCache* C) {
  if (C->DrtdmMode && C->RelocationRequested) return;
  DisableAutoFlush(C->Drive);
  for (;;) {
    BlockBufferRecord* head = C->WriteQueue.Head;
    if (!head) break;
    BOOLEAN stale = 0;
    if (!PrepareWriteAt(C, head, &stale) || !C->Optical->EnterWriteMode(C->OpticalContext)) {
      FailRun(C);
      break;
    }
    C->NextWriteAddress = C->NextAppend;
    EnableAutoFlush(C->Drive);
    BOOLEAN leaveForRelocation = 0;
    while (KeepWriteMode(C, stale)) {
      BlockBufferRecord* r = stale || leaveForRelocation ? nullptr : C->WriteQueue.Head;
      // A medium written anywhere needs no new start for a jump: the drive stays in write mode.
      if (r && r->Address != C->NextWriteAddress && RandomWritable(C)) {
        C->NextAppend = C->SecondAppend = C->NextWriteAddress = r->Address;
      }
      if (r && r->Address == C->NextWriteAddress) {
        BoioTakeFirst(&C->WriteQueue);
        C->NextWriteAddress += r->Blocks;
        ++C->WritesInFlight;
        DisableAutoFlush(C->Drive);
        C->AppendKnown = 0;
        C->Optical->Write(C->OpticalContext, r->Address, r->Blocks, r->Data, &r->Request, WriteDone, r);
        if (C->DrtdmMode && ++C->RelocationWrites >= kWritesPerRelocationPass) leaveForRelocation = 1;
        continue;
      }
      if (r) stale = 1;  // stays queued for the next run
      // Written buffers of a DRTDM medium are read back before more are written.
      if (C->DrtdmMode && C->RelocationRequested && !C->WritesInFlight) break;
      if ((stale || leaveForRelocation) && !C->WritesInFlight) break;
      BoioWorkerSleep(C, WAIT_FOREVER);
    }
    DisableAutoFlush(C->Drive);
    C->Optical->ExitWriteMode(C->OpticalContext);
    RefreshAppendAddress(C);
    if (leaveForRelocation) C->RelocationRequested = 1;
    if (!C->WriteQueue.Head || C->RelocationRequested || C->EntryWaiters || C->Stop) break;
  }
  EnableAutoFlush(C->Drive);
  C->FlushRequested = 0;
}

VOID BoioRelocationPass(BoioCache* C) {
  if (!C->OpticalContext || !C->Optical->EnterReadMode(C->OpticalContext)) {
    // Written but not read back: their callers cannot count them as written.
    while (BlockBufferRecord* r = BoioTakeFirst(&C->RelocationQueue)) BoioComplete(r, r->Address, 0, 1, 1);
    C->RelocationWrites = 0;
    C->RelocationRequested = 0;
    return;
  }
  while (BlockBufferRecord* r = BoioTakeFirst(&C->RelocationQueue)) {
    const BOOLEAN bad = r->Aborted || r->Done != r->Blocks || !ReadBack(C, r);
    BoioComplete(r, r->Address, bad ? 0 : r->Capacity < r->Blocks ? r->Capacity : r->Blocks, bad, bad);
  }
  C->Optical->ExitReadMode(C->OpticalContext);
  C->RelocationWrites = 0;
  C->RelocationRequested = 0;
  BoioWakeWorker(C);
}
