// The application's place in the system: the DVD-Video mark of a drive, the start at logon, the
// repair of the system's CD burning choice an earlier run left moved aside, session-change
// messages for a window and the staging folder's content.
#include <string>

#include "disc/app_log.h"
#include "disc/cd_burning.h"
#include "disc/drive_status.h"
#include "disc/jobs/drive_masks.h"
#include "disc/jobs/job_helpers.h"
#include "disc/jobs/job_window.h"

namespace disc {

namespace {

constexpr int kKeyOpenTries = 5;

// Blocks for about four seconds when the key stays unavailable: five tries, with no pause after
// the last. The caller closes the key.
HKEY OpenCdBurningKey() {
  HKEY key = nullptr;
  for (int attempt = 0; attempt < kKeyOpenTries; ++attempt) {
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kCdBurningKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) return key;
    if (attempt + 1 < kKeyOpenTries) Sleep(1000);
  }
  return nullptr;
}

// Both records are reset first, so a second call after a failure starts without leftovers from the
// first.
bool ReadBothChoices(HKEY Key, ImapiRecorder* Saved, ImapiRecorder* Current) {
  *Saved = ImapiRecorder{};
  *Current = ImapiRecorder{};
  return ReadSavedImapiRecorder(Key, Saved) && ReadImapiRecorder(Key, Current);
}

// Calls the session-notification entry Name of the system's WTSAPI32.DLL, loaded for the call.
template <typename... Args>
void CallSessionLibrary(const char* Name, Args... Arguments) {
  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  // GetSystemDirectoryA returns the size it needs when the buffer is too small, so a length of
  // MAX_PATH or more means there is no usable path.
  if (length == 0 || length >= MAX_PATH) return;
  const std::string path = std::string(folder) + "\\WTSAPI32.DLL";
  HMODULE library = LoadLibraryA(path.c_str());
  if (!library) return;
  using Entry = BOOL (*)(Args...);
  // An entry the library does not export is skipped without a report.
  if (auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(library, Name))))
    entry(Arguments...);
  FreeLibrary(library);
}

}  // namespace

uint32_t SetVTSBit(int Drive, bool Set) {
  JobWindow* window = TheJobWindow();
  if (!window) return 0;
  // The mask keeps the shift between 0 and 31.
  const uint32_t bit = 1u << (Drive & 31);
  // The atomic calls return the mask as it was before, so the change is applied once more to get
  // the new value: setting drive 3 (bit 8) on a mask of 4 gives 12.
  const uint32_t mask = Set ? (window->VtsMask.fetch_or(bit) | bit) : (window->VtsMask.fetch_and(~bit) & ~bit);
  AppLogLine(5, Set ? "Setting VTS, Drive = %c, MASK = %8.8X" : "Clearing VTS, Drive = %c, MASK = %8.8X",
             'A' + Drive, mask);
  return mask;
}

void SetRunAtLogon(bool On) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  if (On) {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that was cut short returns the full buffer size, so it is not stored.
    if (length > 0 && length < MAX_PATH) {
      // Quoted, so that a path with spaces cannot be read as a shorter program with arguments.
      const std::string command = "\"" + std::string(path, length) + "\"";
      // The size of a REG_SZ value includes the terminating null, hence the 1 added.
      RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>(command.size() + 1));
    }
  } else {
    RegDeleteValueA(key, kRunValue);
  }
  RegCloseKey(key);
}

// Compares the saved recorder choice with the system's current one. A saved choice that is
// unusable, or that stands beside a complete current one, is deleted; then either the current
// choice is taken because its drive is mounted, or the saved one is acted on because its drive is
// not.
void CheckImapiLeftovers() {
  AppLogLine(5, "Checking for IMAPI leftover changes, setting appropriately");
  JobWindow* window = TheJobWindow();
  if (!window || window->OsClass != OS_WINXP) return;
  HKEY key = OpenCdBurningKey();
  if (!key) return;
  Sleep(500);
  ImapiRecorder saved, current;
  // One failed read is retried after half a second on a freshly opened key; a second failure ends
  // the check with nothing changed.
  if (!ReadBothChoices(key, &saved, &current)) {
    RegCloseKey(key);
    Sleep(500);
    key = OpenCdBurningKey();
    if (!key) return;
    if (!ReadBothChoices(key, &saved, &current)) {
      RegCloseKey(key);
      return;
    }
  }

  bool saveValid = true;
  const bool anySaved = saved.HasIndex || saved.HasName;
  if (anySaved) {
    const bool driveOn = saved.HasIndex && IsDriveEnabled(static_cast<int>(saved.Index));
    // A saved choice is usable only with an enabled drive and a name that is neither empty nor too
    // long.
    if (!driveOn || !saved.HasName || saved.Name[0] == '\0' || saved.NameTooLong) saveValid = false;
  }
  const bool currentSet = current.HasIndex && current.HasName;
  if (!saveValid || (currentSet && anySaved)) {
    DeleteSavedImapiRecorder(key);
    saveValid = false;
    // Clearing HasIndex as well keeps the deleted choice out of the last branch below.
    saved.HasIndex = false;
  }
  if (currentSet) {
    const int drive = static_cast<int>(current.Index);
    if (IsDriveMounted(drive, nullptr, nullptr) == 1) {
      AppLogLine(5, "Checking for leftover IMAPI changes, IMAPI enabled and disc mounted, Switch IMAPI");
      TakeImapiRecorder(drive);
      AppLogLine(5, "RefreshTheXPShell");
      RefreshMyComputer();
    }
  } else if (saveValid && saved.HasIndex && saved.HasName &&
             IsDriveMounted(static_cast<int>(saved.Index), nullptr, nullptr) != 1) {
    RefreshTheXPShellTraced(static_cast<int>(saved.Index), true);
  }
  RegCloseKey(key);
}

// Each window registered here has to be unregistered before it is destroyed. Failure is not
// reported to the caller.
void RegisterSessionNotification(HWND Window) {
  CallSessionLibrary<HWND, DWORD>("WTSRegisterSessionNotification", Window, NOTIFY_FOR_THIS_SESSION);
}

void UnregisterSessionNotification(HWND Window) {
  CallSessionLibrary<HWND>("WTSUnRegisterSessionNotification", Window);
}

bool FolderHasFiles() {
  char folder[kStagingFolderSize] = {};
  // The last byte is held back and stays zero, so the path is terminated even when the read fills
  // the rest.
  DWORD size = sizeof folder - 1;
  if (ReadCdBurningFolder(folder, &size) != ERROR_SUCCESS || folder[0] == '\0') return false;
  // Every entry but "." and ".." counts: a file whose name begins with a dot waits to be burnt too.
  return !FolderIsEmpty(folder, sizeof folder);
}

}  // namespace disc
