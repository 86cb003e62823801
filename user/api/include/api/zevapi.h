// The drive access library ZEVAPI_W: the one way a program reaches the file-system core. Every
// export but a few local ones sends the core's command packets through its control device.
// Drive arguments are the letter characters 'A'..'Z'. Results are 1 or 0 (the core's result
// flag) unless a line says otherwise; outputs are written only when the request succeeded.
#pragma once
#include <windows.h>

#include <fscore/wire/command_packet.h>

#define ZEVAPI extern "C" __attribute__((visibility("default")))

// The function a program registers: called with its context on the thread that made the
// hidden window (MekInitCallbacks1), one time per registration.
typedef void (*ZEVAPI_CALLBACK)(PVOID Context);

// What a quick erase is asked for; the caller zeroes it.
struct EraseRequest {
  USHORT Letter;
  USHORT Reserved2;
  ULONG MediaInstance;  // 0: the current medium
  UCHAR Reserved8[56];
};
static_assert(sizeof(EraseRequest) == 64);
static_assert(offsetof(EraseRequest, MediaInstance) == 4);

constexpr UINT WM_ZEVAPI_CALLBACK = WM_USER + 100;
constexpr char ZEVAPI_WINDOW_CLASS[] = "ZEVAPI-32 Window";

// Instance, transport and the command processor.
ZEVAPI int MekInitInstance();
ZEVAPI void MekTermInstance();
ZEVAPI int MekInitCallbacks1(HWND Owner);
ZEVAPI BOOL MekCommand(LPCSTR Command);
ZEVAPI LPCSTR MekGetIniFileName();

// Drive, media and file-system queries.
ZEVAPI int MekGetDriveStatus2(int Letter, ULONGLONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance);
ZEVAPI int MekGetDriveStatus(int Letter, ULONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance);
ZEVAPI int MekGetDriveStatus1(int Letter, ULONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance);
ZEVAPI int MekGetDriveCaps(int Letter, ULONG* Capabilities);
ZEVAPI int MekGetDriveMediaProfiles(int Letter, ULONG* Profiles);
ZEVAPI int MekGetMediaInfo(int Letter, LPSTR Label, DWORD LabelSize, LPSTR FormatName, DWORD NameSize, ULONG* Value);
ZEVAPI int MekSetMediaInfo(int Letter, LPCSTR Label);
ZEVAPI int MekGetMediaMetrics(int Letter, ULONG MediaInstance, MediaMetrics* Metrics);
ZEVAPI int MekGetMediaStats(int Letter, MediaStats* Stats);
// The 168 bytes are copied whether or not the request succeeded.
ZEVAPI int MekGetTVLFileSystemInformation(int Letter, FileSystemInformation* Information);
ZEVAPI int MekGetDriveProgress(int Letter, DriveProgress* Progress);
ZEVAPI int MekGetAppendAddress(int Letter, ULONG MediaInstance, ULONG Value, ULONG* Address);
ZEVAPI int MekGetFormatName(int Index, LPSTR Name, DWORD Size);
ZEVAPI int MekGetFormatCaps(int Letter, LPCSTR FormatName, ULONG* FormatCaps);
// Bit 0: a refresh is pending; bit 1: writing is locked out.
ZEVAPI int MekGetFileSystemStatus(ULONGLONG* Status);
ZEVAPI int MekGetExclusiveAccess(int Letter, ExclusiveAccessRecord* Record);
ZEVAPI int MekPnpDevice(int Letter);
// The length of the drive's name.
ZEVAPI int MekGetDriveName(int Letter, LPSTR Name, DWORD Size);
ZEVAPI ULONG MekGetDriveFirmware(int Letter);

// Configuration and drive behaviour.
ZEVAPI int MekSetUserConfigValues(const ConfigValues* Values);
ZEVAPI int MekGetCurrentConfigValues(ConfigValues* Values);
ZEVAPI int MekGetFactoryConfigValues(ConfigValues* Values);
// The length of the answer: the value, or Default when there is none.
ZEVAPI int MekGetConfigString(int Letter, LPCSTR Key, LPCSTR Default, LPSTR Text, DWORD Size);
ZEVAPI int MekSetConfigString(int Letter, LPCSTR Key, LPCSTR Value);
ZEVAPI ULONG MekGetConfigValue(int Letter, LPCSTR Key, ULONG Default);
ZEVAPI int MekSetConfigValue(int Letter, LPCSTR Key, ULONG Value);
ZEVAPI int MekDisableAutoFlush(int Letter);
ZEVAPI int MekEnableAutoFlush(int Letter);
ZEVAPI int MekAbortAutoMount(int Letter);
ZEVAPI int MekDisableAutoMount(int Letter);
ZEVAPI int MekEnableAutoMount(int Letter);
ZEVAPI void MekDisableAutoRewind();
ZEVAPI void MekEnableAutoRewind();
ZEVAPI int MekBlockEjectingMountedMedia();
ZEVAPI int MekUnBlockEjectingMountedMedia();
ZEVAPI int MekBlockEjectHeartbeat();
ZEVAPI int MekSetDisableMountMask(int Letter);
ZEVAPI int MekClearDisableMountMask(int Letter);

