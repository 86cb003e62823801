// The semaphores of the layer's records. They are kept inside the record rather than taken
// from SemAlloc because the runtime heap's blocks are only 4-byte aligned on 64-bit builds and
// a Semaphore holds pointers; SemLock and SemUnlock work on them alike.
#pragma once
#include <runtime/sync.h>

namespace udf {

inline Semaphore* InitLayerSemaphore(Semaphore* Storage) {
  *Storage = Semaphore{SEMAPHORE_TAG, nullptr, 0, nullptr};
  return Storage;
}

inline void FreeLayerSemaphore(Semaphore* Storage) { Storage->Tag = 0; }

}  // namespace udf
