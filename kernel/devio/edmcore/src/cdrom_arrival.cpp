// A CD-ROM drive that arrives: once its drive letter shows, the incremental scan adds its device
// and the client hears of it. Notifications about the drive's device wait until that work is done.
#include <nt/workqueue.h>

#include "cdrom_arrival.h"
#include "edmcore_data.h"

namespace {

constexpr ULONG kLetterTries = 10;
constexpr LONGLONG kLetterPauseMs = 1000;
constexpr LONGLONG kMediaSettleMs = 3000;
constexpr LONGLONG kOpenWaitMs = 1000;
constexpr ULONG kOpenWaitTries = 5;
constexpr ACCESS_MASK kInterfaceAccess = 0x80;  // FILE_READ_ATTRIBUTES

struct ArrivalWork {
  WORK_QUEUE_ITEM Item;
  ULONG TriesLeft;
  EdmArrivalContext* Context;
};

// The letter whose DOS name leads to the same device, or 0.
WCHAR LetterOf(PDEVICE_OBJECT Device) {
  for (WCHAR letter = u'D'; letter <= u'Z'; letter++) {
    WCHAR name[] = u"\\??\\X:";
    name[4] = letter;
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, name);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT top = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&us, kInterfaceAccess, &file, &top))) continue;
    BOOLEAN same = top == Device;
    ObDereferenceObject(file);
    if (same) return letter;
  }
  return 0;
}

VOID RunArrival(PVOID Parameter) {
  auto* w = (ArrivalWork*)Parameter;
  EdmArrivalContext* c = w->Context;
  WCHAR letter = 0;
  while (w->TriesLeft && !(letter = LetterOf(c->Device))) {
    // The class driver gives the drive its letter a little after the interface arrives.
    if (--w->TriesLeft && !EdmPauseUnlessStopping(kLetterPauseMs)) break;
  }
  if (letter) {
    EdmScanLock();
    BOOLEAN removed = FALSE;
    // A machine going down adds no device after its teardown.
    edmDevice* d = EdmStopping() ? nullptr : EdmIncrementalScan(&removed);
    EdmScanUnlock();
    if (d && !removed) {
      EdmLog("DDM : adding new edmDevice 0x%p\n", (void*)d);
      EdmNotifyClient(EDM_PNP_ADDED, d);
      c->Found = d;
      d = nullptr;
      // A medium in the drive gets time to settle before anyone mounts it.
      if (c->Found->MediaAtBoot) EdmPauseUnlessStopping(kMediaSettleMs);
    }
    EdmReleaseDevice(d);
  }
  KeSetEvent(&c->Ready, 0, FALSE);
  EdmFree(w);
  EdmWorkDone();
}

}  // namespace

VOID EdmFreeArrivalContext(EdmArrivalContext* c) {
  EdmUnregisterTargetChange(c);
  EdmReleaseDevice(c->Found);
  if (c->File) ObDereferenceObject(c->File);
  EdmFree(c);
}

NTSTATUS EdmCdromArrival(PCUNICODE_STRING SymbolicLinkName) {
  EdmBindHookService();
  auto* c = (EdmArrivalContext*)EdmAllocate(sizeof(EdmArrivalContext));
  auto* w = (ArrivalWork*)EdmAllocate(sizeof(ArrivalWork));
  if (!c || !w) {
    EdmFree(c);
    EdmFree(w);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  KeInitializeEvent(&c->Ready, NotificationEvent, FALSE);
  NTSTATUS s = IoGetDeviceObjectPointer((PUNICODE_STRING)SymbolicLinkName, kInterfaceAccess, &c->File, &c->Device);
  if (!NT_SUCCESS(s)) {
    EdmFree(c);
    EdmFree(w);
    return s;
  }
  BOOLEAN watched = NT_SUCCESS(EdmRegisterTargetChange(c));
  w->TriesLeft = kLetterTries;
  w->Context = c;
  EdmQueueWork(&w->Item, RunArrival, w);
  // Without a registration no notification will come to free the context: it goes once the
  // arrival work is done with it.
  if (!watched) {
    KeWaitForSingleObject(&c->Ready, Executive, KernelMode, FALSE, nullptr);
    EdmFreeArrivalContext(c);
  }
  return STATUS_SUCCESS;
}

NTSTATUS EdmTargetDeviceChange(EdmArrivalContext* c, EDM_TARGET_CHANGE Change) {
  KeWaitForSingleObject(&c->Ready, Executive, KernelMode, FALSE, nullptr);
  switch (Change) {
    case EdmQueryRemove: {
      edmDevice* d = c->Found;
      if (!d) return STATUS_SUCCESS;
      InterlockedExchange(&c->QueryRemoved, 1);
      EdmLog("DDM : query remove edmDevice 0x%p\n", (void*)d);
      EdmNotifyClient(EDM_PNP_QUERY_REMOVE, d);
      // The client gets a few seconds to close an open device before it goes anyway.
      for (ULONG i = 0; i < kOpenWaitTries && d->Open; i++)
        if (!EdmPauseUnlessStopping(kOpenWaitMs)) break;
      return STATUS_SUCCESS;
    }
    case EdmRemoveComplete:
      if (c->Found && !c->QueryRemoved) {
        EdmLog("DDM : surprise remove edmDevice 0x%p\n", (void*)c->Found);
        EdmNotifyClient(EDM_PNP_REMOVED, c->Found);
        EdmPauseUnlessStopping(kMediaSettleMs);
      }
      EdmFreeArrivalContext(c);
      return STATUS_SUCCESS;
    case EdmRemoveCancelled:
      EdmFreeArrivalContext(c);
      return STATUS_SUCCESS;
  }
  return STATUS_SUCCESS;
}
