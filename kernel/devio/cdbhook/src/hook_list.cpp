// The registered hooks: ten slots kept packed in registration order under a spin lock.
//
// Commands walk the hooks without holding the lock (hooks run long enough to matter and may
// complete other work), so a walk takes a snapshot of the slots and a reference on each
// registration in it. Unregistering compacts the slots at once, so later walks no longer see
// the hook, then waits until the walks that still hold it are done: no walk skips or repeats a
// hook because the slots moved under it, and no hook is called once its client has gone.
#include "cdbhook_data.h"

struct HookRecord {
  CDB_HOOK Hook;
  LONG Walks;       // walks holding the record; guarded by g_HookLock
  BOOLEAN Removed;  // unregistered; guarded by g_HookLock
  KEVENT Drained;   // set when the last walk lets go of a removed record
};

namespace {

struct HookSnapshot {
  ULONG Count = 0;
  HookRecord* Records[kCdbHookSlots];
};

VOID TakeSnapshot(HookSnapshot* S) {
  KIRQL irql;
  KeAcquireSpinLock(&g_HookLock, &irql);
  S->Count = g_HookCount;
  for (ULONG i = 0; i < S->Count; i++) {
    S->Records[i] = g_HookSlots[i];
    S->Records[i]->Walks++;
  }
  KeReleaseSpinLock(&g_HookLock, irql);
}

VOID DropSnapshot(HookSnapshot* S) {
  KIRQL irql;
  KeAcquireSpinLock(&g_HookLock, &irql);
  for (ULONG i = 0; i < S->Count; i++) {
    HookRecord* r = S->Records[i];
    if (--r->Walks == 0 && r->Removed) KeSetEvent(&r->Drained, 0, FALSE);
  }
  KeReleaseSpinLock(&g_HookLock, irql);
  S->Count = 0;
}

BOOLEAN Call(HookRecord* R, ULONG Phase, const HookCall& C, PVOID Context) {
  return R->Hook(Context, Phase, C.FilterDevice, C.Port, C.Path, C.Target, C.Lun, C.Cdb, C.CdbLength,
                 C.ScsiStatus, C.SenseBuffer, C.SenseLength, C.DataBuffer, C.DataLength);
}

}  // namespace

BOOLEAN HookListRegister(CDB_HOOK Hook) {
  if (Hook == nullptr) return FALSE;
  auto* record = static_cast<HookRecord*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(HookRecord), kHookRecordTag));
  if (record == nullptr) return FALSE;
  record->Hook = Hook;
  record->Walks = 0;
  record->Removed = FALSE;
  KeInitializeEvent(&record->Drained, NotificationEvent, FALSE);
  KIRQL irql;
  KeAcquireSpinLock(&g_HookLock, &irql);
  const BOOLEAN added = g_HookCount < kCdbHookSlots;
  if (added) g_HookSlots[g_HookCount++] = record;
  KeReleaseSpinLock(&g_HookLock, irql);
  if (!added) ExFreePoolWithTag(record, kHookRecordTag);
  return added;
}

VOID HookListUnregister(CDB_HOOK Hook) {
  HookRecord* record = nullptr;
  BOOLEAN inUse = FALSE;
  KIRQL irql;
  KeAcquireSpinLock(&g_HookLock, &irql);
  for (ULONG i = 0; i < g_HookCount; i++) {
    if (g_HookSlots[i]->Hook != Hook) continue;
    record = g_HookSlots[i];
    for (ULONG j = i + 1; j < g_HookCount; j++) g_HookSlots[j - 1] = g_HookSlots[j];
    g_HookSlots[--g_HookCount] = nullptr;
    record->Removed = TRUE;
    inUse = record->Walks != 0;
    break;
  }
  KeReleaseSpinLock(&g_HookLock, irql);
  if (record == nullptr) return;
  if (inUse) KeWaitForSingleObject(&record->Drained, Executive, KernelMode, FALSE, nullptr);
  ExFreePoolWithTag(record, kHookRecordTag);
}

VOID HookListClear() {
  KIRQL irql;
  KeAcquireSpinLock(&g_HookLock, &irql);
  HookSnapshot gone;
  gone.Count = g_HookCount;
  for (ULONG i = 0; i < g_HookCount; i++) {
    gone.Records[i] = g_HookSlots[i];
    g_HookSlots[i] = nullptr;
  }
  g_HookCount = 0;
  KeReleaseSpinLock(&g_HookLock, irql);
  for (ULONG i = 0; i < gone.Count; i++) ExFreePoolWithTag(gone.Records[i], kHookRecordTag);
}

BOOLEAN HookListSetRemovalCallback(CDB_REMOVAL_CALLBACK Callback) {
  KIRQL irql;
  KeAcquireSpinLock(&g_HookLock, &irql);
  g_RemovalCallback = Callback;
  KeReleaseSpinLock(&g_HookLock, irql);
  return TRUE;
}

CDB_REMOVAL_CALLBACK HookListRemovalCallback() {
  KIRQL irql;
  KeAcquireSpinLock(&g_HookLock, &irql);
  CDB_REMOVAL_CALLBACK callback = g_RemovalCallback;
  KeReleaseSpinLock(&g_HookLock, irql);
  return callback;
}

BOOLEAN CallHooksBefore(const HookCall& C) {
  HookSnapshot s;
  TakeSnapshot(&s);
  ULONG claimer = s.Count;
  for (ULONG i = 0; i < s.Count && claimer == s.Count; i++)
    if (Call(s.Records[i], kCdbHookBefore, C, C.Context)) claimer = i;
  // The hooks that saw the command go by learn that it ended here, with no data transferred.
  const BOOLEAN claimed = claimer < s.Count;
  HookCall unwound = C;
  unwound.DataLength = 0;
  for (ULONG i = claimed ? claimer : 0; i-- > 0;) Call(s.Records[i], kCdbHookAfter, unwound, C.Context);
  DropSnapshot(&s);
  return claimed;
}

VOID CallHooksAfter(const HookCall& C) {
  HookSnapshot s;
  TakeSnapshot(&s);
  for (ULONG i = s.Count; i-- > 0;) Call(s.Records[i], kCdbHookAfter, C, C.Context);
  DropSnapshot(&s);
}
