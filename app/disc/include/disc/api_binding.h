// The application's binding of the drive access library. The application never links the
// library: it loads it at run time and looks each export up the first time it is called, so
// that a missing library or an older one without some export fails that one call (it answers its
// "missing" result: 0, false or null) instead of keeping the application from starting.
//
// Each stub has its export's name and arguments, inside this namespace: the library's own
// names stay the library's.
#pragma once
#include <api/zevapi.h>

namespace disc::api {

// The names tried in order, each by its full path in the program's folder and then the system
// folder; after them the library in the component's folder from the registry.
constexpr char kPreferredLibrary[] = "MEKWAPI.DLL";
constexpr char kLibrary[] = "ZEVAPI_W.DLL";
constexpr char kAppPathKey[] = "SOFTWARE\\Brimlet\\Tovanel\\CurrentVersion\\All";
constexpr int kAppPathAttempts = 10;
constexpr DWORD kAppPathRetryMs = 100;

bool LoadApiDll();
bool IsApiDllLoaded();
// Frees the library and forgets every export found in it.
void UnloadApiDll();

int MekInitInstance();
int MekInitCallbacks1(HWND Owner);
void MekTermInstance();
ULONG MekCallOnUserNotification(ZEVAPI_CALLBACK Function, PVOID Context);
int MekGetUserNotificationCode(ULONG* Letter, ULONG* Code);
int MekCancelCallback(ULONG Handle);
int MekBlockEjectingMountedMedia();
int MekUnBlockEjectingMountedMedia();
int MekBlockEjectHeartbeat();
int MekGetCurrentConfigValues(ConfigValues* Values);
int MekGetFactoryConfigValues(ConfigValues* Values);
int MekSetUserConfigValues(const ConfigValues* Values);
LPCSTR MekGetIniFileName();
BOOL MekGetDriveClientFolder(int Letter, LPSTR Folder, DWORD Size);
int MekGetDriveCaps(int Letter, ULONG* Capabilities);
int MekGetDriveMediaProfiles(int Letter, ULONG* Profiles);
int MekGetDriveName(int Letter, LPSTR Name, DWORD Size);
ULONG MekGetDriveFirmware(int Letter);
int MekGetDriveStatus2(int Letter, ULONGLONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance);
int MekGetMediaStats(int Letter, MediaStats* Stats);
int MekGetMediaMetrics(int Letter, ULONG MediaInstance, MediaMetrics* Metrics);
int MekGetMediaInfo(int Letter, LPSTR Label, DWORD LabelSize, LPSTR FormatName, DWORD NameSize, ULONG* Value);
int MekGetTVLFileSystemInformation(int Letter, FileSystemInformation* Information);
int MekGetExclusiveAccess(int Letter, ExclusiveAccessRecord* Record);
int MekSetDisableMountMask(int Letter);
int MekClearDisableMountMask(int Letter);
ULONG MekStartAsyncOp(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName, LPCSTR Label);
int MekGetOpStatus(ULONG Handle, void* Status);
int MekFreeOpHandle(ULONG Handle);
ULONGLONG ZEVOperationStart(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName, LPCSTR Label,
                            ULONG DataLength, const void* Data);
// The 64-bit id as ZEVOperationStart gave it.
int ZEVOperationStatus(ULONGLONG Id, OperationStatus* Status);
int ZEVOperationFree(ULONGLONG Id);

}  // namespace disc::api
