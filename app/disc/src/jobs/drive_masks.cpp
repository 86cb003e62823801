// The stored EnableMap and InstalledDrives and the switch of the drives to the stored state.
#include "disc/jobs/drive_masks.h"

#include "disc/api_session.h"
#include "disc/drive_status.h"
#include "disc/driver_options.h"
#include "disc/jobs/job_window.h"

namespace disc {

namespace {

// Drive numbers 1..25: drive A: (number 0) never contributes to an ORed map.
constexpr int kFirstMappedDrive = 1;

// Takes only a value of exactly four bytes: a longer one makes the query fail, a shorter one fails
// the size test. *Out is left untouched on failure, so the caller's starting value stands.
bool ReadValue(HKEY Key, const char* Name, uint32_t* Out) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExA(Key, Name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      size != sizeof value)
    return false;
  *Out = value;
  return true;
}

// When the drive cannot be acquired it is left switched on, without a message.
void SwitchOff(int Drive) {
  JobWindow* window = TheJobWindow();
  const bool taken = TryAcquireDrive(window, Drive, true);
  if (taken) {
    DisableDriveAccess(Drive);
    // Only a semaphore that was taken is given back.
    ReleaseDriveSemaphore(window, Drive);
  }
}

}  // namespace

void GetInstalledDriveMasks(uint32_t* EnableMap, uint32_t* Installed) {
  *EnableMap = 0;
  *Installed = 0;
  for (int n = kFirstMappedDrive; n < kDriveCount; ++n) {
    if (!IsWritableDrive(n)) continue;
    *Installed |= static_cast<uint32_t>(n);
    int enabled = 0;
    if (GetDriveEnabled(n, &enabled) && enabled) *EnableMap |= static_cast<uint32_t>(n);
  }
}

// Opens the key but does not create it, so nothing is stored where the settings key is absent.
void WriteDriveMaskSettings(uint32_t EnableMap, uint32_t Installed) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  DWORD enableMap = EnableMap, installed = Installed;
  RegSetValueExA(key, kEnableMapValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enableMap), sizeof enableMap);
  RegSetValueExA(key, kInstalledDrivesValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&installed), sizeof installed);
  RegCloseKey(key);
}

// The answer depends on the enable map alone. A missing installed value still answers true and
// leaves *Installed as the caller set it, 0 in SyncDriveMaskSettings.
bool ReadDriveMaskSettings(uint32_t* EnableMap, uint32_t* Installed) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  const bool read = ReadValue(key, kEnableMapValue, EnableMap);
  if (read) ReadValue(key, kInstalledDrivesValue, Installed);
  RegCloseKey(key);
  return read;
}

void ApplyDriveMaskChanges(uint32_t StoredEnableMap, uint32_t StoredInstalled) {
  // This is the default for drives the stored settings do not know. If the factory settings cannot
  // be read, it is false and such drives are switched on.
  DriverOptions factory = {};
  const bool installDisabled = GetFactoryConfig(&factory) && factory.InstallDisabled;
  for (int n = kFirstMappedDrive; n < kDriveCount; ++n) {
    int enabled = 0;
    if (!IsWritableDrive(n) || !GetDriveEnabled(n, &enabled)) continue;
    const uint32_t wanted = StoredEnableMap & static_cast<uint32_t>(n);
    const bool known = (StoredInstalled & static_cast<uint32_t>(n)) != 0;
    if (known && (wanted != 0) == (enabled != 0)) continue;
    const bool on = known ? wanted != 0 : !installDisabled;
    if (on)
      EnableDriveAccess(n);
    else
      SwitchOff(n);
  }
  // The state is read again instead of storing the wanted one, because SwitchOff may have left a
  // busy drive on; the settings then hold what is really in force.
  uint32_t enableMap = 0, installed = 0;
  GetInstalledDriveMasks(&enableMap, &installed);
  WriteDriveMaskSettings(enableMap, installed);
}

// Acts only when a stored enable map exists and differs from the present one. With nothing stored,
// neither the drives nor the settings are touched, and a difference in the installed value alone
// starts nothing.
void SyncDriveMaskSettings() {
  uint32_t enableMap = 0, installed = 0, storedEnableMap = 0, storedInstalled = 0;
  GetInstalledDriveMasks(&enableMap, &installed);
  if (ReadDriveMaskSettings(&storedEnableMap, &storedInstalled) && storedEnableMap != enableMap)
    ApplyDriveMaskChanges(storedEnableMap, storedInstalled);
}

}  // namespace disc
