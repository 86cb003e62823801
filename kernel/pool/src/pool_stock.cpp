// The size of the stock: how many buffers the pool aims to keep spare, and the moves that give
// buffers back, reclaim cached ones and trim the stock.
#include <nt/mm.h>

#include "pool_data.h"
#include "pool_internal.h"

namespace {

constexpr ULONG kLeastPreallocation = 8;
// PreallocSize rounds to the nearest whole buffer.
constexpr ULONGLONG kPreallocRounding = POOL_BUFFER_SIZE / 2;

// The largest target the system's memory allows, by MmQuerySystemSize.
constexpr LONG kSystemSizeBuffers[] = {4, 24, 96};  // small, medium, large

LONG SystemSizeBuffers() {
  ULONG size = MmQuerySystemSize();
  return kSystemSizeBuffers[size < sizeof(kSystemSizeBuffers) / sizeof(kSystemSizeBuffers[0]) ? size : 0];
}

LONG Larger(LONG a, LONG b) { return a > b ? a : b; }

// Reserve + InUse + CachedCount above MinReserve: it can spare a cached buffer.
BOOLEAN HoldsMoreThanReserve(const PoolClient* Client) {
  return Client && Client->Reserve.Count + Client->InUse.Count + Client->CachedCount > Client->MinReserve;
}

}  // namespace

ULONG PreallocationCount(ULONG Size) {
  ULONGLONG count = (Size + kPreallocRounding) / POOL_BUFFER_SIZE;
  if (count < kLeastPreallocation) count = kLeastPreallocation;
  return count < kMaxPoolBuffers ? static_cast<ULONG>(count) : kMaxPoolBuffers;
}

LONG PoolSpare() {
  LONGLONG reserved = 0;
  for (PoolClient* c = Clients; c; c = c->Next) reserved += c->MinReserve;
  LONGLONG spare = static_cast<LONGLONG>(BufferCount) - reserved;
  return spare < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<LONG>(spare);
}

ULONG LargestMinSpare() {
  ULONG largest = 0;
  for (PoolClient* c = Clients; c; c = c->Next)
    if (c->MinSpare > largest) largest = c->MinSpare;
  return largest;
}

// Hi: the largest of N and every client's Limit - MinSpare; Lo: the largest of N and every
// MinSpare. Hi when the system can afford it, else as much as the system size or Lo allows.
LONG PoolTarget() {
  LONG high = static_cast<LONG>(PreallocCount);
  LONG low = static_cast<LONG>(PreallocCount);
  for (PoolClient* c = Clients; c; c = c->Next) {
    high = Larger(high, static_cast<LONG>(c->LimitMinusSpare > kMaxPoolBuffers ? kMaxPoolBuffers : c->LimitMinusSpare));
    low = Larger(low, static_cast<LONG>(c->MinSpare > kMaxPoolBuffers ? kMaxPoolBuffers : c->MinSpare));
  }
  LONG system = SystemSizeBuffers();
  return high <= system ? high : Larger(system, low);
}

VOID GiveBack(PoolClient* Client, PoolBuffer* Buffer) {
  if (Client && !Client->Departed && Client->Reserve.Count + Client->InUse.Count < Client->MinReserve) {
    Buffer->Owner = Client;
    ListAppend(&Client->Reserve, Buffer);
  } else {
    Buffer->Owner = nullptr;
    ListAppend(FreeList, Buffer);
  }
}

PoolBuffer* ReclaimCached(PoolClient* Client) {
  if (!CachedList) return nullptr;
  for (PoolBuffer* b = CachedList->First; b; b = b->Next) {
    if ((Client && b->Owner == Client) || HoldsMoreThanReserve(b->Owner)) {
      ListRemove(b);
      if (b->Owner) --b->Owner->CachedCount;
      b->Key1 = b->Key2 = POOL_NO_KEY;
      return b;
    }
  }
  return nullptr;
}

BOOLEAN DestroySpareBuffer() {
  PoolBuffer* victim = FreeList ? ListTakeFirst(FreeList) : nullptr;
  if (!victim) victim = ReclaimCached(nullptr);
  if (!victim) return FALSE;
  DestroyBuffer(victim);
  return TRUE;
}

BOOLEAN PoolBuffersAccountedFor() {
  ULONG placed = 0;
  auto listHolds = [&](BufferList* list, PoolClient* owner, bool referenced) {
    ULONG n = 0;
    for (PoolBuffer* b = list->First; b; b = b->Next, ++n) {
      if (b->Tag != POOL_BUFFER_TAG || b->List != list) return false;
      if (owner && b->Owner != owner) return false;
      if ((b->References != nullptr) != referenced) return false;
    }
    placed += n;
    return n == list->Count;
  };
  if (FreeList && !listHolds(FreeList, nullptr, false)) return FALSE;
  if (CachedList && !listHolds(CachedList, nullptr, false)) return FALSE;
  for (PoolClient* c = Clients; c; c = c->Next) {
    if (!listHolds(&c->Reserve, c, false) || !listHolds(&c->InUse, c, true)) return FALSE;
    ULONG cached = 0;
    if (CachedList)
      for (PoolBuffer* b = CachedList->First; b; b = b->Next) cached += b->Owner == c;
    if (cached != c->CachedCount) return FALSE;
  }
  return placed == BufferCount;
}
