// Plug and Play notifications: device interfaces that drivers register and enable, and the
// notifications that registered drivers receive when an interface arrives or leaves, or when a
// device they hold open is about to go or has gone.
#pragma once
#include "io.h"
#include <shared/layout.h>
#include "rtl.h"

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};
typedef const GUID* LPCGUID;
static_assert(sizeof(GUID) == 16);

inline bool IsEqualGUID(const GUID& A, const GUID& B) { return RtlEqualMemory(&A, &B, sizeof(GUID)); }

// Events of interface-change notifications.
inline constexpr GUID GUID_DEVICE_INTERFACE_ARRIVAL = {0xCB3A4004, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_DEVICE_INTERFACE_REMOVAL = {0xCB3A4005, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
// Events of target-device-change notifications.
inline constexpr GUID GUID_TARGET_DEVICE_QUERY_REMOVE = {0xCB3A4006, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_TARGET_DEVICE_REMOVE_CANCELLED = {0xCB3A4007, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
inline constexpr GUID GUID_TARGET_DEVICE_REMOVE_COMPLETE = {0xCB3A4008, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};

// The CD-ROM device interface class.
inline constexpr GUID GUID_DEVINTERFACE_CDROM = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

enum IO_NOTIFICATION_EVENT_CATEGORY {
  EventCategoryReserved,
  EventCategoryHardwareProfileChange,
  EventCategoryDeviceInterfaceChange,
  EventCategoryTargetDeviceChange
};

// An interface-change registration also hears, before it returns, of the interfaces already
// enabled.
constexpr ULONG PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES = 0x00000001;

struct PLUGPLAY_NOTIFICATION_HEADER {
  USHORT Version;
  USHORT Size;
  GUID Event;
};

struct DEVICE_INTERFACE_CHANGE_NOTIFICATION {
  USHORT Version;
  USHORT Size;
  GUID Event;
  GUID InterfaceClassGuid;
  PUNICODE_STRING SymbolicLinkName;
};
typedef DEVICE_INTERFACE_CHANGE_NOTIFICATION* PDEVICE_INTERFACE_CHANGE_NOTIFICATION;
LAYOUT_32(sizeof(DEVICE_INTERFACE_CHANGE_NOTIFICATION) == 40);

struct TARGET_DEVICE_REMOVAL_NOTIFICATION {
  USHORT Version;
  USHORT Size;
  GUID Event;
  PFILE_OBJECT FileObject;
};
typedef TARGET_DEVICE_REMOVAL_NOTIFICATION* PTARGET_DEVICE_REMOVAL_NOTIFICATION;
LAYOUT_32(sizeof(TARGET_DEVICE_REMOVAL_NOTIFICATION) == 24);

constexpr USHORT kPnpNotificationVersion = 1;

typedef NTSTATUS (*PDRIVER_NOTIFICATION_CALLBACK_ROUTINE)(PVOID NotificationStructure, PVOID Context);

// EventCategoryDeviceInterfaceChange: EventCategoryData points to the interface class GUID;
// the callback hears of arrivals and removals of that class on the notification thread.
// EventCategoryTargetDeviceChange: EventCategoryData is a file object; the callback hears of the
// device stack that serves it (query remove, remove complete, remove cancelled). A failure
// returned from a query-remove notification vetoes the removal.
NTKERNELAPI NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY EventCategory,
                                                    ULONG EventCategoryFlags, PVOID EventCategoryData,
                                                    PDRIVER_OBJECT DriverObject,
                                                    PDRIVER_NOTIFICATION_CALLBACK_ROUTINE CallbackRoutine,
                                                    PVOID Context, PVOID* NotificationEntry);
// After it returns the callback is not called again; a call already running (the caller's own,
// when it unregisters from inside its callback) finishes.
NTKERNELAPI NTSTATUS IoUnregisterPlugPlayNotification(PVOID NotificationEntry);

// Registers an interface of the class for the device at the bottom of a stack and gives its
// symbolic link name (the caller frees it with RtlFreeUnicodeString). Registering again gives the
// same name.
NTKERNELAPI NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                               PUNICODE_STRING ReferenceString,
                                               PUNICODE_STRING SymbolicLinkName);
// Enabling makes the link open the device's stack and announces the arrival; disabling takes the
// link away and announces the removal. STATUS_OBJECT_NAME_NOT_FOUND for an unknown link.
NTKERNELAPI NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

// The PnP manager's side, for the stand-in's device stacks: tells the target-device registrants
// of the stack Device belongs to of Event and waits until each has heard. For a query remove the
// first failure is returned and those that already allowed hear the cancellation.
NTKERNELAPI NTSTATUS NtReportTargetDeviceChange(PDEVICE_OBJECT Device, const GUID* Event);
// Notifications queued or being delivered (for tests that wait for the notification thread).
NTKERNELAPI LONG NtPnpNotificationsPending();
