// Lookaside lists.
#include <nt/lookaside.h>

namespace {

// Keeps freed blocks of one size on a chain, newest first, so that later allocations reuse them.
// The paged and nonpaged routines share all the work and differ only in the pool type they store.
// The spin lock guards the chain and the counters, and is let go before an allocate or free
// routine is called. A chained block that came from the pool still counts in NtPoolOutstanding.
constexpr USHORT kDefaultDepth = 256;

void Initialize(GENERAL_LOOKASIDE* L, POOL_TYPE Type, PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                SIZE_T Size, ULONG Tag, USHORT Depth) {
  L->FreeList = nullptr;
  L->Depth = Depth ? Depth : kDefaultDepth;
  L->FreeCount = 0;
  L->Type = Type;
  L->Tag = Tag;
  // Free blocks are chained through their first word.
  L->Size = static_cast<ULONG>(Size < sizeof(PVOID) ? sizeof(PVOID) : Size);
  L->TotalAllocates = 0;
  L->AllocateMisses = 0;
  L->Allocate = Allocate;
  L->Free = Free;
  KeInitializeSpinLock(&L->Lock);
}

PVOID AllocateFrom(GENERAL_LOOKASIDE* L) {
  KIRQL irql;
  KeAcquireSpinLock(&L->Lock, &irql);
  L->TotalAllocates++;
  PVOID entry = L->FreeList;
  if (entry) {
    L->FreeList = *static_cast<PVOID*>(entry);
    L->FreeCount--;
  } else {
    L->AllocateMisses++;
  }
  KeReleaseSpinLock(&L->Lock, irql);
  if (entry) return entry;
  return L->Allocate ? L->Allocate(L->Type, L->Size, L->Tag) : ExAllocatePoolWithTag(L->Type, L->Size, L->Tag);
}

// Allocate and Free are chosen separately, so a list given its own Allocate needs the matching
// Free: ExFreePoolWithTag expects a pool header before the block.
void ReleaseBlock(GENERAL_LOOKASIDE* L, PVOID Entry) {
  if (L->Free)
    L->Free(Entry);
  else
    ExFreePoolWithTag(Entry, L->Tag);
}

void FreeTo(GENERAL_LOOKASIDE* L, PVOID Entry) {
  KIRQL irql;
  KeAcquireSpinLock(&L->Lock, &irql);
  // At the default depth, the 257th block freed with none taken out goes back to its source
  // instead of onto the chain.
  if (L->FreeCount < L->Depth) {
    *static_cast<PVOID*>(Entry) = L->FreeList;
    L->FreeList = Entry;
    L->FreeCount++;
    Entry = nullptr;
  }
  KeReleaseSpinLock(&L->Lock, irql);
  if (Entry) ReleaseBlock(L, Entry);
}

void Delete(GENERAL_LOOKASIDE* L) {
  KIRQL irql;
  KeAcquireSpinLock(&L->Lock, &irql);
  PVOID entry = L->FreeList;
  L->FreeList = nullptr;
  L->FreeCount = 0;
  KeReleaseSpinLock(&L->Lock, irql);
  // The chain was detached under the lock, so it can be walked without it. Each link is read
  // before the release, which gives up the memory holding it.
  while (entry) {
    PVOID next = *static_cast<PVOID*>(entry);
    ReleaseBlock(L, entry);
    entry = next;
  }
}

}  // namespace

NTKERNELAPI VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                                 PFREE_FUNCTION Free, ULONG, SIZE_T Size, ULONG Tag,
                                                 USHORT Depth) {
  Initialize(Lookaside, NonPagedPool, Allocate, Free, Size, Tag, Depth);
}
NTKERNELAPI VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) { Delete(Lookaside); }
NTKERNELAPI PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  return AllocateFrom(Lookaside);
}
NTKERNELAPI VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  FreeTo(Lookaside, Entry);
}
NTKERNELAPI VOID ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                                PFREE_FUNCTION Free, ULONG, SIZE_T Size, ULONG Tag,
                                                USHORT Depth) {
  Initialize(Lookaside, PagedPool, Allocate, Free, Size, Tag, Depth);
}
NTKERNELAPI VOID ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside) { Delete(Lookaside); }
NTKERNELAPI PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside) {
  return AllocateFrom(Lookaside);
}
NTKERNELAPI VOID ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  FreeTo(Lookaside, Entry);
}
