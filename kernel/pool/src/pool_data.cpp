// The pool's globals, all guarded by the system lock.
#include "pool_data.h"

BufferList* FreeList = nullptr;
BufferList* CachedList = nullptr;
PoolClient* Clients = nullptr;
PoolWaiter* Waiters = nullptr;
PoolBufferRef* FreeRefs = nullptr;
ULONG BufferCount = 0;
ULONG PreallocSize = 0;
ULONG PreallocCount = 0;
ULONG TraceWindow = 0;
DriverNotifyInfo PoolNotifyInfo = {};

VOID ResetPoolData() {
  FreeList = nullptr;
  CachedList = nullptr;
  Clients = nullptr;
  Waiters = nullptr;
  FreeRefs = nullptr;
  BufferCount = 0;
  PreallocSize = 0;
  PreallocCount = 0;
  TraceWindow = 0;
  // PoolNotifyInfo stays: the runtime's list of records may still run through it.
}
