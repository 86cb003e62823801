// Clients coming and going, the stock growing and shrinking with them, and their statistics.
#include <runtime/memory.h>

#include "pool_data.h"
#include "pool_internal.h"

namespace {

// Kept from the runtime heap while the pool grows, so that the pool never takes the last of it.
constexpr ULONG kGrowthProbeSize = 0x80000;
// At most this many buffers (or MinReserve + MinSpare, when larger) go back after a failed growth.
constexpr ULONG kLeastShrinkAfterFailure = 4;

BOOLEAN IsClient(const PoolClient* Client) { return Client && Client->Tag == POOL_CLIENT_TAG; }

// One buffer for the reserve of a registering client: a new one while the spare stock is no
// more than the clients need spare, else a free or reclaimed one before a new one.
PoolBuffer* ReserveBuffer() {
  if (static_cast<LONG>(LargestMinSpare()) < PoolSpare()) {
    if (PoolBuffer* b = ListTakeFirst(FreeList)) return b;
    if (PoolBuffer* b = ReclaimCached(nullptr)) return b;
  }
  return CreateBuffer();
}

// Grows the free stock towards the target while the probe shows memory to spare; after a
// failed creation gives a few buffers back, keeping MinSpare spare.
VOID GrowStock(ULONG MinReserve, ULONG MinSpare) {
  PVOID probe = Rtl::malloc(kGrowthProbeSize);
  if (!probe) return;
  while (PoolSpare() < PoolTarget()) {
    PoolBuffer* b = CreateBuffer();
    if (b) {
      ListAppend(FreeList, b);
      continue;
    }
    ULONGLONG both = static_cast<ULONGLONG>(MinReserve) + MinSpare;
    ULONGLONG rounds = both > kLeastShrinkAfterFailure ? both : kLeastShrinkAfterFailure;
    for (ULONGLONG i = 0; i < rounds && PoolSpare() > static_cast<LONG>(MinSpare); ++i)
      if (!DestroySpareBuffer()) break;
    break;
  }
  Rtl::free(probe);
}

}  // namespace

VOID ForgetClient(PoolClient* Client) {
  for (PoolClient** link = &Clients; *link; link = &(*link)->Next) {
    if (*link == Client) {
      *link = Client->Next;
      break;
    }
  }
  Client->Tag = 0;
  Rtl::free(Client);
}

VOID ForgetClientIfDone(PoolClient* Client) {
  if (Client->Departed && !Client->InUse.Count && !Client->Acquirers) ForgetClient(Client);
}

POOL_API PoolClient* PoolRegisterClient(ULONG BufferSize, ULONG PrivateSize, ULONG MinReserve,
                                        ULONG MinSpare, ULONG Limit, POOL_RECLAIM_CALLBACK Callback,
                                        PVOID Context) {
  ULONGLONG needed = static_cast<ULONGLONG>(MinReserve) + MinSpare;
  if (BufferSize > POOL_BUFFER_SIZE || PrivateSize > POOL_PRIVATE_SIZE) return nullptr;
  // Needs beyond what the pool may ever hold cannot be met.
  if (needed > kMaxPoolBuffers || !FreeList) return nullptr;
  if (Limit < needed) Limit = static_cast<ULONG>(needed);

  PoolClient* client = NewRecord<PoolClient>();
  if (!client) return nullptr;
  client->Tag = POOL_CLIENT_TAG;
  ListInit(&client->Reserve);
  ListInit(&client->InUse);
  client->ReclaimCallback = Callback;
  client->ReclaimContext = Context;
  client->Next = Clients;
  Clients = client;

  for (ULONG i = 0; i < MinReserve; ++i) {
    PoolBuffer* b = ReserveBuffer();
    if (!b) {
      PoolUnregisterClient(client);
      return nullptr;
    }
    b->Owner = client;
    ListAppend(&client->Reserve, b);
  }
  client->MinReserve = MinReserve;
  client->MinSpare = MinSpare;
  client->Limit = Limit;
  client->LimitMinusSpare = Limit - MinSpare;

  GrowStock(MinReserve, MinSpare);
  if (PoolSpare() >= static_cast<LONG>(MinSpare)) return client;
  PoolUnregisterClient(client);
  return nullptr;
}

POOL_API VOID PoolUnregisterClient(PoolClient* Client) {
  if (!IsClient(Client) || Client->Departed) return;
  PoolReset(Client);
  Client->MinReserve = Client->MinSpare = Client->Limit = Client->LimitMinusSpare = 0;
  Client->ReclaimCallback = nullptr;
  while (PoolBuffer* b = ListTakeFirst(&Client->Reserve)) {
    if (PoolSpare() > PoolTarget()) {
      DestroyBuffer(b);
    } else {
      b->Owner = nullptr;
      ListAppend(FreeList, b);
    }
  }
  // Buffers it still holds keep the record until their release, and acquirers still waiting
  // for it until they have left; they are woken to leave now (pool_access.cpp).
  Client->Departed = TRUE;
  ForgetClientIfDone(Client);
  WakeAllWaiters();
  while (PoolSpare() > PoolTarget())
    if (!DestroySpareBuffer()) break;
}

POOL_API VOID PoolReset(PoolClient* Client) {
  if (!CachedList || (Client && !IsClient(Client))) return;
  PoolBuffer* next = nullptr;
  for (PoolBuffer* b = CachedList->First; b; b = next) {
    next = b->Next;
    if (Client && b->Owner != Client) continue;
    ListRemove(b);
    PoolClient* owner = b->Owner;
    if (owner) --owner->CachedCount;
    b->Key1 = b->Key2 = POOL_NO_KEY;
    GiveBack(owner, b);
  }
}

POOL_API VOID PoolGetStats(PoolClient* Client, PULONG Available, PULONG InUse) {
  BOOLEAN known = IsClient(Client);
  ULONG stock = (FreeList ? FreeList->Count : 0) + (CachedList ? CachedList->Count : 0);
  if (Available) *Available = (known ? Client->Reserve.Count : 0) + stock;
  if (InUse) *InUse = known ? Client->InUse.Count : 0;
}
