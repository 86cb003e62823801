// The media monitor: what the core learns of a drive's medium from the commands others send
// to it, through the CDB hook service, and its answers to those commands while the system owns
// the drive.
#pragma once
#include <cdbhook/hook_table.h>

#include "control/drive.h"

// State flags of a monitor: one word, written by the hook without the system lock and read
// and cleared by the monitor thread, so every change is atomic.
enum : LONG {
  MONITOR_PRESENT = 0x1,
  MONITOR_READY = 0x2,
  MONITOR_REMOVED = 0x4,
  MONITOR_CHECK = 0x8,
  MONITOR_IO_BLOCKED = 0x10,
  MONITOR_NOTICED_NOT_READY = 0x40,
  MONITOR_NOTICED_CLEARED = 0x80,
  MONITOR_PROBING = 0x100,
  MONITOR_EVENT_SEEN = 0x200,
  MONITOR_EJECT_REQUESTED = 0x400,
  MONITOR_MAY_HAVE_CHANGED = 0x800,  // a unit attention said so while a medium was seen
  MONITOR_SWAPPED = 0x1000,          // a later answer showed a medium: another one is in
  MONITOR_LOST_BELOW = 0x2000,       // a good answer while the core holds no medium
  MONITOR_EVENT_TO_COME = 0x4000,    // the swap was told by a unit attention; its media event follows
  MONITOR_READY_AT_START = 0x8000,
  MONITOR_EVENTS_WATCHED = 0x10000,  // a media event answer was seen: the next ones are news
};

MediaMonitor* CreateMediaMonitor(Drive* D, BOOLEAN* AutorunOn);
VOID ReleaseMediaMonitor(MediaMonitor* M);
VOID MediaMonitorSetIntercept(MediaMonitor* M, ULONG Value);
VOID MediaMonitorRemount(MediaMonitor* M, BOOLEAN Force);
// The label of the volume another file system has mounted on the letter's device; false when
// none is mounted there or it has no label.
BOOLEAN MediaMonitorGetLabel(MediaMonitor* M, WCHAR* Label, ULONG LabelSize);
VOID MediaMonitorSystemIo(MediaMonitor* M, BOOLEAN Blocked);
BOOLEAN MediaMonitorIsAsleep(MediaMonitor* M);
LONG MediaMonitorFlags(MediaMonitor* M);
// Monitors not freed yet.
ULONG MediaMonitorCount();
// For tests: called outside the list lock whenever a monitor's reference count has changed,
// with the count it changed to. Once a caller's change reports 0 it touches the monitor no more.
// Null in the system.
extern VOID (*MediaMonitorReferenceSeam)(LONG References);

// The hook registered once with the hook service.
BOOLEAN OnHookedCdbComplete(PVOID Context, ULONG Phase, PDEVICE_OBJECT Device, ULONG Port, ULONG Path,
                            ULONG Target, ULONG Lun, PUCHAR Cdb, ULONG CdbLength, PUCHAR ScsiStatus,
                            PVOID Sense, ULONG SenseLength, PVOID Data, ULONG DataLength);

// --- cdb_hook_client.cpp: the hook service's table, or one whose every call fails ---
const CdbHookTable* HookService();
// At teardown: the hook comes off, the service is given back, and the monitors end.
VOID StopMediaMonitors();
VOID ForgetHookService();
