// Drivers' registry entries: NT services and Windows 9x static drivers.
#include <common/registry.h>
#include <strings.h>

#include <string>

#include "engine_text.h"
#include "setup/setup_engine.h"

namespace {

constexpr char kServices[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char kStaticVxds[] = "SYSTEM\\CurrentControlSet\\Services\\VxD\\";
constexpr char kDriverSideExtension[] = "NMS";
constexpr char kVxdSideExtension[] = "nms";
constexpr char kEnumSubKey[] = "\\Enum";
constexpr DWORD kErrorControlIgnore = 0;

// Gives the driver's registry key its name: "C:\WINNT\System32\Drivers\X.SYS" becomes "X".
std::string BaseName(const std::string& Path) {
  const size_t slash = Path.find_last_of('\\');
  std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace

// Installs the file and its side file first, then writes the service entry. The entry is rewritten
// even when the file was kept as up to date, since done is true then as well.
BOOL SetupEngine::RegisterService(int Kind, LPCSTR Name, DWORD Start, DWORD Type, LPCSTR Group, DWORD Tag,
                                  DWORD Flags) {
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  AddSharedReference(path, Flags);
  bool done = false;
  if (CopyVersionChecked(path, Flags, &done)) {
    char side[kSetupPathSize];
    BuildFilePath(Kind, Name, kDriverSideExtension, side, sizeof side);
    bool sideDone = false;
    CopyVersionChecked(side, (Flags & ~SETUP_SHARED) | SETUP_QUIET | SETUP_SIDE_FILE, &sideDone);
  }
  // Without a usable result from the copy the registry is not touched, so no new entry is made for
  // a driver that could not be installed.
  if (!done) return FALSE;
  if (!Live()) {
    Flags_ |= kEngineRegistrySkipped;
    return TRUE;
  }
  const std::string key = kServices + BaseName(path);
  // The loader takes a path relative to the Windows folder: "System32\Drivers\X.SYS".
  std::string image = path;
  // The closing backslash keeps "C:\WINNT" from matching "C:\WINNT2\X.SYS". A path outside the
  // Windows folder stays whole.
  const std::string windows = std::string(Folders_[kFolderWindows]) + "\\";
  if (strncasecmp(image.c_str(), windows.c_str(), windows.size()) == 0) image.erase(0, windows.size());
  // The chain stops at the first write that fails; one log line and one error then cover the whole
  // entry.
  bool written = RegistryWriteString(key.c_str(), "ImagePath", image.c_str(), HKEY_LOCAL_MACHINE) &&
                 RegistryWriteDword(key.c_str(), "Type", Type, HKEY_LOCAL_MACHINE) &&
                 RegistryWriteDword(key.c_str(), "Start", Start, HKEY_LOCAL_MACHINE) &&
                 RegistryWriteDword(key.c_str(), "ErrorControl", kErrorControlIgnore, HKEY_LOCAL_MACHINE);
  // A tag orders a driver within its load order group, so it is written only along with a group.
  if (written && Group)
    written = RegistryWriteString(key.c_str(), "Group", Group, HKEY_LOCAL_MACHINE) &&
              RegistryWriteDword(key.c_str(), "Tag", Tag, HKEY_LOCAL_MACHINE);
  if (!written) {
    Log("error modifying registry ", key.c_str(), "\n");
    ++Errors_;
    return FALSE;
  }
  return TRUE;
}

BOOL SetupEngine::UnregisterService(int Kind, LPCSTR Name, DWORD Flags, BOOL* StillReferenced) {
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  if (StillReferenced) *StillReferenced = FALSE;
  const bool mayGo = ReleaseSharedReference(path, Flags);
  // Another install still counts the driver: the file, its side file and the service entry all
  // stay, and the result is TRUE with StillReferenced set.
  if (!mayGo) {
    if (StillReferenced) *StillReferenced = TRUE;
    return TRUE;
  }
  const bool removed = RemoveFileOrSchedule(path, Flags);
  char side[kSetupPathSize];
  BuildFilePath(Kind, Name, kDriverSideExtension, side, sizeof side);
  RemoveFileOrSchedule(side, Flags | SETUP_QUIET | SETUP_SIDE_FILE);
  if (!Live()) {
    Flags_ |= kEngineRegistrySkipped;
    return removed;
  }
  const std::string key = kServices + BaseName(path);
  // The key is cleared from the inside out: the Enum subkey, then the values, then the key itself.
  // This happens even when the file could not be removed, and the result tells of the file alone.
  RegistryDeleteTree((key + kEnumSubKey).c_str(), HKEY_LOCAL_MACHINE);
  for (const char* value : {"ImagePath", "Type", "Start", "ErrorControl"})
    RegistryRemoveValue(key.c_str(), value, HKEY_LOCAL_MACHINE);
  RegistryRemoveKey(key.c_str(), HKEY_LOCAL_MACHINE);
  return removed;
}

// InstallFile counts the reference and copies both files; the entry follows only when it succeeds.
// On a target installation the copied file alone makes the result TRUE.
BOOL SetupEngine::RegisterStaticVxD(int Kind, LPCSTR Name, DWORD Flags) {
  if (!InstallFile(Kind, Name, Flags)) return FALSE;
  if (!Live()) {
    Flags_ |= kEngineRegistrySkipped;
    return TRUE;
  }
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  const std::string key = kStaticVxds + BaseName(path);
  // Unlike a service's ImagePath, the full path is written here.
  if (!RegistryWriteString(key.c_str(), "StaticVxD", path, HKEY_LOCAL_MACHINE)) {
    Log("error modifying registry ", key.c_str(), "\n");
    return FALSE;
  }
  return TRUE;
}

BOOL SetupEngine::UnregisterStaticVxD(int Kind, LPCSTR Name, DWORD Flags) {
  bool kept = false;
  // The result is TRUE both for a removed driver and for one still counted, so kept is needed to
  // tell them apart.
  const BOOL removed = UninstallWithSideFile(Kind, Name, kVxdSideExtension, Flags, &kept);
  // A driver another install still counts keeps its entry, or it would no longer load for it.
  if (kept) return removed;
  if (!Live()) {
    Flags_ |= kEngineRegistrySkipped;
    return removed;
  }
  char path[kSetupPathSize];
  BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  RegistryDeleteTree((kStaticVxds + BaseName(path)).c_str(), HKEY_LOCAL_MACHINE);
  return removed;
}
