/*
 * Reaches the drive library at run time, so that the application also starts where the library is
 * absent. LoadApiDll finds the module and keeps its handle; the functions at the end bear the
 * exports' names, look up their export through Bound on first use, keep its address and forward
 * the call. With no library or no such export they answer 0, FALSE or null, so a caller sees a
 * plain failure. UnloadApiDll drops the handle and the kept addresses, and a later load starts
 * afresh.
 */
#include "disc/api_binding.h"

#include <common/library_paths.h>

#include <atomic>
#include <cstring>

namespace disc::api {
namespace {

// The exports the application calls, one entry each.
enum Export {
  // ZEV_CALL_OR forms these names by putting k before the export's name, so an entry must be
  // spelled exactly so.
  kMekInitInstance,
  kMekInitCallbacks1,
  kMekTermInstance,
  kMekCallOnUserNotification,
  kMekGetUserNotificationCode,
  kMekCancelCallback,
  kMekBlockEjectingMountedMedia,
  kMekUnBlockEjectingMountedMedia,
  kMekBlockEjectHeartbeat,
  kMekGetCurrentConfigValues,
  kMekGetFactoryConfigValues,
  kMekSetUserConfigValues,
  kMekGetIniFileName,
  kMekGetDriveClientFolder,
  kMekGetDriveCaps,
  kMekGetDriveMediaProfiles,
  kMekGetDriveName,
  kMekGetDriveFirmware,
  kMekGetDriveStatus2,
  kMekGetMediaStats,
  kMekGetMediaMetrics,
  kMekGetMediaInfo,
  kMekGetTVLFileSystemInformation,
  kMekGetExclusiveAccess,
  kMekSetDisableMountMask,
  kMekClearDisableMountMask,
  kMekStartAsyncOp,
  kMekGetOpStatus,
  kMekFreeOpHandle,
  kZEVOperationStart,
  kZEVOperationStatus,
  kZEVOperationFree,
  // Must stay last: it is the size of both the name table and the address table.
  kExportCount
};

// Indexed by Export, so the order must match the enumeration. A name out of place would bind a
// function to another export's address, and the compiler would not notice.
const char* const kExportNames[kExportCount] = {
    "MekInitInstance",
    "MekInitCallbacks1",
    "MekTermInstance",
    "MekCallOnUserNotification",
    "MekGetUserNotificationCode",
    "MekCancelCallback",
    "MekBlockEjectingMountedMedia",
    "MekUnBlockEjectingMountedMedia",
    "MekBlockEjectHeartbeat",
    "MekGetCurrentConfigValues",
    "MekGetFactoryConfigValues",
    "MekSetUserConfigValues",
    "MekGetIniFileName",
    "MekGetDriveClientFolder",
    "MekGetDriveCaps",
    "MekGetDriveMediaProfiles",
    "MekGetDriveName",
    "MekGetDriveFirmware",
    "MekGetDriveStatus2",
    "MekGetMediaStats",
    "MekGetMediaMetrics",
    "MekGetMediaInfo",
    "MekGetTVLFileSystemInformation",
    "MekGetExclusiveAccess",
    "MekSetDisableMountMask",
    "MekClearDisableMountMask",
    "MekStartAsyncOp",
    "MekGetOpStatus",
    "MekFreeOpHandle",
    "ZEVOperationStart",
    "ZEVOperationStatus",
    "ZEVOperationFree",
};

// Written by the session's thread when it loads or frees the library, read by every thread.
std::atomic<HMODULE> gLibrary{nullptr};
// Each entry is found at most once per load; finding it twice gives the same address.
std::atomic<FARPROC> gEntries[kExportCount];

// The export, or null when the library is not loaded or has no such export (looked up again
// on the next call then).
template <typename Function>
Function Bound(Export Which) {
  // Read once into a local, so that the test and the look-up use the same handle even if the
  // library is unloaded in between.
  HMODULE library = gLibrary.load();
  if (!library) return nullptr;
  FARPROC entry = gEntries[Which].load();
  if (!entry) {
    entry = GetProcAddress(library, kExportNames[Which]);
    // A failed look-up stores null, which is the same as not yet looked up, hence the repeat on
    // the next call.
    gEntries[Which].store(entry);
  }
  Function f = nullptr;
  static_assert(sizeof f == sizeof entry);
  // Copies the bits of the generic pointer into the typed one without a cast between function
  // types; the assertion above guards the sizes.
  std::memcpy(&f, &entry, sizeof f);
  return f;
}

// Calls the export when it is there, else answers Missing.
#define ZEV_CALL_OR(Name, Missing, ...)                                          \
  do {                                                                           \
    if (auto f = Bound<decltype(&::Name)>(k##Name)) return f(__VA_ARGS__);      \
    return Missing;                                                              \
  } while (0)

// Last resort of LoadApiDll: the folder comes from the AppPath value in the registry. Opening the
// key and reading the value are each tried up to kAppPathAttempts times with a pause after each
// failure, so a call can block for both series of pauses.
HMODULE LoadFromAppPath() {
  HKEY key = nullptr;
  bool opened = false;
  for (int attempt = 0; attempt < kAppPathAttempts && !opened; ++attempt) {
    opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAppPathKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (!opened) Sleep(kAppPathRetryMs);
  }
  char path[MAX_PATH] = {};
  if (opened) {
    for (int attempt = 0; attempt < kAppPathAttempts; ++attempt) {
      DWORD type = 0, size = sizeof path - 1;  // one byte stays the terminator
      // A value of another type counts as a failed read, since its bytes need not be text.
      if (RegQueryValueExA(key, "AppPath", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
          type == REG_SZ)
        break;
      // A failed or mistyped read may have left bytes behind; after the last attempt they would
      // otherwise be taken for the folder.
      std::memset(path, 0, sizeof path);
      Sleep(kAppPathRetryMs);
    }
    RegCloseKey(key);
  }
  // The folder is stored with its backslash. Only a full path is loaded: a missing or relative
  // folder would leave the name to be looked for elsewhere.
  if (!IsFullPath(path) || std::strlen(path) + sizeof kLibrary > sizeof path) return nullptr;
  std::strcat(path, kLibrary);
  return LoadLibraryA(path);
}

}  // namespace

// Loading is not counted: a second call only answers true, and a single UnloadApiDll frees the
// library however often this was called. The preferred library is sought in the known folders
// before the other one, and the registry folder is asked last.
bool LoadApiDll() {
  if (gLibrary.load()) return true;
  HMODULE library = LoadLibraryFromKnownFolders(kPreferredLibrary);
  if (!library) library = LoadLibraryFromKnownFolders(kLibrary);
  if (!library) library = LoadFromAppPath();
  gLibrary.store(library);
  return library != nullptr;
}

bool IsApiDllLoaded() { return gLibrary.load() != nullptr; }

// The handle is taken out first, so that new calls find no library, and the addresses are cleared
// before the module goes, since they point into it and a later load may place it elsewhere. A
// second call finds null and frees nothing.
void UnloadApiDll() {
  HMODULE library = gLibrary.exchange(nullptr);
  for (auto& entry : gEntries) entry.store(nullptr);
  if (library) FreeLibrary(library);
}

// The trailing comma hands the macro an empty argument list, as in the other calls without
// parameters.
int MekInitInstance() { ZEV_CALL_OR(MekInitInstance, 0, ); }
int MekInitCallbacks1(HWND Owner) { ZEV_CALL_OR(MekInitCallbacks1, 0, Owner); }
// Written out because the macro returns a value and this call has none.
void MekTermInstance() {
  if (auto f = Bound<decltype(&::MekTermInstance)>(kMekTermInstance)) f();
}
// 0 stands for no registration; TermApiSession cancels only a handle other than 0.
ULONG MekCallOnUserNotification(ZEVAPI_CALLBACK Function, PVOID Context) {
  ZEV_CALL_OR(MekCallOnUserNotification, 0, Function, Context);
}
int MekGetUserNotificationCode(ULONG* Letter, ULONG* Code) { ZEV_CALL_OR(MekGetUserNotificationCode, 0, Letter, Code); }
int MekCancelCallback(ULONG Handle) { ZEV_CALL_OR(MekCancelCallback, 0, Handle); }
int MekBlockEjectingMountedMedia() { ZEV_CALL_OR(MekBlockEjectingMountedMedia, 0, ); }
int MekUnBlockEjectingMountedMedia() { ZEV_CALL_OR(MekUnBlockEjectingMountedMedia, 0, ); }
int MekBlockEjectHeartbeat() { ZEV_CALL_OR(MekBlockEjectHeartbeat, 0, ); }
int MekGetCurrentConfigValues(ConfigValues* Values) { ZEV_CALL_OR(MekGetCurrentConfigValues, 0, Values); }
int MekGetFactoryConfigValues(ConfigValues* Values) { ZEV_CALL_OR(MekGetFactoryConfigValues, 0, Values); }
int MekSetUserConfigValues(const ConfigValues* Values) { ZEV_CALL_OR(MekSetUserConfigValues, 0, Values); }
// Null when the export is missing; EnableWritesIfFenced then takes the setting as 0.
LPCSTR MekGetIniFileName() { ZEV_CALL_OR(MekGetIniFileName, nullptr, ); }
BOOL MekGetDriveClientFolder(int Letter, LPSTR Folder, DWORD Size) {
  ZEV_CALL_OR(MekGetDriveClientFolder, FALSE, Letter, Folder, Size);
}
// InitApiSession passes null for Capabilities and uses the answer alone to pick the drives it goes
// on with.
int MekGetDriveCaps(int Letter, ULONG* Capabilities) { ZEV_CALL_OR(MekGetDriveCaps, 0, Letter, Capabilities); }
int MekGetDriveMediaProfiles(int Letter, ULONG* Profiles) { ZEV_CALL_OR(MekGetDriveMediaProfiles, 0, Letter, Profiles); }
int MekGetDriveName(int Letter, LPSTR Name, DWORD Size) { ZEV_CALL_OR(MekGetDriveName, 0, Letter, Name, Size); }
ULONG MekGetDriveFirmware(int Letter) { ZEV_CALL_OR(MekGetDriveFirmware, 0, Letter); }
int MekGetDriveStatus2(int Letter, ULONGLONG* Status1, ULONG* Status2, ULONG* Status3, ULONG* MediaInstance) {
  ZEV_CALL_OR(MekGetDriveStatus2, 0, Letter, Status1, Status2, Status3, MediaInstance);
}
// When the export is missing, Stats is left untouched, so the answer must be tested before the
// figures are read.
int MekGetMediaStats(int Letter, MediaStats* Stats) { ZEV_CALL_OR(MekGetMediaStats, 0, Letter, Stats); }
int MekGetMediaMetrics(int Letter, ULONG MediaInstance, MediaMetrics* Metrics) {
  ZEV_CALL_OR(MekGetMediaMetrics, 0, Letter, MediaInstance, Metrics);
}
int MekGetMediaInfo(int Letter, LPSTR Label, DWORD LabelSize, LPSTR FormatName, DWORD NameSize, ULONG* Value) {
  ZEV_CALL_OR(MekGetMediaInfo, 0, Letter, Label, LabelSize, FormatName, NameSize, Value);
}
int MekGetTVLFileSystemInformation(int Letter, FileSystemInformation* Information) {
  ZEV_CALL_OR(MekGetTVLFileSystemInformation, 0, Letter, Information);
}
int MekGetExclusiveAccess(int Letter, ExclusiveAccessRecord* Record) {
  ZEV_CALL_OR(MekGetExclusiveAccess, 0, Letter, Record);
}
int MekSetDisableMountMask(int Letter) { ZEV_CALL_OR(MekSetDisableMountMask, 0, Letter); }
int MekClearDisableMountMask(int Letter) { ZEV_CALL_OR(MekClearDisableMountMask, 0, Letter); }
ULONG MekStartAsyncOp(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName, LPCSTR Label) {
  ZEV_CALL_OR(MekStartAsyncOp, 0, Letter, MediaInstance, Type, Flags, FormatName, Label);
}
int MekGetOpStatus(ULONG Handle, void* Status) { ZEV_CALL_OR(MekGetOpStatus, 0, Handle, Status); }
int MekFreeOpHandle(ULONG Handle) { ZEV_CALL_OR(MekFreeOpHandle, 0, Handle); }
// An answer of 0 means there is no operation, and so nothing to give to ZEVOperationFree.
ULONGLONG ZEVOperationStart(int Letter, ULONG MediaInstance, ULONG Type, ULONG Flags, LPCSTR FormatName, LPCSTR Label,
                            ULONG DataLength, const void* Data) {
  ZEV_CALL_OR(ZEVOperationStart, 0, Letter, MediaInstance, Type, Flags, FormatName, Label, DataLength, Data);
}
// The export takes the 64-bit id as two 32-bit halves, the low one first: 0x0000000200000005 is
// passed as 5, then 2.
int ZEVOperationStatus(ULONGLONG Id, OperationStatus* Status) {
  ZEV_CALL_OR(ZEVOperationStatus, 0, static_cast<ULONG>(Id), static_cast<ULONG>(Id >> 32), Status);
}
// Splits the id in the same order as ZEVOperationStatus; swapped halves would name another
// operation.
int ZEVOperationFree(ULONGLONG Id) {
  ZEV_CALL_OR(ZEVOperationFree, 0, static_cast<ULONG>(Id), static_cast<ULONG>(Id >> 32));
}

#undef ZEV_CALL_OR

}  // namespace disc::api
