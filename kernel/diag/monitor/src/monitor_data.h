// The monitor's per-device record and its driver-wide state; monitor_data.cpp holds the
// globals and names the guard of each.
#pragma once
#include <stddef.h>

#include <cdbport/wire/records.h>
#include <pmon/control_monitor.h>
#include <runtime/memory.h>
#include <runtime/notify.h>

namespace pmon {

constexpr ULONG MONITOR_TAG = TAG4('P', 'M', 'O', 'N');
constexpr ULONG MONITOR_FAILED_TAG = TAG4('P', 'm', 'E', 'r');
constexpr ULONG MONITOR_RELEASED_TAG = TAG4('p', 'm', 'o', 'n');
constexpr ULONG MONITOR_NAME_SIZE = 25;  // 24 characters and the end

// One per attached device, from the runtime heap.
struct PmonMonitor : Rtl::HeapObject {
  PmonMonitor* Next;  // the monitor list; g_MonitorListLock
  PDEVICE_OBJECT Lower;
  CHAR Name[MONITOR_NAME_SIZE];
  ULONG Tag;
  // Everything below to Repeats is written under Lock: requests of several threads meet here,
  // and the pending window's rows must match PendingCount.
  FAST_MUTEX Lock;
  ULONG MainWindow;
  ULONG PendingWindow;
  ULONG PendingCount;
  DRIVER_CONFIG InstallBlock;
  ULONG LastTime;
  ULONG Repeats;
  UCHAR LastCompletion[offsetof(IOREQ, Link)];  // what the client and the engine put in it
  PDEVICE_OBJECT Device;
  // The list's own reference, one per request in the dispatch routine and one per request whose
  // completion routine is set: a monitor released at shutdown goes with the last request still
  // using it. Interlocked.
  LONG References;
};

// The device extension: a word that points back to the monitor (g_MonitorListLock), and the
// device below. A caller may have taken the device just before its monitor was released; the
// device lives on for it, and what still reaches it goes on to the device below.
struct MonitorExtension {
  PmonMonitor* Monitor;
  PDEVICE_OBJECT Lower;
};

// The monitor of a device, or null (no word, or one whose record no longer works).
PmonMonitor* MonitorOf(PDEVICE_OBJECT Device);
// The same with a reference the caller releases: a release meanwhile leaves it working.
PmonMonitor* HoldMonitorOf(PDEVICE_OBJECT Device);
VOID ReleaseMonitorReference(PmonMonitor* Monitor);

// Attaching and releasing.
BOOLEAN PmonStart();
VOID PmonAttach(PmonMonitor* Monitor, USHORT DriverId);
VOID PmonRelease(PmonMonitor* Monitor);

// The dispatch routines.
NTSTATUS PmonPassThrough(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS PmonDispatchControl(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS PmonShutdown(PDEVICE_OBJECT Device, PIRP Irp);

extern PDRIVER_OBJECT g_DriverObject;  // set at load
extern PmonMonitor* g_Monitors;        // g_MonitorListLock; newest first
extern FAST_MUTEX g_MonitorListLock;
extern DriverNotifyInfo g_Notify;

}  // namespace pmon
