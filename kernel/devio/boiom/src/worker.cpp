// The per-drive worker that does every transfer of the medium, how callers wake it and how
// they keep it out while they use the drive themselves.
#include "boiom_data.h"

namespace {

// Wakes the thread waiting for the worker's next checkpoint; an unformatted region does not
// outlive it. A stopping worker answers only as it ends.
VOID AnswerCheckpoint(BoioCache* C) {
  SystemContext* waiter = C->CheckpointWaiter;
  if (!waiter || C->Stop) return;
  C->CheckpointWaiter = nullptr;
  if (RegionSet(C)) BoioSetUnformattedRegion(C, 0, 0, 0);
  ThreadUnblock(waiter);
}

BOOLEAN RunPasses(BoioCache* C) {
  BOOLEAN ran = 0;
  // A shortage holds the read back only until queued writes give their buffers back. One left
  // by a writer that has its buffer since, with nothing queued, would keep a read that came
  // after it waiting for a pass that never runs.
  if (C->BufferShortage && !WritesWillFreeBuffers(C)) C->BufferShortage = 0;
  if (C->ReadPending && !C->BufferShortage) {
    SemLock(C->WorkerLock);
    C->InReadPass = 1;
    BoioReadPass(C);
    C->InReadPass = 0;
    SemUnlock(C->WorkerLock);
    ran = 1;
  }
  C->BufferShortage = 0;
  if (C->RelocationRequested) {
    SemLock(C->WorkerLock);
    BoioRelocationPass(C);
    SemUnlock(C->WorkerLock);
    ran = 1;
  }
  if (C->WriteQueue.Head && !C->RelocationRequested) {
    SemLock(C->WorkerLock);
    C->InWritePass = 1;
    BoioWritePass(C);
    C->InWritePass = 0;
    SemUnlock(C->WorkerLock);
    ran = 1;
  }
  // A read held back for a shortage that no pass followed is read on the next round: its
  // caller woke the worker once and waits, so the worker must not go to sleep on it.
  if (C->ReadPending && !ran) ran = 1;
  return ran;
}

BOOLEAN ReadOnlyDrive(BoioCache* C) { return (C->Drive->GetDriveCaps(C->Drive) & CAPS_READONLY) != 0; }

}  // namespace

VOID BoioWakeWorker(BoioCache* C) {
  SystemContext* w = C->WorkerSleep;
  if (!w) return;
  C->WorkerSleep = nullptr;
  ThreadUnblock(w);
}

BOOLEAN BoioWorkerSleep(BoioCache* C, ULONG Milliseconds) {
  C->WorkerSleep = C->Worker;
  if (Milliseconds == WAIT_FOREVER) {
    ThreadBlock(0);
    return 1;
  }
  BOOLEAN woken = ThreadBlockTimeout(Milliseconds) != 0;
  if (!woken) C->WorkerSleep = nullptr;
  return woken;
}

VOID BoioWorker(ULONG_PTR Argument) {
  auto* c = reinterpret_cast<BoioCache*>(Argument);
  c->Worker = ThreadActive();
  AnswerCheckpoint(c);
  while (!c->Stop) {
    if (!c->EntryWaiters && c->OpticalContext && RunPasses(c)) {
      AnswerCheckpoint(c);
      continue;
    }
    if (c->Stop) break;
    if (!RegionSet(c) || !c->OpticalContext || ReadOnlyDrive(c)) BoioWorkerSleep(c, WAIT_FOREVER);
    else {
      SemLock(c->WorkerLock);
      BoioBackgroundFormatStep(c);
      SemUnlock(c->WorkerLock);
    }
    AnswerCheckpoint(c);
  }
  // The thread that stopped the worker waits for this answer; the object may go right after.
  SystemContext* waiter = c->CheckpointWaiter;
  c->CheckpointWaiter = nullptr;
  c->Worker = nullptr;
  if (waiter) ThreadUnblock(waiter);
}

VOID BoioEnter(BoioCache* C) {
  SemLock(C->EntryLock);
  ++C->EntryWaiters;
  BoioWakeWorker(C);
  SemLock(C->WorkerLock);
}

VOID BoioLeave(BoioCache* C) {
  SemUnlock(C->WorkerLock);
  --C->EntryWaiters;
  SemUnlock(C->EntryLock);
  BoioWakeWorker(C);
}

VOID BoioDrain(BoioCache* C) {
  BoioEnter(C);
  BoioLeave(C);
}
