// Bounded waits for the engine's answers; see answer_wait.h.
#include "answer_wait.h"

#include <stddef.h>

#include "edmcore_data.h"

namespace {

// Once the driver stops, an answer still gets this long: the requests of the teardown answer
// at once, and a drive that does not answer no longer holds the shutdown up for the full limit.
constexpr LONGLONG kStoppingGraceMs = 2000;

LARGE_INTEGER Relative(LONGLONG Milliseconds) {
  LARGE_INTEGER t;
  t.QuadPart = -Milliseconds * 10000;
  return t;
}

// Records whose waiter gave up, kept reachable until their answer frees them. They are not the
// driver's tracked memory: a stop must not free a record the engine may still write into.
constexpr ULONG kAnswerWaitTag = 0x77416445;  // "EdAw"
KSPIN_LOCK g_AbandonedLock;
EdmAnswerWait* g_Abandoned;  // g_AbandonedLock

VOID Unlink(EdmAnswerWait* W) {
  KIRQL irql;
  KeAcquireSpinLock(&g_AbandonedLock, &irql);
  for (EdmAnswerWait** p = &g_Abandoned; *p; p = &(*p)->NextAbandoned) {
    if (*p != W) continue;
    *p = W->NextAbandoned;
    break;
  }
  KeReleaseSpinLock(&g_AbandonedLock, irql);
}

VOID Abandon(EdmAnswerWait* W) {
  KIRQL irql;
  KeAcquireSpinLock(&g_AbandonedLock, &irql);
  W->Abandoned = TRUE;
  W->NextAbandoned = g_Abandoned;
  g_Abandoned = W;
  KeReleaseSpinLock(&g_AbandonedLock, irql);
}

VOID Release(EdmAnswerWait* W) {
  if (InterlockedDecrement(&W->References) != 0) return;
  if (W->Abandoned) Unlink(W);
  ExFreePoolWithTag(W, kAnswerWaitTag);
}

}  // namespace

EdmAnswerWait* EdmAnswerWaitCreate(PVOID Data, USHORT Count) {
  auto* w = static_cast<EdmAnswerWait*>(
      ExAllocatePoolWithTag(NonPagedPool, offsetof(EdmAnswerWait, Data) + Count + 1, kAnswerWaitTag));
  if (!w) return nullptr;
  RtlZeroMemory(w, offsetof(EdmAnswerWait, Data) + Count + 1);
  KeInitializeEvent(&w->Answered, NotificationEvent, FALSE);
  w->References = 2;
  w->DataBytes = Count;
  if (Data && Count) {
    RtlCopyMemory(w->Data, Data, Count);
    w->Request.Data = w->Data;
  }
  w->Request.Count = Count;
  w->Request.Completion = (PVOID)EdmAnswerCompletion;
  return w;
}

VOID EdmAnswerArrived(EdmAnswerWait* W, QRESULT Status) {
  W->Status = Status;
  KeSetEvent(&W->Answered, 0, FALSE);
  Release(W);
}

VOID EdmAnswerCompletion(IOREQ* Request) {
  auto* w = reinterpret_cast<EdmAnswerWait*>(Request);
  EdmAnswerArrived(w, QResult(Request->Status, Request->ClassByte & 3, Request->Detail));
}

QRESULT EdmAnswerAwait(EdmAnswerWait* W, PVOID Data) {
  PVOID objects[] = {&W->Answered, &g_EdmStopping};
  LARGE_INTEGER limit = Relative(kEngineAnswerLimitMs);
  NTSTATUS s = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &limit, nullptr);
  if (s == STATUS_WAIT_0 + 1) {
    LARGE_INTEGER grace = Relative(kStoppingGraceMs);
    KeWaitForSingleObject(&W->Answered, Executive, KernelMode, FALSE, &grace);
  }
  QRESULT status = Q_TIMEOUT;
  if (KeReadStateEvent(&W->Answered)) {
    status = W->Status;
    if (Data && W->DataBytes) RtlCopyMemory(Data, W->Data, W->DataBytes);
  } else {
    Abandon(W);
  }
  Release(W);
  return status;
}
