// The device manager's exports: the devices it found behind the engine and its siblings, their
// sessions, requests and settings, and the news of devices that come and go.
#pragma once
#include <ntddk.h>
#include <cdbport/wire/records.h>

#define EDM_VERSION 50

// Status results of the exports. Q error codes pass through where an engine session is involved.
enum : ULONG {
  EDM_SUCCESS = 0,
  EDM_BAD_HANDLE = 0x7000,
  EDM_BAD_CLOSE_HANDLE = 0x7001,  // also: no extended capabilities
  EDM_DEVICE_EXISTS = 0x7002,
  EDM_NO_DRIVER = 0x7003,
  EDM_DRIVE_BUSY = 0x7004,
  EDM_DEVICE_OPEN = 0x7005,
};
typedef ULONG EDM_STATUS;

// EdmAddDevice flags.
enum : ULONG { EDM_ADD_CHECKED = 0x1, EDM_ADD_NEW_ONLY = 0x2 };

// Client callback codes.
enum : ULONG { EDM_PNP_RESCAN_START = 0, EDM_PNP_RESCAN_DONE = 1, EDM_PNP_ADDED = 2,
               EDM_PNP_QUERY_REMOVE = 3, EDM_PNP_REMOVED = 4 };

// EdmDeviceRefresh modes.
enum : ULONG { EDM_REFRESH_QUERY = 0, EDM_REFRESH_IF_PENDING = 1, EDM_REFRESH_COUNT = 2,
               EDM_REFRESH_NOW = 3 };

struct edmDevice;
typedef edmDevice* EDM_HANDLE;

// Open and close completion: callback(context, Q result of QOPENDRIVE or QCLOSEDRIVE, device).
typedef VOID (*EDM_OPEN_CALLBACK)(PVOID Context, QRESULT Status, EDM_HANDLE Device);
// Client callback: callback(code, device).
typedef VOID (*EDM_PNP_CALLBACK)(ULONG Code, EDM_HANDLE Device);
// The completion routine a client puts into its IOREQ (the request's Completion field).
typedef VOID (*EDM_IO_COMPLETION)(IOREQ* Request);

extern "C" {
DRIVER_EXPORT ULONG EdmGetVersion();
DRIVER_EXPORT VOID EdmScanDevices();
DRIVER_EXPORT VOID EdmScanDeviceChange(EDM_HANDLE* Result, BOOLEAN* Removed);
DRIVER_EXPORT ULONG EdmGetNumDevices();
DRIVER_EXPORT EDM_HANDLE EdmGetDeviceHandle(ULONG Index);
DRIVER_EXPORT EDM_HANDLE EdmFindMatchingDevice(const DRIVER_CONFIG* Config);
DRIVER_EXPORT EDM_STATUS EdmGetDeviceConfig(EDM_HANDLE Device, DRIVER_CONFIG* Out);
DRIVER_EXPORT EDM_STATUS EdmSetDeviceConfig(EDM_HANDLE Device, const DRIVER_CONFIG* Config);
DRIVER_EXPORT EDM_STATUS EdmAddDevice(const DRIVER_CONFIG* Config, ULONG Flags, EDM_HANDLE* Device);
DRIVER_EXPORT EDM_STATUS EdmRemoveDevice(EDM_HANDLE Device);
DRIVER_EXPORT EDM_STATUS EdmOpenDevice(EDM_HANDLE Device, EDM_OPEN_CALLBACK Callback, PVOID Context);
DRIVER_EXPORT EDM_STATUS EdmCloseDevice(EDM_HANDLE Device, EDM_OPEN_CALLBACK Callback, PVOID Context);
DRIVER_EXPORT VOID EdmReqIo(EDM_HANDLE Device, IOREQ* Request);
DRIVER_EXPORT VOID EdmAbortIo(EDM_HANDLE Device, USHORT AbortType);
DRIVER_EXPORT EDM_STATUS EdmGetExtendedCapabilities(EDM_HANDLE Device, PVOID MediaInfo, PULONG Capability);
DRIVER_EXPORT PVOID EdmBufferAlloc(PVOID Unused, ULONG Size);
DRIVER_EXPORT ULONG EdmBufferFree(PVOID Unused, PVOID Buffer);
DRIVER_EXPORT ULONG EdmGetConfigString(EDM_HANDLE Device, const char* Key, const char* Default,
                                       char* Buffer, ULONG Size);
DRIVER_EXPORT ULONG EdmSetConfigString(EDM_HANDLE Device, const char* Key, const char* Value);
DRIVER_EXPORT ULONG EdmGetConfigValue(EDM_HANDLE Device, const char* Key, ULONG Default);
DRIVER_EXPORT ULONG EdmSetConfigValue(EDM_HANDLE Device, const char* Key, ULONG Value);
DRIVER_EXPORT ULONG EdmGetProperty(EDM_HANDLE Device, const char* Name);
DRIVER_EXPORT ULONG EdmSetProperty(EDM_HANDLE Device, const char* Name, ULONG Value);
DRIVER_EXPORT BOOLEAN EdmRegisterPnpCallback(EDM_PNP_CALLBACK Callback);
DRIVER_EXPORT BOOLEAN EdmDeviceRefresh(ULONG Mode);

// The driver's entry point and unload routine.
NTSTATUS EdmDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
VOID EdmUnload(PDRIVER_OBJECT DriverObject);
}
