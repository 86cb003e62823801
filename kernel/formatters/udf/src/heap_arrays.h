// Arrays of the layer's records on the runtime heap. Heap block sizes are 32-bit, so a count
// whose bytes would not fit is refused like a failed allocation rather than cut short.
#pragma once
#include <runtime/memory.h>

namespace udf {

constexpr ULONGLONG kLargestHeapBlock = 0xFFFFFFFF;

template <typename T>
bool FitsHeapBlock(ULONGLONG Count) {
  return Count != 0 && Count <= kLargestHeapBlock / sizeof(T);
}

// A new array of Count entries, or null.
template <typename T>
T* AllocateHeapArray(ULONGLONG Count) {
  return FitsHeapBlock<T>(Count) ? static_cast<T*>(Rtl::malloc(ULONG(Count * sizeof(T)))) : nullptr;
}

// Moves Array into a block of Count entries; the heap copies the entries that fit and frees
// the old block. False leaves Array as it was.
template <typename T>
bool ResizeHeapArray(T*& Array, ULONGLONG Count) {
  if (!FitsHeapBlock<T>(Count)) return false;
  void* moved = Rtl::realloc(Array, ULONG(Count * sizeof(T)));
  if (!moved) return false;
  Array = static_cast<T*>(moved);
  return true;
}

}  // namespace udf
