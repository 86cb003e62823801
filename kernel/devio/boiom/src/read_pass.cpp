// Reads of the block table: served from the pool's buffers filed by address, else by the
// worker's read pass, which reads ahead of the caller in chunks of its own request size while
// requests follow the stream.
#include "boiom_data.h"

namespace {

// Where the read-ahead window may end when aimed at Target: never past the end of the medium,
// nor past what has been written of it.
ULONG WindowTarget(const BoioCache* C, ULONG Target) {
  if (Target > C->EndAddress) Target = C->EndAddress;
  if (AppendOnly(C)) return C->AppendKnown && C->SecondAppend < Target ? C->SecondAppend : Target;
  if (C->WrittenLimit != NO_ADDRESS && C->WrittenLimit < Target) return C->WrittenLimit;
  return Target;
}

ULONG WindowSpan(const BoioCache* C) { return C->Chunk * C->ReadAheadFactor; }

// Where the readable blocks end inside the medium: what an append-only medium holds written,
// or a background format's written limit; NO_ADDRESS when neither is known. The drive refuses
// a read that runs past it (a finalised CD's last frame runs into its lead-out).
ULONG ReadableEnd(const BoioCache* C) {
  if (AppendOnly(C)) return C->AppendKnown ? C->SecondAppend : NO_ADDRESS;
  return C->WrittenLimit;
}

VOID WakeReader(BoioCache* C) {
  SystemContext* r = C->Reader;
  if (!r) return;
  C->Reader = nullptr;
  ThreadUnblock(r);
}

// Hands the buffer to the waiting caller (null: the read failed).
VOID EndPendingRead(BoioCache* C, PoolBufferRef* Buffer, PVOID Data, ULONG Count) {
  C->PendingResult = Buffer;
  C->PendingData = Data;
  C->PendingCount = Count;
  C->ReadPending = 0;
  ++C->ReadsAnswered;
  WakeReader(C);
}

VOID ReadDone(PVOID Context, ULONG Done, BOOLEAN Success, BOOLEAN Aborted) {
  auto* r = static_cast<BlockBufferRecord*>(Context);
  BoioCache* c = r->Cache;
  r->Tag = 0;
  EnableAutoFlush(c->Drive);
  r->Capacity = Done;
  --c->ReadsInFlight;
  c->CompletedUpTo = r->Address + r->Blocks;
  PoolBufferRef* buffer = r->Buffer;
  const BOOLEAN forPending = c->ReadPending && c->PendingAddress == r->Address && !Aborted;
  if (Aborted) {
    BoioStopReadPass(c);
    PoolReleaseBuffer(buffer);
    BoioWakeWorker(c);
    return;
  }
  ULONG count = Done;
  if (Success) {
    // The chunk that stops one block short of the end (or where the readable blocks end)
    // stands for its whole frame; nothing is written past it.
    const ULONG ended = r->Address + Done;
    if (Done < c->FrameBlocks && (ended + 1 == c->EndAddress || ended == ReadableEnd(c))) {
      count = c->FrameBlocks;
      RtlZeroMemory(static_cast<UCHAR*>(r->Data) + SIZE_T(Done) * c->BlockSize, SIZE_T(count - Done) * c->BlockSize);
      // Written later, those blocks must not be served from here.
      if (!c->ZeroFilledEnd || ended < c->ZeroFilledStart) c->ZeroFilledStart = ended;
      if (r->Address + count > c->ZeroFilledEnd) c->ZeroFilledEnd = r->Address + count;
    }
    PoolRegisterBuffer(buffer, 0, r->Address, count, count);
  }
  if (forPending) {
    if (Success && count == c->PendingBlocks) {
      EndPendingRead(c, buffer, r->Data, count);
      if (c->CompletedUpTo < c->WindowEnd) c->WindowEnd = WindowTarget(c, c->CompletedUpTo + WindowSpan(c));
      BoioWakeWorker(c);
      return;
    }
    // A failed read, or one of exactly the size asked that came back short, is the answer;
    // a read-ahead chunk of another size is not, and the pass starts again at the address.
    if (!Success || r->Blocks == c->PendingBlocks) EndPendingRead(c, nullptr, nullptr, 0);
    BoioStopReadPass(c);
  }
  PoolReleaseBuffer(buffer);
  BoioWakeWorker(c);
}

BOOLEAN SubmitRead(BoioCache* C, ULONG Address, ULONG Blocks) {
  PVOID data = nullptr, priv = nullptr;
  PoolBufferRef* b = PoolAcquireBuffer(C->Client, &data, &priv, POOL_ACQUIRE_NO_WAIT);
  if (!b) return 0;
  auto* r = static_cast<BlockBufferRecord*>(priv);
  RtlZeroMemory(r, sizeof(*r));
  r->Tag = READ_BUFFER_TAG;
  r->Cache = C;
  r->Address = Address;
  r->Blocks = Blocks;
  r->Buffer = b;
  r->Data = data;
  ++C->ReadsInFlight;
  DisableAutoFlush(C->Drive);
  C->Optical->Read(C->OpticalContext, Address, Blocks, data, &r->Request, ReadDone, r);
  return 1;
}

// Lets the installed filters shape the chunk just read; false when one ended the read-ahead.
VOID ApplyFilters(BoioCache* C, ULONG Sent) {
  ULONG end = C->NextRead + Sent, count = Sent;
  for (ReadAheadFilterNode* f = C->Filters; f; f = f->Next) f->Routine(f->Context, 0, C->NextRead, &end, &count);
  if (end == C->NextRead + Sent && count == Sent) {
    C->NextRead += Sent;
    return;
  }
  if (!count) {
    C->WindowEnd = C->NextRead;
    C->NextRead = end;
    return;
  }
  const ULONG beyond = C->WindowEnd > C->NextRead + Sent ? C->WindowEnd - (C->NextRead + Sent) : 0;
  C->Chunk = count;
  C->WindowEnd = WindowTarget(C, end + beyond);
  if (C->Chunk < C->PendingBlocks) {
    C->WindowEnd = C->NextRead;
    BoioStopReadPass(C);
  }
  C->NextRead = end;
}

// One chunk ahead; true when a read was sent.
BOOLEAN ReadAhead(BoioCache* C) {
  if (C->ReadStop || C->NextRead >= C->WindowEnd) return 0;
  ULONG n = C->Chunk;
  // The block just before the end is never part of a chunk.
  if (C->NextRead + n > C->EndAddress) n = C->EndAddress > C->NextRead + 1 ? C->EndAddress - C->NextRead - 1 : 0;
  const ULONG readable = ReadableEnd(C);
  if (readable != NO_ADDRESS && readable > C->NextRead && readable < C->NextRead + n) n = readable - C->NextRead;
  if (!n) {
    C->WindowEnd = C->NextRead;
    return 0;
  }
  if (!SubmitRead(C, C->NextRead, n)) {
    // Queued writes free buffers once written: the pass ends so that the worker writes first,
    // and reads again after. Without them the read-ahead ends here. Either way the reads in
    // flight (the caller's among them) finish as they are: aborting them would fail a read
    // the drive is already doing.
    if (WritesWillFreeBuffers(C)) C->BufferShortage = 1;
    else C->WindowEnd = C->NextRead;
    C->ReadStop = 1;
    return 0;
  }
  if (C->WindowEnd < C->NextRead + n) C->WindowEnd = C->NextRead + n;
  ApplyFilters(C, n);
  return 1;
}

// The caller's read from what the pass has read; true when something was done.
BOOLEAN ServePending(BoioCache* C) {
  if (!C->ReadPending || C->ReadStop || C->BufferShortage) return 0;
  if (C->PendingAddress < C->CompletedUpTo) {
    PVOID data = nullptr;
    ULONG blocks = 0, count = 0;
    PoolBufferRef* b = PoolRetrieveBuffer(C->Client, 0, C->PendingAddress, &data, &blocks, &count);
    if (b && count >= C->PendingBlocks) {
      EndPendingRead(C, b, data, count);
      return 1;
    }
    if (b) {
      PoolReleaseBuffer(b);
      PoolReset(C->Client);
    }
    BoioStopReadPass(C);
    return 1;
  }
  const ULONG distance = C->PendingAddress - C->CompletedUpTo;
  if (!C->ReadsInFlight || !C->Chunk || distance % C->Chunk || distance > C->DistanceLimit) {
    BoioStopReadPass(C);
    return 1;
  }
  if (C->NextRead < C->WindowEnd) C->WindowEnd = WindowTarget(C, C->PendingAddress + WindowSpan(C));
  return 0;
}

// Whether the pass should end for others' sake while no read is pending.
VOID StopWhenIdle(BoioCache* C) {
  if (C->ReadPending || C->ReadStop) return;
  if (C->EntryWaiters || C->WriteQueue.Head || RegionSet(C) || C->Stop) BoioStopReadPass(C);
}

}  // namespace

