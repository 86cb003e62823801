// Client contexts and the engine's allocation table: sessions, install and uninstall.
#include "requests/dispatcher.h"

#include "driver/cdbport_data.h"

namespace {

CdbClient* FindLocked(PVOID Session) {
  if (!Session) return nullptr;
  for (CdbClient* c : g_Clients)
    if (c && c->Session == Session) return c;
  return nullptr;
}

// Under the global lock: an uninstalled client that nothing runs on or works on any more.
BOOLEAN Finished(const CdbClient* c) { return c->Uninstalled && c->WorkerEnded && c->References == 0; }

// Frees an uninstalled client with what it still holds: the requests still with the engine are
// dropped (the client is gone), and the drive and the medium are let go.
VOID FreeClient(CdbClient* c) {
  CdbFifo* queues[] = {&c->Pending, &c->Completed};
  for (CdbFifo* q : queues) {
    while (CdbQueued* e = q->Head) {
      q->Head = e->Next;
      ExFreePoolWithTag(e, CDB_POOL_TAG);
    }
  }
  for (ULONG i = 0; i < c->HeldCount; i++) ExFreePoolWithTag(c->Held[i], CDB_POOL_TAG);
  CdbResetClientContext(&c->Context);
  if (c->Thread) ZwClose(c->Thread);
  ExFreePoolWithTag(c, CDB_POOL_TAG);
}

}  // namespace

VOID CdbGlobalLock() { KeWaitForSingleObject(&g_GlobalLock, Executive, KernelMode, FALSE, nullptr); }
VOID CdbGlobalUnlock() { KeReleaseMutex(&g_GlobalLock, FALSE); }

// Every allocation is an entry of one bounded table, so that a client cannot make the engine
// hold more than a fixed amount of pool, and a freed address is recognised as the engine's.
PVOID CdbAllocate(ULONG Size) {
  if (Size == 0 || Size > CDB_MAX_TRANSFER) return nullptr;
  CdbGlobalLock();
  PVOID p = nullptr;
  if (g_AllocationCount < CDB_MAX_ALLOCATIONS) {
    p = ExAllocatePoolWithTag(NonPagedPool, Size, CDB_POOL_TAG);
    if (p) {
      RtlZeroMemory(p, Size);
      g_Allocations[g_AllocationCount++] = {p, Size};
    }
  }
  CdbGlobalUnlock();
  return p;
}

BOOLEAN CdbFree(PVOID Address) {
  CdbGlobalLock();
  BOOLEAN found = FALSE;
  for (ULONG i = 0; i < g_AllocationCount; i++) {
    if (g_Allocations[i].Pool != Address) continue;
    ExFreePoolWithTag(Address, CDB_POOL_TAG);
    for (ULONG j = i + 1; j < g_AllocationCount; j++) g_Allocations[j - 1] = g_Allocations[j];
    g_AllocationCount--;
    found = TRUE;
    break;
  }
  CdbGlobalUnlock();
  return found;
}

BOOLEAN CdbIsAllocation(PVOID Address, ULONG MinSize) {
  CdbGlobalLock();
  BOOLEAN found = FALSE;
  for (ULONG i = 0; i < g_AllocationCount; i++)
    if (g_Allocations[i].Pool == Address && g_Allocations[i].Size >= MinSize) found = TRUE;
  CdbGlobalUnlock();
  return found;
}

VOID CdbFreeAll() {
  CdbGlobalLock();
  while (g_AllocationCount) ExFreePoolWithTag(g_Allocations[--g_AllocationCount].Pool, CDB_POOL_TAG);
  CdbGlobalUnlock();
}

ULONG CdbAllocationCount() {
  CdbGlobalLock();
  ULONG n = g_AllocationCount;
  CdbGlobalUnlock();
  return n;
}

VOID CdbSetCommandRunner(CdbCommandRunner Runner) {
  CdbGlobalLock();
  g_Runner = Runner;
  CdbGlobalUnlock();
}

CdbClient* CdbFindClient(PVOID Session) {
  CdbGlobalLock();
  CdbClient* c = FindLocked(Session);
  if (c) c->References++;
  CdbGlobalUnlock();
  return c;
}

VOID CdbReleaseClient(CdbClient* Client) {
  if (!Client) return;
  CdbGlobalLock();
  Client->References--;
  BOOLEAN last = Finished(Client);
  CdbGlobalUnlock();
  if (last) FreeClient(Client);
}

VOID CdbWorkerEnded(CdbClient* Client) {
  CdbGlobalLock();
  Client->WorkerEnded = TRUE;
  BOOLEAN last = Finished(Client);
  CdbGlobalUnlock();
  if (last) FreeClient(Client);
}

ULONG CdbClientCount() {
  CdbGlobalLock();
  ULONG n = 0;
  for (CdbClient* c : g_Clients)
    if (c) n++;
  CdbGlobalUnlock();
  return n;
}