// Operations: a 64-bit id (low half the core's handle, high half its sign), 0 for none; and the
// small per-process operation handles over them.
ZEVAPI ULONGLONG ZEVOperationStart(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName,
                                   LPCSTR Label, ULONG DataLength, const void* Data);
ZEVAPI int ZEVOperationStatus(ULONG IdLow, ULONG IdHigh, OperationStatus* Status);
ZEVAPI int ZEVOperationFree(ULONG IdLow, ULONG IdHigh);
ZEVAPI int ZEVOperationAbort(const ULONGLONG* Id);
ZEVAPI ULONGLONG ZEVOperationErase(const EraseRequest* Request);
ZEVAPI ULONG MekStartAsyncOpEx(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName,
                               LPCSTR Label, ULONG DataLength, const void* Data);
ZEVAPI ULONG MekStartAsyncOp(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName,
                             LPCSTR Label);
ZEVAPI ULONG MekStartEraseOp(int Letter, ULONG MediaInstance);
ZEVAPI int MekGetOpStatusEx(ULONG Handle, OperationStatus* Status);
// The first 32 bytes of the status.
ZEVAPI int MekGetOpStatus(ULONG Handle, void* Status);
ZEVAPI int MekAbortOp(ULONG Handle);
ZEVAPI int MekFreeOpHandle(ULONG Handle);
// Direct media access is not offered: always 0.
ZEVAPI int MekFindFilemark();
ZEVAPI int MekDirectRead();
ZEVAPI int MekDirectWrite();

// Callbacks and user notifications: a callback handle, 0 on failure.
ZEVAPI ULONG MekCallOnDriveStatusChange2(int Letter, ULONG Status1Low, ULONG Status1High, ULONG Status2,
                                         ULONG Status3, ULONG MediaInstance, ULONG Mask1Low, ULONG Mask1High,
                                         ULONG Mask2, ULONG Mask3, ZEVAPI_CALLBACK Function, PVOID Context);
ZEVAPI ULONG MekCallOnDriveStatusChange(int Letter, ULONG Status1Low, ULONG Status2, ULONG Status3,
                                        ULONG MediaInstance, ULONG Mask1Low, ULONG Mask2, ULONG Mask3,
                                        ZEVAPI_CALLBACK Function, PVOID Context);
ZEVAPI ULONG MekCallOnDriveStatusChange1(int Letter, ULONG Status1Low, ULONG Status2, ULONG Status3,
                                         ULONG MediaInstance, ULONG Mask1Low, ULONG Mask2, ULONG Mask3,
                                         ZEVAPI_CALLBACK Function, PVOID Context);
ZEVAPI ULONG MekCallOnUserNotification(ZEVAPI_CALLBACK Function, PVOID Context);
ZEVAPI ULONG ZEVOperationCallback(ULONG IdLow, ULONG IdHigh, const OperationStatus* Snapshot,
                                  ZEVAPI_CALLBACK Function, PVOID Context);
ZEVAPI ULONG MekCallOnOpStatusChange(ULONG Handle, const OperationStatus* Snapshot, ZEVAPI_CALLBACK Function,
                                     PVOID Context);
ZEVAPI int MekCancelCallback(ULONG Handle);
ZEVAPI int MekGetUserNotificationCode(ULONG* Letter, ULONG* Code);

// Device fence and eject requests.
ZEVAPI BOOL MekCheckDriveDeviceFence(int Letter, LPCSTR ProfilePath);
ZEVAPI BOOL MekGetDriveClientFolder(int Letter, LPSTR Folder, DWORD Size);
ZEVAPI int MekEjectRequestNotify(int Letter);
ZEVAPI int MekProcessEjectRequestNotify(int Letter);
ZEVAPI int MekEjectRequestTerminateNotify(int Letter);
