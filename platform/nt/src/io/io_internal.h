// Stand-in internals of the I/O manager, shared by its parts.
#pragma once
#include <nt/ex.h>
#include <nt/io.h>

#include <mutex>
#include <string>

#include "ob/object.h"

namespace nt {

extern ObjectType DriverObjectType;
extern ObjectType DeviceObjectType;
extern ObjectType FileObjectType;

constexpr ULONG kIrpTag = TAG4('I', 'r', 'p', ' ');
constexpr ULONG kSystemBufferTag = TAG4('I', 'o', 'S', 'b');
constexpr ULONG kVpbTag = TAG4('V', 'p', 'b', ' ');

// Longest path or name the I/O manager accepts, in characters (a UNICODE_STRING's limit).
constexpr size_t kMaxPathChars = 32767;

// Guards the driver device lists, the links of device stacks and the open counts of devices.
std::mutex& IoLock();

// Counted and terminated strings from callers, checked: false for a null buffer with a length,
// an odd or inconsistent length, or more than kMaxPathChars characters.
bool IoCheckedString(PCUNICODE_STRING S, std::u16string* Out);
bool IoCheckedString(PCWSTR S, std::u16string* Out);

inline bool IoDeviceIsGoing(PDEVICE_OBJECT Device) {
  return (Device->DeviceObjectExtension->ExtensionFlags & (DOE_DELETE_PENDING | DOE_UNLOAD_PENDING)) != 0;
}

// ZwCreateFile for a name of the I/O manager (a volume, a file on one, a device): the create
// goes to the driver as a kernel caller's, and the file object gets a handle that ZwClose ends
// with the driver's cleanup and close.
NTSTATUS IoOpenFileHandle(const std::u16string& Path, ACCESS_MASK DesiredAccess, ULONG ShareAccess,
                          ULONG Disposition, ULONG Options, PHANDLE Handle, PIO_STATUS_BLOCK IoStatus);

// The routine every major function of a new driver starts with.
NTSTATUS IoInvalidDeviceRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Creates the driver object ObjectName ("\Driver\x"), records it under ServiceName and calls
// Init. On failure the driver's devices and the object are gone again.
NTSTATUS IoCreateDriverObject(const std::u16string& ObjectName, const std::u16string& ServiceName,
                              const std::u16string& RegistryPath, PDRIVER_INITIALIZE Init,
                              PVOID Image, PVOID ImageStart, ULONG ImageSize,
                              PDRIVER_OBJECT* Driver);
PDRIVER_OBJECT IoFindDriverObject(const std::u16string& ServiceName);
// The image handle the loader gave IoCreateDriverObject (null for built-in drivers).
PVOID IoDriverImage(PDRIVER_OBJECT Driver);
// Removes the driver from the list of drivers and the namespace and drops its reference; the
// object itself lives on while devices of the driver exist.
VOID IoForgetDriver(PDRIVER_OBJECT Driver);

// An IRP for requests that must not fail for want of pool (cleanup, close, shutdown).
PIRP IoAllocateIrpMustSucceed(CCHAR StackSize);
// Sends the IRP with the given requestor mode and waits for it (NtCallDriverAndWait is the
// kernel-mode form).
NTSTATUS IoCallDriverAndWait(PDEVICE_OBJECT Device, PIRP Irp, PIO_STATUS_BLOCK IoStatus, KPROCESSOR_MODE Mode);

// A zeroed VPB whose real device is Device.
PVPB IoAllocateVpb(PDEVICE_OBJECT Device);

// Makes a built IRP a synchronous request on File, from File's opener.
VOID IoAddFileToIrp(PIRP Irp, PFILE_OBJECT File);

// Sends CLEANUP once for a file object that was opened.
VOID IoCleanupFileObject(PFILE_OBJECT File);

// The checks of a device control call before any request is built: the file, the buffers
// and the access the control code needs from the handle.
NTSTATUS IoCheckDeviceControlCall(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLen, PVOID Out, ULONG OutLen);

}  // namespace nt
