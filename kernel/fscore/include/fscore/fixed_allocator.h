// Blocks of one size handed out from zero-filled chunks that are kept until the allocator goes,
// so that frequent short-lived records cost no pool allocation once warmed up.
#pragma once
#include <fscore/core.h>

struct FixedAllocator;

// Blocks of at least two words (8 bytes on a 32-bit build); PerChunk 0 picks 2000 / size + 1. Null when out of memory.
FSCORE_API FixedAllocator* CreateFixedAllocator(ULONG BlockSize, ULONG PerChunk);
FSCORE_API VOID ReferenceFixedAllocator(FixedAllocator* A);
// Drops one reference; the last one frees every chunk, blocks still in use included.
FSCORE_API VOID DestroyFixedAllocator(FixedAllocator* A);
// A zero-filled block, or null when no chunk can be made.
FSCORE_API PVOID FixedAllocate(FixedAllocator* A);
// Null is ignored.
FSCORE_API VOID FixedFree(FixedAllocator* A, PVOID Block);
FSCORE_API ULONG FixedAllocatorInUse(const FixedAllocator* A);