VOID BoioStopReadPass(BoioCache* C) {
  C->ReadStop = 1;
  if (C->ReadsInFlight && C->OpticalContext) C->Optical->Abort(C->OpticalContext);
}

VOID BoioReadPass(BoioCache* C) {
  // A read that passes after pass cannot serve (aborted again and again) ends as failed. The
  // passes are counted for each caller's read: one that arrives while the worker is still here
  // has its own.
  constexpr ULONG kMaxPasses = 4;
  for (ULONG passes = 0, answered = C->ReadsAnswered; C->ReadPending && !C->BufferShortage;
       passes = C->ReadsAnswered == answered ? passes + 1 : 0, answered = C->ReadsAnswered) {
    if (passes == kMaxPasses) {
      EndPendingRead(C, nullptr, nullptr, 0);
      return;
    }
    DisableAutoFlush(C->Drive);
    // The window of an append-only medium stops at what was written: ask where that ends when
    // a change of the drive's status dropped it.
    if (C->OpticalContext && AppendOnly(C) && !C->AppendKnown)
      C->AppendKnown = C->Optical->GetAppendAddress(C->OpticalContext, &C->NextAppend, &C->SecondAppend);
    if (!C->OpticalContext || !C->Optical->EnterReadMode(C->OpticalContext)) {
      EnableAutoFlush(C->Drive);
      EndPendingRead(C, nullptr, nullptr, 0);
      return;
    }
    EnableAutoFlush(C->Drive);
    C->Chunk = C->PendingBlocks;
    C->NextRead = C->CompletedUpTo = C->PendingAddress;
    C->WindowEnd = WindowTarget(C, C->PendingAddress + WindowSpan(C));
    C->ReadStop = 0;
    BOOLEAN sentAny = 0;
    while (!C->ReadStop || C->ReadsInFlight) {
      BOOLEAN did = ReadAhead(C);
      sentAny |= did;
      did |= ServePending(C);
      StopWhenIdle(C);
      if (!did && (!C->ReadStop || C->ReadsInFlight)) BoioWorkerSleep(C, WAIT_FOREVER);
    }
    C->Optical->ExitReadMode(C->OpticalContext);
    // A pass that could not send even the caller's own read has no answer for it.
    if (C->ReadPending && !sentAny && !C->BufferShortage) EndPendingRead(C, nullptr, nullptr, 0);
  }
}

