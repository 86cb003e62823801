// The write side of the block table: write buffers taken from the pool, filed under their
// address so that reads find them, queued in (sort key, address) order for the worker.
#include <initializer_list>

#include "boiom_data.h"

VOID BoioComplete(BlockBufferRecord* R, ULONG Address, ULONG Done, ULONG Aborted, ULONG Failed) {
  // A buffer that did not reach the medium whole is no copy of it: a read there goes to the
  // medium (a refused write leaves its address to whatever the recorder puts there). Written
  // again, it is filed again.
  if (Done < R->Blocks || Aborted || Failed) PoolRegisterBuffer(R->Buffer, POOL_NO_KEY, POOL_NO_KEY, 0, 0);
  if (R->Routine) R->Routine(R->RoutineContext, R, R->SortKey, 0, Address, R->Blocks, Done, Aborted, 0, Failed);
}

// Before the first record whose key is greater, or whose key is equal and whose address is equal
// or greater: among equal keys and addresses the newest goes first.
VOID BoioQueueRecord(RecordQueue* Q, BlockBufferRecord* R) {
  BlockBufferRecord** p = &Q->Head;
  while (*p && ((*p)->SortKey < R->SortKey || ((*p)->SortKey == R->SortKey && (*p)->Address < R->Address)))
    p = &(*p)->Next;
  R->Next = *p;
  *p = R;
  if (!R->Next) Q->Tail = R;
  ++Q->Count;
}

BlockBufferRecord* BoioTakeFirst(RecordQueue* Q) {
  BlockBufferRecord* r = Q->Head;
  if (!r) return nullptr;
  Q->Head = r->Next;
  if (!Q->Head) Q->Tail = nullptr;
  r->Next = nullptr;
  --Q->Count;
  return r;
}

VOID BoioFailQueuedWrites(BoioCache* C) {
  for (RecordQueue* q : {&C->WriteQueue, &C->RelocationQueue}) {
    while (BlockBufferRecord* r = BoioTakeFirst(q)) BoioComplete(r, r->Address, 0, 0, 1);
  }
  C->RelocationRequested = 0;
  C->RelocationWrites = 0;
}

VOID BoioFlush(BoioCache* C) {
  if (C->InWritePass || C->WriteQueue.Head) C->FlushRequested = 1;
  if (C->InReadPass) BoioStopReadPass(C);
  BoioWakeWorker(C);
}

namespace {

BlockBufferRecord* GetWriteBuffer(BoioCache* C, ULONG SortKey, ULONG, ULONG Address, ULONG Frames, PVOID* Data,
                                  ULONG* Blocks) {
  if (!C->Client) return nullptr;
  const ULONG blocks = C->FrameBlocks * Frames;
  // A buffer holds 64 KB; more than that cannot be handed out.
  if (!C->BlockSize || !blocks || blocks > POOL_BUFFER_SIZE / C->BlockSize) return nullptr;
  PVOID data = nullptr, priv = nullptr;
  PoolBufferRef* b = PoolAcquireBuffer(C->Client, &data, &priv, POOL_ACQUIRE_NO_WAIT);
  if (!b) {
    // The worker writes out what is queued first; a release wakes this wait.
    C->BufferShortage = 1;
    BoioWakeWorker(C);
    b = PoolAcquireBuffer(C->Client, &data, &priv, 0);
    if (!b) return nullptr;
  }
  auto* r = static_cast<BlockBufferRecord*>(priv);
  RtlZeroMemory(r, sizeof(*r));
  r->Tag = WRITE_BUFFER_TAG;
  r->Cache = C;
  r->Address = Address;
  r->Blocks = r->Capacity = blocks;
  r->SortKey = SortKey;
  r->Buffer = b;
  r->Data = data;
  if (Data) *Data = data;
  if (Blocks) *Blocks = blocks;
  return r;
}

VOID Write(BoioCache* C, BlockBufferRecord* R, ULONG Frames, BLOCK_WRITE_COMPLETION Routine, PVOID Context) {
  if (!R || R->Tag != WRITE_BUFFER_TAG) return;
  R->Routine = Routine;
  R->RoutineContext = Context;
  ULONG blocks = C->FrameBlocks * Frames;
  if (blocks > R->Capacity) blocks = R->Capacity;
  // Nothing may pass the end of the medium; a buffer at or past it has nothing to write.
  const ULONG room = R->Address < C->EndAddress ? C->EndAddress - R->Address : 0;
  if (blocks > room) blocks = room;
  R->Blocks = blocks;
  if (!blocks) {
    BoioComplete(R, R->Address, 0, 0, 1);
    return;
  }
  // A read chunk that stood in zeros for blocks past the readable end would serve them after
  // this write: the pool's copies are forgotten.
  if (C->ZeroFilledEnd && R->Address < C->ZeroFilledEnd && R->Address + blocks > C->ZeroFilledStart) {
    PoolReset(C->Client);
    C->ZeroFilledStart = C->ZeroFilledEnd = 0;
  }
  // Filed with the blocks it writes: a read of more of the unit than that goes to the medium,
  // where a later buffer may have written the rest.
  PoolRegisterBuffer(R->Buffer, 0, R->Address, blocks, blocks);
  BoioQueueRecord(&C->WriteQueue, R);
  BoioWakeWorker(C);
}

VOID RelocateWriteBuffer(BoioCache*, BlockBufferRecord* R, ULONG, ULONG Address) {
  if (!R || R->Tag != WRITE_BUFFER_TAG) return;
  R->Address = Address;
  PoolRegisterBuffer(R->Buffer, 0, Address, R->Blocks, R->Blocks);
}

VOID ReleaseWriteBuffer(BoioCache*, BlockBufferRecord* R) {
  if (!R || R->Tag != WRITE_BUFFER_TAG) return;
  R->Tag = 0;
  PoolReleaseBuffer(R->Buffer);
}

}  // namespace

VOID BoioFillWriteEntries(BlockIoTable* T) {
  T->GetWriteBuffer = GetWriteBuffer;
  T->Write = Write;
  T->RelocateWriteBuffer = RelocateWriteBuffer;
  T->ReleaseWriteBuffer = ReleaseWriteBuffer;
}
