// The runtime heap: a 256-entry table of large blocks and 84 KB regions of first-fit blocks.
//
// Callers under the system lock are serialised already, but the diagnostics channel and the
// control-request monitor allocate without it, so every entry point takes the heap's own lock.
#include <nt/ke.h>
#include <nt/rtl.h>
#include <runtime/memory.h>

#include "heap_layout.h"

namespace {

using heap_layout::BlockHeader;
using heap_layout::Grain;
using heap_layout::HeaderSize;
using heap_layout::RoundToGrain;

enum : ULONG { KindEmpty = 0, KindLarge = 1, KindRegion = 2 };

struct RegionEntry {
  ULONG Kind;
  PUCHAR Base;
  ULONG Size;  // requested size of a large block, RegionSize for a region
  ULONG Reserved;
};
LAYOUT_32(sizeof(RegionEntry) == 16);

constexpr ULONG TableEntries = 256;
constexpr ULONG LargeThreshold = 0x4000;
constexpr ULONG RegionPages = 21;
constexpr ULONG RegionSize = RegionPages * 4096;
constexpr ULONG EndOffset = RegionSize - HeaderSize;

RegionEntry Table[TableEntries];
KSPIN_LOCK HeapLock;

// The lock must be usable before any driver runs, so it is set up when the library loads.
struct HeapLockInit {
  HeapLockInit() { KeInitializeSpinLock(&HeapLock); }
} heapLockInit;

class HeapGuard {
 public:
  HeapGuard() { KeAcquireSpinLock(&HeapLock, &irql_); }
  ~HeapGuard() { KeReleaseSpinLock(&HeapLock, irql_); }
  HeapGuard(const HeapGuard&) = delete;
  HeapGuard& operator=(const HeapGuard&) = delete;

