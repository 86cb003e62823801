// The pool as a driver: its entry makes the lists and the first buffers; its teardown (after a
// failed entry, at unload, or as the shutdown callback) gives everything back.
#include <fscore/config_values.h>
#include <ntddk.h>
#include <runtime/profile.h>
#include <trace_bridge.h>

#include "pool_data.h"
#include "pool_internal.h"

#include <initializer_list>

namespace {

// Destroys a buffer together with any references still held to it.
VOID DestroyWithReferences(PoolBuffer* Buffer) {
  while (PoolBufferRef* ref = Buffer->References) {
    Buffer->References = ref->Next;
    ref->Tag = 0;
    Rtl::free(ref);
  }
  DestroyBuffer(Buffer);
}

VOID DestroyList(BufferList* List) {
  while (PoolBuffer* b = ListTakeFirst(List)) DestroyWithReferences(b);
}

VOID PoolUnload(PDRIVER_OBJECT) {
  SystemLockScope lock;
  PoolTeardown();
}

}  // namespace

VOID PoolTeardown() {
  while (PoolClient* c = Clients) {
    DestroyList(&c->Reserve);
    DestroyList(&c->InUse);
    ForgetClient(c);
  }
  for (BufferList* list : {CachedList, FreeList}) {
    if (!list) continue;
    DestroyList(list);
    list->Tag = 0;
    Rtl::free(list);
  }
  FreeReferenceRecords();
  TraceBridgeUnbind();
  ResetPoolData();
}

NTSTATUS PoolDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  DriverObject->DriverUnload = PoolUnload;
  SystemLockScope lock;
  PreallocSize = GetPrivateProfileLong("CachePool", "PreallocSize", 0, GetIniFileName());
  PreallocCount = PreallocationCount(PreallocSize);
  FreeList = NewRecord<BufferList>();
  CachedList = NewRecord<BufferList>();
  if (!FreeList || !CachedList) {
    PoolTeardown();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ListInit(FreeList);
  ListInit(CachedList);
  // A shortfall here is no failure: the pool grows when clients register.
  while (FreeList->Count < PreallocCount) {
    PoolBuffer* b = CreateBuffer();
    if (!b) break;
    ListAppend(FreeList, b);
  }
  PoolNotifyInfo.ShutdownCallback = PoolTeardown;
  RegisterDriverNotifyInfo(&PoolNotifyInfo);
  return STATUS_SUCCESS;
}

POOL_API VOID PoolDiag(ULONG) {
  if (!TraceWindow) TraceWindow = TraceCreateWindow(nullptr);
  if (!TraceWindow) return;
  TracePrintF(TraceWindow, "PoolDiag buffers %u free %u cached %u spare %d target %d%s\n", BufferCount,
              FreeList ? FreeList->Count : 0, CachedList ? CachedList->Count : 0, PoolSpare(), PoolTarget(),
              PoolBuffersAccountedFor() ? "" : " misplaced buffers");
}
