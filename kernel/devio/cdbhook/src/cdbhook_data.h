// What the hook service's parts share: its devices, the hook list, the filter list and the
// records they hold, with the lock that guards each.
#pragma once
#include <ntddk.h>
#include <shared/layout.h>
#include <nt/scsi.h>

#include "cdbhook/hook_table.h"

constexpr ULONG kHookRecordTag = TAG4('C', 'd', 'H', 'k');
constexpr ULONG kFilterNodeTag = TAG4('C', 'd', 'B', 'h');

// An address part not learnt from the drive (its stack did not answer the address query).
constexpr ULONG kUnknownAddress = ~ULONG{0};

// Life of a filter device's stack.
enum CdbHookPnpState : ULONG {
  kPnpNew = 0,
  kPnpStarted = 1,
  kPnpQueryRemove = 2,
  kPnpSurpriseRemoved = 3,
};

constexpr CSHORT kFilterNodeType = 13;

// The extension of a filter device (hooks receive it as their context before a command).
struct CdbHookFilter {
  CSHORT NodeType;  // kFilterNodeType
  CSHORT NodeSize;  // sizeof(CdbHookFilter)
  PDEVICE_OBJECT Self;
  PDEVICE_OBJECT LowerDevice;
  ULONG Port;  // kUnknownAddress when the stack had no address to give
  ULONG Path;
  ULONG Target;
  ULONG Lun;
  ULONG LastSystemPowerState;  // as the last system set-power request said; 0 before any
  ULONG PnpState;              // a CdbHookPnpState
};
LAYOUT_32(sizeof(CdbHookFilter) == 36);
LAYOUT_32(offsetof(CdbHookFilter, Port) == 12);
LAYOUT_32(offsetof(CdbHookFilter, LastSystemPowerState) == 28);

// The filter's extension, or null for the service's other devices.
CdbHookFilter* AsHookFilter(PDEVICE_OBJECT Device);
// The address key of a filter; kUnknownAddress when its address is not known.
ULONG FilterAddressKey(const CdbHookFilter* F);

// ---- globals (cdbhook_data.cpp) ----
extern PDEVICE_OBJECT g_ControlDevice;   // set at start, cleared at unload
extern PDEVICE_OBJECT g_ShutdownDevice;  // set at start, cleared at unload
extern LONG g_ServiceClaimed;            // interlocked: the first claim wins
extern LONG g_ServiceFlag;               // interlocked; nothing reads it
// The hooks, packed in registration order (hook_list.cpp).
struct HookRecord;
extern KSPIN_LOCK g_HookLock;  // guards the slots, their records' walk counts, the callback
extern HookRecord* g_HookSlots[kCdbHookSlots];
extern ULONG g_HookCount;
extern CDB_REMOVAL_CALLBACK g_RemovalCallback;
// The filter devices, oldest first (filter_list.cpp).
extern KSPIN_LOCK g_FilterLock;  // guards g_FilterList
extern LIST_ENTRY g_FilterList;
// Clears every global the driver's start sets, so that a restart begins afresh.
VOID ResetHookServiceData();

// ---- the hook list (hook_list.cpp) ----
BOOLEAN HookListRegister(CDB_HOOK Hook);
VOID HookListUnregister(CDB_HOOK Hook);
// Forgets every registration (unload; no command is in flight then).
VOID HookListClear();
BOOLEAN HookListSetRemovalCallback(CDB_REMOVAL_CALLBACK Callback);
CDB_REMOVAL_CALLBACK HookListRemovalCallback();

// The arguments a hook walk passes to every hook.
struct HookCall {
  PVOID Context;
  PDEVICE_OBJECT FilterDevice;
  ULONG Port, Path, Target, Lun;
  PUCHAR Cdb;
  ULONG CdbLength;
  PUCHAR ScsiStatus;
  PVOID SenseBuffer;
  ULONG SenseLength;
  PVOID DataBuffer;
  ULONG DataLength;
};

// A call about the filter's drive, with no command yet.
HookCall CallAbout(PVOID Context, PDEVICE_OBJECT Device, const CdbHookFilter* F);

// Calls the hooks in slot order before a command until one claims it; the hooks before the
// claimer then get the after phase, the nearest first. True when the command was claimed.
BOOLEAN CallHooksBefore(const HookCall& Call);
// Calls every hook after a command, the last slot first.
VOID CallHooksAfter(const HookCall& Call);

// ---- the filter list (filter_list.cpp) ----
NTSTATUS FilterListAdd(PDEVICE_OBJECT Filter, ULONG AddressKey);
VOID FilterListRemove(PDEVICE_OBJECT Filter);
BOOLEAN FilterListIsAsleep(ULONG AddressKey);
// Takes the most recently added filter off the list, or null (unload).
PDEVICE_OBJECT FilterListTakeLast();

// ---- the table's operations on drive letters (drive_letter.cpp) ----
BOOLEAN HookGetScsiAddress(UCHAR DriveLetter, PULONG Port, PULONG Path, PULONG Target, PULONG Lun);
BOOLEAN HookFindDevice(UCHAR DriveLetter, PDEVICE_OBJECT* Device);

// ---- the filter devices ----
// Sends a control request to Device and waits for it.
NTSTATUS SendControl(PDEVICE_OBJECT Device, ULONG Code, PVOID In, ULONG InLength, PVOID Out, ULONG OutLength);
NTSTATUS HookAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDevice);
NTSTATUS HookFilterPnp(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS HookFilterDispatch(PDEVICE_OBJECT Device, PIRP Irp);
// Fills the control device's table.
VOID FillHookTable(CdbHookTable* Table);
