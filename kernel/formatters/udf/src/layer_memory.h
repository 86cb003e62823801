// Kernel memory for the layer's own records. They come from the pool rather than the runtime
// heap because the heap's blocks are only 4-byte aligned on 64-bit builds, and these records
// hold pointers.
#pragma once
#include <nt/ex.h>

namespace udf {

constexpr ULONG kLayerPoolTag = TAG4('U', 'd', 'f', 'L');

inline void* LayerAlloc(SIZE_T Bytes) {
  void* p = ExAllocatePoolWithTag(PagedPool, Bytes, kLayerPoolTag);
  if (p) __builtin_memset(p, 0, Bytes);
  return p;
}
inline void LayerFree(void* Block) {
  if (Block) ExFreePoolWithTag(Block, kLayerPoolTag);
}

// Base of the layer's heap records: new answers null on failure, so callers check it.
struct LayerObject {
  static void* operator new(SIZE_T Bytes) noexcept { return LayerAlloc(Bytes); }
  static void operator delete(void* Block) noexcept { LayerFree(Block); }
};

}  // namespace udf
