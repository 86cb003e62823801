// The PnP notifications the manager registers: arrivals of CD-ROM interfaces, and the changes of
// each arrived drive's device, which the kernel delivers on its notification thread.
#include "cdrom_arrival.h"
#include "edmcore_data.h"

namespace {

NTSTATUS InterfaceChanged(PVOID Notification, PVOID) {
  auto* n = (PDEVICE_INTERFACE_CHANGE_NOTIFICATION)Notification;
  // Removals are learnt from the watched device's notifications and the hook service.
  if (!IsEqualGUID(n->Event, GUID_DEVICE_INTERFACE_ARRIVAL)) return STATUS_SUCCESS;
  EdmCdromArrival(n->SymbolicLinkName);
  return STATUS_SUCCESS;
}

NTSTATUS TargetChanged(PVOID Notification, PVOID Context) {
  auto* n = (PTARGET_DEVICE_REMOVAL_NOTIFICATION)Notification;
  auto* c = (EdmArrivalContext*)Context;
  if (IsEqualGUID(n->Event, GUID_TARGET_DEVICE_QUERY_REMOVE)) return EdmTargetDeviceChange(c, EdmQueryRemove);
  if (IsEqualGUID(n->Event, GUID_TARGET_DEVICE_REMOVE_COMPLETE)) return EdmTargetDeviceChange(c, EdmRemoveComplete);
  if (IsEqualGUID(n->Event, GUID_TARGET_DEVICE_REMOVE_CANCELLED)) return EdmTargetDeviceChange(c, EdmRemoveCancelled);
  return STATUS_SUCCESS;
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
  ExReleaseFastMutex(&g_EdmWatchLock);
  if (entry) IoUnregisterPlugPlayNotification(entry);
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
