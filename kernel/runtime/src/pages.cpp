// Whole-page allocation from the executive pool.
#include <nt/ex.h>
#include <runtime/memory.h>

namespace {
// Hands out blocks of whole 4096-byte pages, paged or nonpaged by flag, and gives them back.
constexpr ULONG PageSize = 4096;
constexpr ULONG PageTag = TAG4('R', 't', 'L', 'd');
}  // namespace

PVOID PageAlloc(ULONG count, ULONG flags) {
  // At most 1048575 pages, so the byte count fits in 32 bits.
  if (count == 0 || count > 0xFFFFFFFFu / PageSize) return nullptr;
  POOL_TYPE type = (flags & PAGE_ALLOC_PAGED) ? PagedPool : NonPagedPool;
  return ExAllocatePoolWithTag(type, static_cast<SIZE_T>(count) * PageSize, PageTag);
}

VOID PageFree(PVOID block) {
  if (block != nullptr) ExFreePool(block);
}
