// The PnP notifications the manager registers: arrivals of CD-ROM interfaces, and the changes of
// each arrived drive's device, which the kernel delivers on its notification thread.
#include "cdrom_arrival.h"
#include "edmcore_data.h"

namespace {

constexpr LONGLONG kCallbackWaitMs = 10;

// A notification may still be on its way while the manager stops: once stopping, none starts,
// and the stop waits for those under way before it frees what they use.
BOOLEAN EnterCallback() {
  ExAcquireFastMutex(&g_EdmWatchLock);
  BOOLEAN enter = !g_EdmWatchStopping;
  if (enter) InterlockedIncrement(&g_EdmNotificationsRunning);
  ExReleaseFastMutex(&g_EdmWatchLock);
  return enter;
}

VOID LeaveCallback() { InterlockedDecrement(&g_EdmNotificationsRunning); }

NTSTATUS InterfaceChanged(PVOID Notification, PVOID) {
  auto* n = (PDEVICE_INTERFACE_CHANGE_NOTIFICATION)Notification;
  // Removals are learnt from the watched device's notifications and the hook service.
  if (!IsEqualGUID(n->Event, GUID_DEVICE_INTERFACE_ARRIVAL) || !EnterCallback()) return STATUS_SUCCESS;
  EdmCdromArrival(n->SymbolicLinkName);
  LeaveCallback();
  return STATUS_SUCCESS;
}

NTSTATUS TargetChanged(PVOID Notification, PVOID Context) {
  auto* n = (PTARGET_DEVICE_REMOVAL_NOTIFICATION)Notification;
  auto* c = (EdmArrivalContext*)Context;
  if (!EnterCallback()) return STATUS_SUCCESS;
  NTSTATUS s = STATUS_SUCCESS;
  if (IsEqualGUID(n->Event, GUID_TARGET_DEVICE_QUERY_REMOVE)) s = EdmTargetDeviceChange(c, EdmQueryRemove);
  if (IsEqualGUID(n->Event, GUID_TARGET_DEVICE_REMOVE_COMPLETE)) s = EdmTargetDeviceChange(c, EdmRemoveComplete);
  if (IsEqualGUID(n->Event, GUID_TARGET_DEVICE_REMOVE_CANCELLED)) s = EdmTargetDeviceChange(c, EdmRemoveCancelled);
  LeaveCallback();
  return s;
}

PDRIVER_OBJECT OurDriver() { return g_EdmControlDevice ? g_EdmControlDevice->DriverObject : nullptr; }

}  // namespace

NTSTATUS EdmRegisterCdromArrivals() {
  PVOID entry = nullptr;
  NTSTATUS s = IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange,
                                              PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
                                              (PVOID)&GUID_DEVINTERFACE_CDROM, OurDriver(), InterfaceChanged,
                                              nullptr, &entry);
  if (!NT_SUCCESS(s)) return s;
  ExAcquireFastMutex(&g_EdmWatchLock);
  g_EdmArrivalRegistration = entry;
  ExReleaseFastMutex(&g_EdmWatchLock);
  return s;
}

VOID EdmUnregisterCdromArrivals() {
  ExAcquireFastMutex(&g_EdmWatchLock);
  PVOID entry = g_EdmArrivalRegistration;
  g_EdmArrivalRegistration = nullptr;
  g_EdmWatchStopping = TRUE;
  ExReleaseFastMutex(&g_EdmWatchLock);
  if (entry) IoUnregisterPlugPlayNotification(entry);
  while (InterlockedCompareExchange(&g_EdmNotificationsRunning, 0, 0) > 0) EdmPause(kCallbackWaitMs);
  // The drives still watched: once their arrival work is done, their devices go.
  for (;;) {
    ExAcquireFastMutex(&g_EdmWatchLock);
    EdmArrivalContext* c = g_EdmWatches ? g_EdmWatches->Context : nullptr;
    ExReleaseFastMutex(&g_EdmWatchLock);
    if (!c) return;
    KeWaitForSingleObject(&c->Ready, Executive, KernelMode, FALSE, nullptr);
    EdmFreeArrivalContext(c);
  }
}

NTSTATUS EdmRegisterTargetChange(EdmArrivalContext* Context) {
  auto* w = (EdmWatch*)EdmAllocate(sizeof(EdmWatch));
  if (!w) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS s = IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, Context->File, OurDriver(),
                                              TargetChanged, Context, &Context->Registration);
  if (!NT_SUCCESS(s)) {
    Context->Registration = nullptr;
    EdmFree(w);
    return s;
  }
  w->Context = Context;
  ExAcquireFastMutex(&g_EdmWatchLock);
  w->Next = g_EdmWatches;
  g_EdmWatches = w;
  ExReleaseFastMutex(&g_EdmWatchLock);
  return STATUS_SUCCESS;
}

VOID EdmUnregisterTargetChange(EdmArrivalContext* Context) {
  if (!Context->Registration) return;
  EdmWatch* found = nullptr;
  ExAcquireFastMutex(&g_EdmWatchLock);
  for (EdmWatch** w = &g_EdmWatches; *w; w = &(*w)->Next) {
    if ((*w)->Context != Context) continue;
    found = *w;
    *w = found->Next;
    break;
  }
  ExReleaseFastMutex(&g_EdmWatchLock);
  EdmFree(found);
  IoUnregisterPlugPlayNotification(Context->Registration);
  Context->Registration = nullptr;
}
