// The fixed-block allocator: chunks linked through their first word, free blocks marked "FREE"
// and linked through their second word.
#include <fscore/fixed_allocator.h>
#include <nt/ex.h>

namespace {

constexpr ULONG ALLOCATOR_TAG = TAG4('F', 'B', 'L', 'K');
constexpr ULONG FREE_TAG = TAG4('F', 'R', 'E', 'E');

struct FreeBlock {
  ULONG Tag;
  FreeBlock* Next;
};

VOID Zero(PVOID P, ULONG Size) {
  auto* b = static_cast<UCHAR*>(P);
  for (ULONG i = 0; i < Size; ++i) b[i] = 0;
}

}  // namespace

struct FixedAllocator {
  ULONG BlockSize;
  ULONG PerChunk;
  ULONG InUse;
  LONG References;
  PVOID* Chunks;
  FreeBlock* FreeList;
};

FSCORE_API FixedAllocator* CreateFixedAllocator(ULONG BlockSize, ULONG PerChunk) {
  // A free block holds its mark and link: 8 bytes on a 32-bit build.
  constexpr ULONG MinimumBlock = sizeof(FreeBlock);
  constexpr ULONG Alignment = alignof(FreeBlock);
  if (BlockSize < MinimumBlock) BlockSize = MinimumBlock;
  if (BlockSize > 0x7FFFFFFF - (Alignment - 1)) return nullptr;
  BlockSize = (BlockSize + Alignment - 1) & ~(Alignment - 1);  // keeps every block's words aligned
  if (PerChunk == 0) PerChunk = 2000 / BlockSize + 1;
  if (PerChunk > 0x7FFFFFFF / BlockSize) PerChunk = 0x7FFFFFFF / BlockSize;
  auto* a = static_cast<FixedAllocator*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(FixedAllocator), ALLOCATOR_TAG));
  if (!a) return nullptr;
  *a = {BlockSize, PerChunk, 0, 1, nullptr, nullptr};
  return a;
}

FSCORE_API VOID ReferenceFixedAllocator(FixedAllocator* A) {
  if (A) ++A->References;
}

FSCORE_API VOID DestroyFixedAllocator(FixedAllocator* A) {
  if (!A || --A->References > 0) return;
  for (PVOID* chunk = A->Chunks; chunk;) {
    auto* next = static_cast<PVOID*>(*chunk);
    ExFreePoolWithTag(chunk, ALLOCATOR_TAG);
    chunk = next;
  }
  ExFreePoolWithTag(A, ALLOCATOR_TAG);
}

FSCORE_API PVOID FixedAllocate(FixedAllocator* A) {
  if (!A) return nullptr;
  if (!A->FreeList) {
    ULONG bytes = A->BlockSize * A->PerChunk + sizeof(PVOID);
    auto* chunk = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bytes, ALLOCATOR_TAG));
    if (!chunk) return nullptr;
    Zero(chunk, bytes);
    *reinterpret_cast<PVOID*>(chunk) = A->Chunks;
    A->Chunks = reinterpret_cast<PVOID*>(chunk);
    // Pushed last to first, so blocks are handed out in address order.
    for (ULONG i = A->PerChunk; i-- > 0;) {
      auto* block = reinterpret_cast<FreeBlock*>(chunk + sizeof(PVOID) + i * A->BlockSize);
      *block = {FREE_TAG, A->FreeList};
      A->FreeList = block;
    }
  }
  FreeBlock* block = A->FreeList;
  A->FreeList = block->Next;
  Zero(block, sizeof(FreeBlock));  // the mark, the link and the padding between them
  ++A->InUse;
  return block;
}

FSCORE_API VOID FixedFree(FixedAllocator* A, PVOID Block) {
  if (!A || !Block) return;
  Zero(Block, A->BlockSize);
  auto* block = static_cast<FreeBlock*>(Block);
  *block = {FREE_TAG, A->FreeList};
  A->FreeList = block;
  --A->InUse;
}

FSCORE_API ULONG FixedAllocatorInUse(const FixedAllocator* A) { return A ? A->InUse : 0; }
