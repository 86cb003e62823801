// Every buffer the driver allocates is one entry of a table of fixed size, so that a stop frees
// whatever a client left behind and a full table fails allocations instead of growing.
#include "edm_records.h"

namespace {

struct TrackedEntry {
  PVOID Address;
  PVOID UserAddress;  // mapped for user mode; not used by kernel clients
  SIZE_T Size;
  PVOID Mdl;
  BOOLEAN Contiguous;
  BOOLEAN ForClient;  // handed out by EdmBufferAlloc: a client's to give back
};

// Guarded by g_TableLock.
TrackedEntry g_Table[EDM_TRACKED_ENTRIES];
ULONG g_Count;
KSPIN_LOCK g_TableLock;

PVOID Allocate(SIZE_T Size, BOOLEAN ForClient) {
  PVOID p = ExAllocatePoolWithTag(NonPagedPool, Size ? Size : 1, EDM_POOL_TAG);
  if (!p) return nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&g_TableLock, &irql);
  BOOLEAN kept = g_Count < EDM_TRACKED_ENTRIES;
  if (kept) g_Table[g_Count++] = {p, nullptr, Size, nullptr, FALSE, ForClient};
  KeReleaseSpinLock(&g_TableLock, irql);
  if (!kept) {
    ExFreePoolWithTag(p, EDM_POOL_TAG);
    return nullptr;
  }
  RtlZeroMemory(p, Size);
  return p;
}

}  // namespace

PVOID EdmAllocate(SIZE_T Size) { return Allocate(Size, FALSE); }
PVOID EdmAllocateForClient(SIZE_T Size) { return Allocate(Size, TRUE); }

VOID EdmFree(PVOID Address) {
  if (!Address) return;
  KIRQL irql;
  KeAcquireSpinLock(&g_TableLock, &irql);
  BOOLEAN found = FALSE;
  for (ULONG i = 0; i < g_Count; i++) {
    if (g_Table[i].Address != Address) continue;
    for (ULONG j = i + 1; j < g_Count; j++) g_Table[j - 1] = g_Table[j];
    g_Count--;
    found = TRUE;
    break;
  }
  KeReleaseSpinLock(&g_TableLock, irql);
  // An address the table never held is left alone: freeing it could free a stranger's memory.
  if (found) ExFreePoolWithTag(Address, EDM_POOL_TAG);
}

VOID EdmFreeAll() {
  KIRQL irql;
  KeAcquireSpinLock(&g_TableLock, &irql);
  ULONG n = g_Count;
  TrackedEntry copy[EDM_TRACKED_ENTRIES];
  for (ULONG i = 0; i < n; i++) copy[i] = g_Table[i];
  g_Count = 0;
  KeReleaseSpinLock(&g_TableLock, irql);
  for (ULONG i = 0; i < n; i++) ExFreePoolWithTag(copy[i].Address, EDM_POOL_TAG);
}

ULONG EdmTrackedCount() {
  KIRQL irql;
  KeAcquireSpinLock(&g_TableLock, &irql);
  ULONG n = g_Count;
  KeReleaseSpinLock(&g_TableLock, irql);
  return n;
}

ULONG EdmClientBlocks(EdmTrackedBlock* Blocks, ULONG Room) {
  KIRQL irql;
  KeAcquireSpinLock(&g_TableLock, &irql);
  ULONG n = 0;
  for (ULONG i = 0; i < g_Count && n < Room; i++)
    if (g_Table[i].ForClient) Blocks[n++] = {g_Table[i].Address, g_Table[i].Size};
  KeReleaseSpinLock(&g_TableLock, irql);
  return n;
}