 private:
  KIRQL irql_ = 0;
};

BlockHeader* HeaderAt(PUCHAR base, ULONG offset) {
  return reinterpret_cast<BlockHeader*>(base + offset);
}

// What the heap keeps of each region beside its chain, so that neither a search nor a free walks
// the whole chain: which offsets start a block, which of those blocks are free, and a capacity
// no free block of the region exceeds. The chain stays the record; these only let a search go
// from one free block to the next and pass over a region in which it cannot succeed.
constexpr ULONG BitsPerWord = 32;
constexpr ULONG MapWords = (RegionSize / Grain + BitsPerWord - 1) / BitsPerWord;
struct RegionIndex {
  ULONG Starts[MapWords];
  ULONG FreeStarts[MapWords];
  ULONG LargestFree;
};
RegionIndex Indexes[TableEntries];

void SetBit(ULONG* map, ULONG offset, bool value) {
  ULONG bit = offset / Grain;
  if (value)
    map[bit / BitsPerWord] |= 1u << (bit % BitsPerWord);
  else
    map[bit / BitsPerWord] &= ~(1u << (bit % BitsPerWord));
}

bool TestBit(const ULONG* map, ULONG offset) {
  ULONG bit = offset / Grain;
  return (map[bit / BitsPerWord] >> (bit % BitsPerWord)) & 1u;
}

// The offset of the first free block at or after Offset, or EndOffset when there is none.
ULONG NextFree(const RegionIndex& index, ULONG offset) {
  ULONG bit = offset / Grain;
  ULONG word = bit / BitsPerWord;
  ULONG bits = index.FreeStarts[word] & (~0u << (bit % BitsPerWord));
  while (bits == 0) {
    if (++word == MapWords) return EndOffset;
    bits = index.FreeStarts[word];
  }
  return (word * BitsPerWord + ULONG(__builtin_ctz(bits))) * Grain;
}

void WriteHeader(PUCHAR base, RegionIndex& index, ULONG offset, UCHAR inUse, ULONG previous, ULONG next) {
  BlockHeader* h = HeaderAt(base, offset);
  h->Marker = 'M';
  h->InUse = inUse;
  h->Unused[0] = h->Unused[1] = 0;
  h->Previous = previous;
  h->Next = next;
  h->RequestedSize = 0;
  h->Reserved = 0;
  SetBit(index.Starts, offset, true);
  SetBit(index.FreeStarts, offset, !inUse);
}

void InitRegion(PUCHAR base, RegionIndex& index) {
  for (ULONG i = 0; i < MapWords; i++) index.Starts[i] = index.FreeStarts[i] = 0;
  WriteHeader(base, index, 0, 0, 0, EndOffset);
  WriteHeader(base, index, EndOffset, 1, 0, EndOffset);
  index.LargestFree = EndOffset - HeaderSize;
}

// Returns the data offset of a new block of N bytes in the region, or 0 when none fits. Only the
// free blocks are visited, in chain order, so the block taken is the one a walk of the whole
// chain would take.
ULONG HeapFirstFit(PUCHAR base, RegionIndex& index, ULONG n) {
  ULONG r = RoundToGrain(n);
  if (index.LargestFree <= r) return 0;
  ULONG largest = 0;
  for (ULONG offset = NextFree(index, 0); offset != EndOffset; offset = NextFree(index, offset + Grain)) {
    BlockHeader* h = HeaderAt(base, offset);
    ULONG capacity = h->Next - offset - HeaderSize;
    // A block of exactly R bytes is passed over: a block always keeps a little slack.
    if (capacity <= r) {
      if (capacity > largest) largest = capacity;
      continue;
    }
    if (capacity - r > HeaderSize) {
      ULONG split = offset + HeaderSize + r;
      WriteHeader(base, index, split, 0, offset, h->Next);
      HeaderAt(base, h->Next)->Previous = split;
      h->Next = split;
    }
    h->InUse = 1;
    h->RequestedSize = n;
    h->Reserved = 0;
    SetBit(index.FreeStarts, offset, false);
    RtlZeroMemory(base + offset + HeaderSize, n);
    return offset + HeaderSize;
  }
  index.LargestFree = largest;
  return 0;
}

// Frees the block at a data offset; true when the region is now wholly free.
bool HeapRegionFree(PUCHAR base, RegionIndex& index, ULONG dataOffset) {
  ULONG offset = dataOffset - HeaderSize;
  HeaderAt(base, offset)->InUse = 0;
  while (offset != 0 && !HeaderAt(base, HeaderAt(base, offset)->Previous)->InUse)
    offset = HeaderAt(base, offset)->Previous;
  BlockHeader* h = HeaderAt(base, offset);
  for (;;) {
    BlockHeader* next = HeaderAt(base, h->Next);
    if (next->InUse) break;  // the end header counts as in use
    SetBit(index.Starts, h->Next, false);
    SetBit(index.FreeStarts, h->Next, false);
    HeaderAt(base, next->Next)->Previous = offset;
    h->Next = next->Next;
  }
  SetBit(index.FreeStarts, offset, true);
  ULONG capacity = h->Next - offset - HeaderSize;
  if (capacity > index.LargestFree) index.LargestFree = capacity;
  return offset == 0 && h->Next == EndOffset;
}

// True when the data offset is the start of a live block of the region, so that a stray or
// doubly freed pointer cannot corrupt the region.
bool IsLiveBlock(PUCHAR base, const RegionIndex& index, ULONG dataOffset) {
  if (dataOffset < HeaderSize || (dataOffset & (Grain - 1)) != 0) return false;
  ULONG offset = dataOffset - HeaderSize;
  return offset < EndOffset && TestBit(index.Starts, offset) && HeaderAt(base, offset)->InUse;
}

RegionEntry* FirstEmptyEntry() {
  for (RegionEntry& e : Table)
    if (e.Kind == KindEmpty) return &e;
  return nullptr;
}

void ClearEntry(RegionEntry* e) {
  e->Kind = KindEmpty;
  e->Base = nullptr;
  e->Size = 0;
  e->Reserved = 0;
}

void* MallocLocked(ULONG n) {
  if (n == 0) return nullptr;
  if (n >= LargeThreshold) {
    RegionEntry* e = FirstEmptyEntry();
    if (e == nullptr) return nullptr;
    ULONG pages = (n >> 12) + ((n & 0xFFF) != 0);
    PUCHAR p = static_cast<PUCHAR>(PageAlloc(pages, 0));
    if (p == nullptr) return nullptr;
    *e = {KindLarge, p, n, 0};
    return p;
  }
  for (ULONG i = 0; i < TableEntries; i++) {
    if (Table[i].Kind != KindRegion) continue;
    ULONG data = HeapFirstFit(Table[i].Base, Indexes[i], n);
    if (data != 0) return Table[i].Base + data;
  }
  RegionEntry* e = FirstEmptyEntry();
  if (e == nullptr) return nullptr;
  PUCHAR base = static_cast<PUCHAR>(PageAlloc(RegionPages, 0));
  if (base == nullptr) return nullptr;
  *e = {KindRegion, base, RegionSize, 0};
  RegionIndex& index = Indexes[e - Table];
  InitRegion(base, index);
  return base + HeapFirstFit(base, index, n);
}

// Copies up to N bytes of P into Q (when Q is set) and frees P; unknown pointers are ignored.
void MoveAndFreeLocked(PUCHAR p, PUCHAR q, ULONG n) {
  if (p == nullptr) return;
  for (RegionEntry& e : Table) {
    RegionIndex& index = Indexes[&e - Table];
    if (e.Kind == KindLarge && e.Base == p) {
      if (q != nullptr) RtlCopyMemory(q, p, n < e.Size ? n : e.Size);
      PageFree(p);
      ClearEntry(&e);
      return;
    }
    if (e.Kind == KindRegion && p > e.Base && p < e.Base + RegionSize) {
      ULONG data = static_cast<ULONG>(p - e.Base);
      if (!IsLiveBlock(e.Base, index, data)) return;
      if (q != nullptr) {
        ULONG old = HeaderAt(e.Base, data - HeaderSize)->RequestedSize;
        RtlCopyMemory(q, p, n < old ? n : old);
      }
      if (HeapRegionFree(e.Base, index, data)) {
        PageFree(e.Base);
        ClearEntry(&e);
      }
      return;
    }
  }
}

ULONG CountKind(ULONG kind) {
  HeapGuard guard;
  ULONG count = 0;
  for (const RegionEntry& e : Table)
    if (e.Kind == kind) count++;
  return count;
}

}  // namespace

namespace Rtl {

void* malloc(ULONG size) {
  HeapGuard guard;
  return MallocLocked(size);
}

void* realloc(void* block, ULONG size) {
  HeapGuard guard;
  PUCHAR q = nullptr;
  if (size != 0) {
    q = static_cast<PUCHAR>(MallocLocked(size));
    if (q == nullptr) return nullptr;
  }
  MoveAndFreeLocked(static_cast<PUCHAR>(block), q, size);
  return q;
}

void free(void* block) { realloc(block, 0); }

void* HeapObject::operator new(size_t size) noexcept { return Rtl::malloc(size); }
void* HeapObject::operator new[](size_t size) noexcept { return Rtl::malloc(size); }
void HeapObject::operator delete(void* block) noexcept { Rtl::free(block); }
void HeapObject::operator delete[](void* block) noexcept { Rtl::free(block); }

}  // namespace Rtl

ULONG RtlHeapRegionCount() { return CountKind(KindRegion); }
ULONG RtlHeapLargeBlockCount() { return CountKind(KindLarge); }
