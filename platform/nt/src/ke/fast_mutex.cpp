// Fast mutexes and critical regions.
#include <nt/ex_resource.h>

namespace {
thread_local LONG criticalRegionDepth = 0;
}

NTKERNELAPI VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
  FastMutex->Count = 1;
  FastMutex->Owner = nullptr;
  FastMutex->Contention = 0;
  FastMutex->OldIrql = 0;
  KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, FALSE);
}

// Count is 1 when free, 0 when held and lower with waiters: a second thread takes it from 0 to -1
// and sleeps on Event.
NTKERNELAPI VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
  if (InterlockedDecrement(&FastMutex->Count) != 0) {
    InterlockedIncrement(reinterpret_cast<LONG volatile*>(&FastMutex->Contention));
    KeWaitForSingleObject(&FastMutex->Event, Executive, KernelMode, FALSE, nullptr);
  }
  FastMutex->Owner = KeGetCurrentThread();
}

// Swaps only 1 for 0, so a failed try leaves Count alone and is not taken for a waiter.
NTKERNELAPI BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
  if (InterlockedCompareExchange(&FastMutex->Count, 0, 1) != 1) return FALSE;
  FastMutex->Owner = KeGetCurrentThread();
  return TRUE;
}

NTKERNELAPI VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
  // Cleared before Count rises, because the next holder may write its own Owner straight after.
  FastMutex->Owner = nullptr;
  // A result of 0 or less, such as -1 raised to 0, means a thread waits.
  if (InterlockedIncrement(&FastMutex->Count) <= 0) KeSetEvent(&FastMutex->Event, 0, FALSE);
}

NTKERNELAPI VOID KeEnterCriticalRegion() { ++criticalRegionDepth; }
NTKERNELAPI VOID KeLeaveCriticalRegion() { --criticalRegionDepth; }