// A session is context memory for one client. A block that already names a session the engine
// gave out gets it back cleared; any other value is replaced, never written through.
PVOID CdbAllocSession(CLIENT_BLOCK* Block) {
  if (!Block) return nullptr;
  PVOID p = Block->Context;
  if (p && CdbIsAllocation(p, CDB_CLIENT_CONTEXT_SIZE)) {
    CdbGlobalLock();
    BOOLEAN inUse = FindLocked(Block->Context) != nullptr;
    CdbGlobalUnlock();
    if (!inUse) {
      RtlZeroMemory(p, CDB_CLIENT_CONTEXT_SIZE);
      return p;
    }
  }
  return CdbAllocate(CDB_CLIENT_CONTEXT_SIZE);
}

QRESULT CdbInstallEx(CLIENT_BLOCK* Block, USHORT CallerKind, PVOID Owner) {
  if (!Block || !Block->Context) return Q_BAD_REQUEST;
  const DRIVER_CONFIG& cfg = Block->Config;
  if (cfg.ApiVersion < 2 || cfg.OldestApiVersion > 16) return Q_VERSION_MISMATCH;

  auto* c = (CdbClient*)ExAllocatePoolWithTag(NonPagedPool, sizeof(CdbClient), CDB_POOL_TAG);
  if (!c) return Q_OUT_OF_RESOURCE;
  RtlZeroMemory(c, sizeof(*c));
  c->Session = Block->Context;
  c->Config = cfg;
  c->CallerKind = CallerKind;
  c->Owner = Owner;
  c->TapeTracks = CdbReadEngineValue(u"TAPE_TRACKS", 0);
  c->WriteSpaceBytes = (ULONG)CdbReadEngineValue(u"WRITE_SPACE", 0) * 1024u;
  c->Context.Command.DeviceClass = cfg.DeviceClass;

  CdbGlobalLock();
  c->Runner = g_Runner ? g_Runner : CdbDispatchCommand;
  QRESULT r = Q_SUCCESS;
  ULONG slot = CDB_MAX_CLIENTS;
  if (FindLocked(c->Session)) {
    r = Q_ALREADY_INSTALLED;
  } else {
    for (ULONG i = 0; i < CDB_MAX_CLIENTS; i++)
      if (!g_Clients[i]) { slot = i; break; }
    if (slot == CDB_MAX_CLIENTS) r = Q_OUT_OF_RESOURCE;
  }
  CdbGlobalUnlock();
  if (r == Q_SUCCESS) r = CdbStartWorker(c);
  if (r != Q_SUCCESS) {
    ExFreePoolWithTag(c, CDB_POOL_TAG);
    return r;
  }
  c->Started = TRUE;
  Block->CallerKind = CallerKind;
  CdbGlobalLock();
  g_Clients[slot] = c;
  CdbGlobalUnlock();
  return Q_SUCCESS;
}

VOID CdbBeginSystemStop() { InterlockedExchange(&g_SystemStopping, 1); }

BOOLEAN CdbSystemStopping() { return InterlockedCompareExchange(&g_SystemStopping, 0, 0) != 0; }

// Takes the client out of the table first, so that no new request finds it; then stops its
// worker, wakes every waiter, and frees the client once nobody works on it any more. A worker
// still in a command at the deadline (a drive that never answers) keeps its client: freeing it
// would pull the memory from under a running thread, so the worker frees it as it ends.
VOID CdbUninstallEx(CLIENT_BLOCK* Block) {
  if (!Block || !Block->Context) return;
  CdbGlobalLock();
  CdbClient* c = FindLocked(Block->Context);
  if (c)
    for (CdbClient*& slot : g_Clients)
      if (slot == c) slot = nullptr;
  CdbGlobalUnlock();
  if (!c) return;

  const ULONG deadline = CdbSystemStopping() ? CDB_STOPPING_DEADLINE_MS : CDB_STOP_DEADLINE_MS;
  CdbAbort(c, ABORT_HARD);
  CdbStopWorker(c);
  CdbWaitWorkerEnded(c, deadline);
  // Waiters in DequeueIO see the stop flag once woken.
  for (ULONG waited = 0; waited < deadline; waited += 10) {
    CdbGlobalLock();
    LONG refs = c->References;
    CdbGlobalUnlock();
    if (refs == 0) break;
    KeReleaseSemaphore(&c->Completed_, 0, 1, FALSE);
    LARGE_INTEGER t;
    t.QuadPart = -10 * 1000 * 10;
    KeDelayExecutionThread(KernelMode, FALSE, &t);
  }
  CdbGlobalLock();
  c->Uninstalled = TRUE;
  BOOLEAN last = Finished(c);
  CdbGlobalUnlock();
  if (last) FreeClient(c);
  CdbFree(Block->Context);
  Block->Context = nullptr;
}

namespace {

// Uninstalls, one at a time, every installed client that Picks chooses.
template <typename Pick>
VOID UninstallEach(Pick Picks) {
  for (;;) {
    CLIENT_BLOCK block{};
    CdbGlobalLock();
    for (CdbClient* c : g_Clients)
      if (c && Picks(c)) block.Context = c->Session;
    CdbGlobalUnlock();
    if (!block.Context) return;
    CdbUninstallEx(&block);
  }
}

}  // namespace

VOID CdbUninstallOwnedBy(PVOID Owner) {
  UninstallEach([Owner](const CdbClient* c) { return c->Owner == Owner; });
}

VOID CdbUninstallAll() {
  UninstallEach([](const CdbClient*) { return true; });
}
