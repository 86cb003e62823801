// The runtime heap: small blocks from shared non-paged regions, large blocks on pages of
// their own, and whole-page allocation. Safe to call with or without the system lock.
#pragma once
#include <runtime/export.h>

namespace Rtl {

// Size 0, no free table entry or no pool: null. Blocks below 16 KB come back zero-filled.
ZEVRTL_CPP_API void* malloc(ULONG size);
// Always moves: allocates the new block, copies the smaller of the two sizes and frees the old
// one. Size 0 just frees. On failure returns null and leaves the old block untouched.
ZEVRTL_CPP_API void* realloc(void* block, ULONG size);
// Null and pointers the heap never handed out are ignored.
ZEVRTL_CPP_API void free(void* block);
// 0 when equal, otherwise -1 or 1 from the first differing bytes taken as unsigned.
ZEVRTL_CPP_API LONG memcmp(const void* a, const void* b, ULONG length);

// Base of driver classes: their new and delete go to the runtime heap. new yields null on
// failure, so callers check the result.
struct HeapObject {
  ZEVRTL_CPP_API static void* operator new(size_t size) noexcept;
  ZEVRTL_CPP_API static void* operator new[](size_t size) noexcept;
  ZEVRTL_CPP_API static void operator delete(void* block) noexcept;
  ZEVRTL_CPP_API static void operator delete[](void* block) noexcept;
};

}  // namespace Rtl

// PageAlloc flags.
#define PAGE_ALLOC_PAGED 0x2  // paged pool; otherwise non-paged

// Count * 4096 bytes of pool tagged "RtLd"; null on failure or when the size overflows.
ZEVRTL_API PVOID PageAlloc(ULONG count, ULONG flags);
ZEVRTL_API VOID PageFree(PVOID block);

// Diagnostics, for tests: live entries of the heap's region table by kind.
ZEVRTL_API ULONG RtlHeapRegionCount();
ZEVRTL_API ULONG RtlHeapLargeBlockCount();
