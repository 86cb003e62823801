// Start of the monitor: one filter device above each known control device, with its main
// window; and the release of the monitors at shutdown.
#include <trace_bridge.h>

#include "monitor_data.h"

namespace pmon {

namespace {

// Puts a filter device above each listed driver's device that can be reached, ties it to a heap
// record, and takes both apart again. PmonDriverEntry sets the globals, has PmonStart try
// PmonAttach for each table row, and fills the dispatch table only if a monitor remains. Teardown
// takes two steps in a fixed order: PmonRelease unlinks the record and drops its windows and
// device, then ReleaseMonitorReference gives up the list's reference. g_MonitorListLock covers
// both the list and the extension's pointer to the record.
constexpr DEVICE_TYPE kMonitorDeviceType = 0x22;
constexpr ULONG kRemovableMedia = 1;

// The drivers that answer the control requests, with the ids the device manager gives them.
// Only the engine is part of this system; the others are attached to when they are there.
struct MonitoredDriver {
  USHORT Id;
  const CHAR* Device;
  const CHAR* Window;
};
const MonitoredDriver kDrivers[] = {
    {0x2201, "\\Device\\fdctapen", "Fdctapen"},
    {0x2202, "\\Device\\cdbport", "Cdbport"},
    {0x2203, "\\Device\\cdbportn", "Cdbportn"},
    {0x2206, "\\Device\\lpttapen", "Lpttapen"},
};

const MonitoredDriver* DriverById(USHORT Id) {
  for (const MonitoredDriver& d : kDrivers)
    if (d.Id == Id) return &d;
  return nullptr;
}

}  // namespace

PmonMonitor* MonitorOf(PDEVICE_OBJECT Device) {
  if (!Device || !Device->DeviceExtension) return nullptr;
  PmonMonitor* m = static_cast<MonitorExtension*>(Device->DeviceExtension)->Monitor;
  return m && m->Tag == MONITOR_TAG ? m : nullptr;
}

// The lookup and the increment share one hold of the mutex under which PmonRelease clears the
// extension's pointer. A record found here therefore still has the list's reference and cannot be
// freed before the count goes up.
PmonMonitor* HoldMonitorOf(PDEVICE_OBJECT Device) {
  ExAcquireFastMutex(&g_MonitorListLock);
  PmonMonitor* m = MonitorOf(Device);
  if (m) InterlockedIncrement(&m->References);
  ExReleaseFastMutex(&g_MonitorListLock);
  return m;
}

VOID ReleaseMonitorReference(PmonMonitor* Monitor) {
  if (InterlockedDecrement(&Monitor->References) == 0) delete Monitor;
}

// Returns nothing; the outcome is in Tag, which stays MONITOR_TAG on success and becomes
// MONITOR_FAILED_TAG otherwise. Device and Lower are null for a step that failed, so PmonRelease
// undoes just the steps that succeeded.
VOID PmonAttach(PmonMonitor* Monitor, USHORT DriverId) {
  const MonitoredDriver* d = DriverById(DriverId);
  ExAcquireFastMutex(&g_MonitorListLock);
  Monitor->Next = g_Monitors;
  g_Monitors = Monitor;
  ExReleaseFastMutex(&g_MonitorListLock);
  Monitor->Tag = MONITOR_TAG;
  Monitor->Lower = nullptr;
  Monitor->Device = nullptr;
  Monitor->MainWindow = Monitor->PendingWindow = Monitor->PendingCount = Monitor->Repeats = 0;
  Monitor->LastTime = 0;
  Monitor->References = 1;
  ExInitializeFastMutex(&Monitor->Lock);
  RtlZeroMemory(Monitor->Name, sizeof(Monitor->Name));
  RtlZeroMemory(&Monitor->InstallBlock, sizeof(Monitor->InstallBlock));
  RtlZeroMemory(Monitor->LastCompletion, sizeof(Monitor->LastCompletion));
  const CHAR* window = d ? d->Window : "";
  // Copies at most 24 characters; the zeroing above supplies the terminator.
  for (ULONG i = 0; window[i] && i + 1 < MONITOR_NAME_SIZE; ++i) Monitor->Name[i] = window[i];
  Monitor->MainWindow = TraceCreateWindow(Monitor->Name);

  NTSTATUS s = IoCreateDevice(g_DriverObject, sizeof(MonitorExtension), nullptr, kMonitorDeviceType,
                              kRemovableMedia, FALSE, &Monitor->Device);
  if (!NT_SUCCESS(s)) {
    Monitor->Device = nullptr;
    Monitor->Tag = MONITOR_FAILED_TAG;
    TracePrintF(Monitor->MainWindow, "IoCreateDevice() failed with %lX", ULONG(s));
    return;
  }
  *static_cast<MonitorExtension*>(Monitor->Device->DeviceExtension) = {};
  // Device names are stored narrow, while IoAttachDevice takes a counted wide string. At most 31
  // characters are copied, so the zeroed last unit ends the string for RtlInitUnicodeString.
  WCHAR wide[32] = {};
  const CHAR* narrow = d ? d->Device : "";
  for (ULONG i = 0; narrow[i] && i + 1 < sizeof(wide) / sizeof(wide[0]); ++i) wide[i] = WCHAR(narrow[i]);
  UNICODE_STRING target;
  RtlInitUnicodeString(&target, wide);
  s = IoAttachDevice(Monitor->Device, &target, &Monitor->Lower);
  if (!NT_SUCCESS(s)) {
    Monitor->Lower = nullptr;
    Monitor->Tag = MONITOR_FAILED_TAG;
    TracePrintF(Monitor->MainWindow, "\nIoAttachDevice() failed with %lX", ULONG(s));
    return;
  }
  // The I/O manager prepares read and write buffers by the flags of the topmost device, so the
  // filter must ask for the same method as the device below.
  Monitor->Device->Flags |= Monitor->Lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO);
  Monitor->Device->Flags &= ~DO_DEVICE_INITIALIZING;
  auto* extension = static_cast<MonitorExtension*>(Monitor->Device->DeviceExtension);
  extension->Lower = Monitor->Lower;
  // The pointer is set after Lower, so a control request that finds the monitor also finds a
  // device to pass the request to.
  ExAcquireFastMutex(&g_MonitorListLock);
  extension->Monitor = Monitor;
  ExReleaseFastMutex(&g_MonitorListLock);
}