PoolBufferRef* BoioRead(BoioCache* C, ULONG Partition, ULONG Address, ULONG Frames, PVOID* Data, ULONG* Count) {
  const ULONG wanted = Frames * C->FrameBlocks;
  if (!C->Client || !C->BlockSize || !wanted || wanted > POOL_BUFFER_SIZE / C->BlockSize) return nullptr;
  PVOID data = nullptr;
  ULONG blocks = 0, count = 0;
  PoolBufferRef* b = PoolRetrieveBuffer(C->Client, Partition, Address, &data, &blocks, &count);
  if (b && count < wanted) {
    // What the pool holds no longer matches the medium's layout: it is all dropped.
    PoolReleaseBuffer(b);
    PoolReset(C->Client);
    b = nullptr;
  }
  if (b) {
    if (C->InReadPass && !C->ReadStop && Address + WindowSpan(C) > C->WindowEnd && Address < C->CompletedUpTo) {
      C->WindowEnd = WindowTarget(C, Address + WindowSpan(C));
      BoioWakeWorker(C);
    }
    if (Data) *Data = data;
    if (Count) *Count = count;
    return b;
  }
  if (!C->OpticalContext) return nullptr;
  SemLock(C->EntryLock);
  C->PendingAddress = Address;
  C->PendingBlocks = wanted;
  C->PendingResult = nullptr;
  C->PendingData = nullptr;
  C->PendingCount = 0;
  C->Reader = ThreadActive();
  C->ReadPending = 1;
  BoioWakeWorker(C);
  while (C->ReadPending) ThreadBlock(0);
  b = C->PendingResult;
  C->PendingResult = nullptr;
  SemUnlock(C->EntryLock);
  if (b) {
    if (Data) *Data = C->PendingData;
    if (Count) *Count = C->PendingCount;
  }
  return b;
}
