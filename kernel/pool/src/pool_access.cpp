// Acquiring, filing, retrieving and releasing buffers, and the waits for a free one.
#include "pool_data.h"
#include "pool_internal.h"

namespace {

BOOLEAN IsClient(const PoolClient* Client) {
  return Client && Client->Tag == POOL_CLIENT_TAG && !Client->Departed;
}
BOOLEAN IsLiveRef(const PoolBufferRef* Ref) { return Ref && Ref->Tag == POOL_REF_TAG; }

// A buffer the client may take now: its reserve, the free list, or a reclaimed cached one.
PoolBuffer* TakeBuffer(PoolClient* Client) {
  if (Client->InUse.Count >= Client->Limit) return nullptr;
  if (PoolBuffer* b = ListTakeFirst(&Client->Reserve)) return b;
  if (PoolBuffer* b = ListTakeFirst(FreeList)) return b;
  return ReclaimCached(Client);
}

// Asks every client's callback, newest client first, whether it gave buffers back. A callback
// may unregister clients, so each is found afresh by its place in the list.
BOOLEAN AskClientsToGiveBack() {
  BOOLEAN gaveBack = FALSE;
  for (ULONG index = 0;; ++index) {
    PoolClient* c = Clients;
    for (ULONG i = 0; c && i < index; ++i) c = c->Next;
    if (!c) break;
    if (c->ReclaimCallback && c->ReclaimCallback(c->ReclaimContext)) gaveBack = TRUE;
  }
  return gaveBack;
}

// Waits for a release or PoolBuffersAvailable; false when the caller holds no system context
// to wait in.
BOOLEAN WaitForRelease() {
  PoolWaiter waiter = {};
  waiter.Context = ThreadActive();
  if (!waiter.Context) return FALSE;
  waiter.Next = Waiters;
  waiter.Linked = TRUE;
  Waiters = &waiter;
  ThreadBlock(0);
  // Woken by something other than the pool: the record must not stay linked past its frame.
  if (waiter.Linked) {
    for (PoolWaiter** link = &Waiters; *link; link = &(*link)->Next) {
      if (*link == &waiter) {
        *link = waiter.Next;
        break;
      }
    }
  }
  return TRUE;
}

// Files the buffer in the client's InUse list with a new reference; null when no reference
// record can be had.
PoolBufferRef* HandOut(PoolClient* Client, PoolBuffer* Buffer) {
  PoolBufferRef* ref = AddReference(Buffer);
  if (!ref) return nullptr;
  Buffer->Owner = Client;
  ListAppend(&Client->InUse, Buffer);
  return ref;
}

// The client's buffer filed under the keys on the list, searched from the newest.
PoolBuffer* FindFiled(BufferList* List, PoolClient* Client, ULONG Key1, ULONG Key2) {
  for (PoolBuffer* b = List->Last; b; b = b->Previous)
    if (b->Owner == Client && b->Key1 == Key1 && b->Key2 == Key2) return b;
  return nullptr;
}

}  // namespace

VOID WakeAllWaiters() {
  PoolWaiter* waiter = Waiters;
  Waiters = nullptr;
  while (waiter) {
    PoolWaiter* next = waiter->Next;
    SystemContext* context = waiter->Context;
    waiter->Linked = FALSE;  // the waiter's frame may end as soon as it is unblocked
    ThreadUnblock(context);
    waiter = next;
  }
}

POOL_API PoolBufferRef* PoolAcquireBuffer(PoolClient* Client, PVOID* Data, PVOID* Private, ULONG Flags) {
  if (!IsClient(Client) || !FreeList) return nullptr;
  // A callback that answers "gave back" yet frees nothing would keep the caller spinning in the
  // lock: its answer is trusted once per wait.
  BOOLEAN callbacksTrusted = TRUE;
  PoolBuffer* buffer;
  while (!(buffer = TakeBuffer(Client))) {
    if (callbacksTrusted && AskClientsToGiveBack()) {
      callbacksTrusted = FALSE;
      continue;
    }
    if (Flags & POOL_ACQUIRE_NO_WAIT) return nullptr;
    // While it waits the client may be unregistered: its record stays until this caller left.
    ++Client->Acquirers;
    const BOOLEAN waited = WaitForRelease();
    --Client->Acquirers;
    if (!waited) return nullptr;
    if (!IsClient(Client)) {
      ForgetClientIfDone(Client);
      return nullptr;
    }
    callbacksTrusted = TRUE;
  }
  buffer->Key1 = buffer->Key2 = POOL_NO_KEY;
  buffer->Word1 = buffer->Word2 = 0;
  PoolBufferRef* ref = HandOut(Client, buffer);
  if (!ref) {
    GiveBack(Client, buffer);
    return nullptr;
  }
  if (Data) *Data = buffer->Data;
  if (Private) *Private = buffer->Private;
  return ref;
}

POOL_API VOID PoolRegisterBuffer(PoolBufferRef* Ref, ULONG Key1, ULONG Key2, ULONG Word1, ULONG Word2) {
  if (!IsLiveRef(Ref)) return;
  PoolBuffer* buffer = Ref->Buffer;
  buffer->Key1 = Key1;
  buffer->Key2 = Key2;
  buffer->Word1 = Word1;
  buffer->Word2 = Word2;
}

POOL_API PoolBufferRef* PoolRetrieveBuffer(PoolClient* Client, ULONG Key1, ULONG Key2, PVOID* Data,
                                           PULONG Word1, PULONG Word2) {
  // Both keys unset name every merely acquired buffer, never a filed one.
  if (!IsClient(Client) || !CachedList || (Key1 == POOL_NO_KEY && Key2 == POOL_NO_KEY)) return nullptr;
  PoolBuffer* buffer = FindFiled(&Client->InUse, Client, Key1, Key2);
  PoolBufferRef* ref = nullptr;
  if (buffer) {
    ref = AddReference(buffer);
  } else {
    buffer = FindFiled(CachedList, Client, Key1, Key2);
    if (!buffer) return nullptr;
    ref = AddReference(buffer);
    if (ref) {
      ListRemove(buffer);
      --Client->CachedCount;
      ListAppend(&Client->InUse, buffer);
    }
  }
  if (!ref) return nullptr;
  if (Data) *Data = buffer->Data;
  if (Word1) *Word1 = buffer->Word1;
  if (Word2) *Word2 = buffer->Word2;
  return ref;
}

POOL_API VOID PoolReleaseBuffer(PoolBufferRef* Ref) {
  // A reference released twice is already on the free list of references: ignored.
  if (!IsLiveRef(Ref)) return;
  PoolBuffer* buffer = Ref->Buffer;
  DropReference(Ref);
  if (buffer->References) return;
  PoolClient* owner = buffer->Owner;
  ListRemove(buffer);
  if (owner->Departed) {
    // Nobody can retrieve it any more.
    buffer->Owner = nullptr;
    ListAppend(FreeList, buffer);
    ForgetClientIfDone(owner);
  } else if (buffer->Key1 == POOL_NO_KEY && buffer->Key2 == POOL_NO_KEY) {
    GiveBack(owner, buffer);
  } else {
    ListAppend(CachedList, buffer);
    ++owner->CachedCount;
  }
  WakeAllWaiters();
}

POOL_API VOID PoolBuffersAvailable(ULONG) { WakeAllWaiters(); }
