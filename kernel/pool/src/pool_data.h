// The pool's globals (pool_data.cpp). Every one is guarded by the system lock.
#pragma once
#include <runtime/notify.h>

#include "pool_records.h"

extern BufferList* FreeList;
extern BufferList* CachedList;  // oldest first
extern PoolClient* Clients;     // newest first
extern PoolWaiter* Waiters;
extern PoolBufferRef* FreeRefs;
extern ULONG BufferCount;    // existing buffers
extern ULONG PreallocSize;   // [CachePool] PreallocSize
extern ULONG PreallocCount;  // N: buffers made at start, and the least target
extern ULONG TraceWindow;    // the diagnostics channel's own window once bound, else 0
extern DriverNotifyInfo PoolNotifyInfo;

// Back to the state before the driver's entry, but for the notify record.
VOID ResetPoolData();