// The requests already inside keep the record by their references; the device itself stays
// for whoever still holds it, passing what reaches it on.
VOID PmonRelease(PmonMonitor* Monitor) {
  ExAcquireFastMutex(&g_MonitorListLock);
  // Walking the links rather than the records lets the head be unlinked like any other entry.
  for (PmonMonitor** p = &g_Monitors; *p; p = &(*p)->Next) {
    if (*p == Monitor) {
      *p = Monitor->Next;
      break;
    }
  }
  if (Monitor->Device) static_cast<MonitorExtension*>(Monitor->Device->DeviceExtension)->Monitor = nullptr;
  ExReleaseFastMutex(&g_MonitorListLock);
  // Waits for a trace line being written under the lock. Requests still in flight then find window
  // 0, for which TraceText drops its output.
  ExAcquireFastMutex(&Monitor->Lock);
  TraceDeleteWindow(Monitor->MainWindow);
  Monitor->MainWindow = 0;
  if (Monitor->PendingWindow) TraceDeleteWindow(Monitor->PendingWindow);
  Monitor->PendingWindow = 0;
  Monitor->Tag = MONITOR_RELEASED_TAG;
  ExReleaseFastMutex(&Monitor->Lock);
  if (Monitor->Lower) IoDetachDevice(Monitor->Lower);
  Monitor->Lower = nullptr;
  if (Monitor->Device) IoDeleteDevice(Monitor->Device);
  Monitor->Device = nullptr;
}

BOOLEAN PmonStart() {
  // A second start keeps the existing monitors and adds none.
  if (g_Monitors) return TRUE;
  for (const MonitoredDriver& d : kDrivers) {
    auto* m = new PmonMonitor;
    if (!m) continue;
    PmonAttach(m, d.Id);
    // A failed attach is already on the list, so it is unlinked before its one reference is
    // dropped.
    if (m->Tag != MONITOR_TAG) {
      PmonRelease(m);
      ReleaseMonitorReference(m);
    }
  }
  return g_Monitors != nullptr;
}

}  // namespace pmon

using namespace pmon;

VOID PmonReleaseAll() {
  // The mutex is let go before PmonRelease, which acquires it itself; a fast mutex cannot be taken
  // twice by one thread. Each pass unlinks the head, so the loop ends with an empty list.
  for (;;) {
    ExAcquireFastMutex(&g_MonitorListLock);
    PmonMonitor* m = g_Monitors;
    ExReleaseFastMutex(&g_MonitorListLock);
    if (!m) break;
    PmonRelease(m);
    ReleaseMonitorReference(m);
  }
}

extern "C" NTSTATUS PmonDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
  g_DriverObject = DriverObject;
  ExInitializeFastMutex(&g_MonitorListLock);
  g_Monitors = nullptr;
  // With nothing to monitor the driver still loads, but its dispatch table stays as it was and no
  // shutdown callback is registered.
  if (!PmonStart()) return STATUS_SUCCESS;
  // The bound is inclusive because the table has IRP_MJ_MAXIMUM_FUNCTION + 1 entries. The two
  // special handlers are set after the loop, which would otherwise overwrite them.
  for (ULONG f = 0; f <= IRP_MJ_MAXIMUM_FUNCTION; ++f) DriverObject->MajorFunction[f] = PmonPassThrough;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = PmonDispatchControl;
  DriverObject->MajorFunction[IRP_MJ_SHUTDOWN] = PmonShutdown;
  RegisterDriverNotifyInfo(&g_Notify);
  return STATUS_SUCCESS;
}
