// The CDB hook service as other drivers see it: the table in the extension of its control
// device, the hook functions it calls before and after every command sent down a CD-ROM stack,
// and the removal callback. Nothing of the service is linked; clients find the table by name.
#pragma once
#include <ntddk.h>
#include <shared/layout.h>

#define CDB_HOOK_DEVICE_NAME u"\\Device\\bqcdbhook1"

constexpr ULONG kCdbHookTableTag = TAG4('C', 'D', 'B', 'H');
constexpr ULONG kCdbHookTableVersion = 50;
constexpr ULONG kCdbHookSlots = 10;

// Phases a hook is called in.
constexpr ULONG kCdbHookBefore = 0;  // before the command goes down; a true answer claims it
constexpr ULONG kCdbHookAfter = 2;   // after it completed, or instead of it

// The code the removal callback receives when a filtered drive has left.
constexpr ULONG kCdbHookDriveRemoved = 3;

// A hook. Context is the filter device's extension before the command and when a claim is
// unwound, the filter device in the completion, and a scratch CDB at removal: hooks tell drives
// apart by FilterDevice and the address. In the before phase a true answer claims the command:
// it then completes without reaching the device, with what the hook wrote into the SCSI status
// and sense buffer. Hooks run on the command's path and must not block. DataLength is how much
// of the data buffer holds the command's data: the request's transfer length before it, what
// the device transferred after it, 0 when a hook answered it; a hook reads no further.
typedef BOOLEAN (*CDB_HOOK)(PVOID Context, ULONG Phase, PDEVICE_OBJECT FilterDevice, ULONG Port, ULONG Path,
                            ULONG Target, ULONG Lun, PUCHAR Cdb, ULONG CdbLength, PUCHAR ScsiStatus,
                            PVOID SenseBuffer, ULONG SenseLength, PVOID DataBuffer, ULONG DataLength);
// Called with kCdbHookDriveRemoved after a filtered drive's stack was removed.
typedef VOID (*CDB_REMOVAL_CALLBACK)(ULONG Code);

// The key a drive's SCSI address is known by.
constexpr ULONG CdbHookAddressKey(ULONG Port, ULONG Path, ULONG Target, ULONG Lun) {
  return Port << 12 | Path << 8 | Target << 4 | Lun;
}

// The extension of the control device. Clients accept it only with the tag and a version of 50
// or more.
struct CdbHookTable {
  ULONG Tag;
  ULONG Version;
  // Adds the hook in the next slot; false when every slot is taken.
  BOOLEAN (*RegisterHook)(CDB_HOOK Hook);
  // Removes the hook. When it returns, no call of the hook is running or will be made: it may
  // wait for calls under way, so it is called at passive level and never from inside a hook.
  VOID (*UnregisterHook)(CDB_HOOK Hook);
  // The SCSI address of the drive letter's device ('D' for "\??\D:").
  BOOLEAN (*GetScsiAddress)(UCHAR DriveLetter, PULONG Port, PULONG Path, PULONG Target, PULONG Lun);
  // The drive letter's device when it sits on a bus without SCSI addresses.
  BOOLEAN (*FindDevice)(UCHAR DriveLetter, PDEVICE_OBJECT* Device);
  // True for the first caller only.
  BOOLEAN (*ClaimHookService)();
  VOID (*ReleaseHookService)();
  // Stores the one removal callback; a later call replaces it.
  BOOLEAN (*SetRemovalCallback)(CDB_REMOVAL_CALLBACK Callback);
  BOOLEAN (*SetServiceFlag)();
  // True when the filter of that address key last saw the system sleep (states 2 to 5).
  BOOLEAN (*IsDeviceAsleep)(ULONG AddressKey);
};
LAYOUT_32(sizeof(CdbHookTable) == 44);
LAYOUT_32(offsetof(CdbHookTable, RegisterHook) == 8);
LAYOUT_32(offsetof(CdbHookTable, IsDeviceAsleep) == 40);

// The service's table when its control device exists and carries a table of a version clients
// accept, else null. The table lives as long as the service's driver.
inline CdbHookTable* CdbHookFindTable() {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, CDB_HOOK_DEVICE_NAME);
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &device))) return nullptr;
  auto* table = static_cast<CdbHookTable*>(device->DeviceExtension);
  ObDereferenceObject(file);
  if (table == nullptr || table->Tag != kCdbHookTableTag || table->Version < kCdbHookTableVersion) return nullptr;
  return table;
}
