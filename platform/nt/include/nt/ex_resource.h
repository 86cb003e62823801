// Executive synchronisation for file systems: resources (shared/exclusive, recursive, fair),
// fast mutexes and critical regions.
#pragma once
#include "ke.h"

// Who owns a resource: a thread, or an owner pointer set with ExSetResourceOwnerPointer (an
// asynchronous request that releases the resource from another thread).
typedef ULONG_PTR ERESOURCE_THREAD;
typedef ERESOURCE_THREAD* PERESOURCE_THREAD;

// Our own layout; drivers use it only through the calls below. The owner table and the queue of
// waiters live in a record the stand-in allocates at initialisation (Impl).
struct ERESOURCE {
  PVOID Impl;
  SHORT ActiveCount;     // owners (threads), kept for debuggers and asserts
  USHORT Flag;
  ULONG ContentionCount;  // times a caller had to wait
};
typedef ERESOURCE* PERESOURCE;

NTKERNELAPI NTSTATUS ExInitializeResourceLite(PERESOURCE Resource);
NTKERNELAPI NTSTATUS ExDeleteResourceLite(PERESOURCE Resource);
NTKERNELAPI NTSTATUS ExReinitializeResourceLite(PERESOURCE Resource);
// With Wait FALSE these answer FALSE instead of blocking. A waiting exclusive request holds back
// new shared requests (other than those of threads that already own the resource), so that
// writers are not starved; a release hands the resource to the waiters in arrival order, all
// shared waiters at once.
NTKERNELAPI BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE Resource, BOOLEAN Wait);
NTKERNELAPI BOOLEAN ExAcquireResourceSharedLite(PERESOURCE Resource, BOOLEAN Wait);
// Shared even when exclusive requests wait, as long as the resource is held shared.
NTKERNELAPI BOOLEAN ExAcquireSharedStarveExclusive(PERESOURCE Resource, BOOLEAN Wait);
// Shared, but behind waiting exclusive requests even for a thread that owns it shared.
NTKERNELAPI BOOLEAN ExAcquireSharedWaitForExclusive(PERESOURCE Resource, BOOLEAN Wait);
NTKERNELAPI VOID ExReleaseResourceLite(PERESOURCE Resource);
NTKERNELAPI VOID ExReleaseResourceForThreadLite(PERESOURCE Resource, ERESOURCE_THREAD ResourceThreadId);
// Hands the calling thread's ownership to OwnerPointer (low two bits set, as NT requires).
NTKERNELAPI VOID ExSetResourceOwnerPointer(PERESOURCE Resource, PVOID OwnerPointer);
NTKERNELAPI VOID ExConvertExclusiveToSharedLite(PERESOURCE Resource);
NTKERNELAPI BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE Resource);
// How many times the calling thread holds the resource (shared or exclusive).
NTKERNELAPI ULONG ExIsResourceAcquiredSharedLite(PERESOURCE Resource);
NTKERNELAPI ULONG ExGetSharedWaiterCount(PERESOURCE Resource);
NTKERNELAPI ULONG ExGetExclusiveWaiterCount(PERESOURCE Resource);
NTKERNELAPI ERESOURCE_THREAD ExGetCurrentResourceThread();
#define ExReleaseResource ExReleaseResourceLite
#define ExIsResourceAcquiredLite ExIsResourceAcquiredSharedLite

// Fast mutexes: not recursive; the owner may not acquire it again.
struct FAST_MUTEX {
  LONG Count;  // 1 free, 0 owned, below 0 owned with waiters
  PKTHREAD Owner;
  ULONG Contention;
  KEVENT Event;
  ULONG OldIrql;
};
typedef FAST_MUTEX* PFAST_MUTEX;

NTKERNELAPI VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex);
NTKERNELAPI VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex);
NTKERNELAPI VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex);
NTKERNELAPI BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);
#define ExAcquireFastMutexUnsafe ExAcquireFastMutex
#define ExReleaseFastMutexUnsafe ExReleaseFastMutex

// Critical regions hold off kernel APCs; the stand-in delivers none, so these only count.
NTKERNELAPI VOID KeEnterCriticalRegion();
NTKERNELAPI VOID KeLeaveCriticalRegion();
#define FsRtlEnterFileSystem KeEnterCriticalRegion
#define FsRtlExitFileSystem KeLeaveCriticalRegion
