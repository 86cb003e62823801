// The application's per-user record of the writable drives and of those whose drive-letter access
// is on, the per-drive DVD-Video mark, the start at logon, the repair of system CD burning
// settings an earlier run left changed, session-change registration of windows, and a look into
// the CD burning staging folder.
#pragma once
#include <windows.h>

#include <cstdint>

namespace disc {

// EnableMap and InstalledDrives hold ORed drive numbers (1 for B: to 25 for Z:), not bit masks.
constexpr char kEnableMapValue[] = "EnableMap";
constexpr char kInstalledDrivesValue[] = "InstalledDrives";
constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunValue[] = "KorvaneTovanel";

void GetInstalledDriveMasks(uint32_t* EnableMap, uint32_t* Installed);
void WriteDriveMaskSettings(uint32_t EnableMap, uint32_t Installed);
bool ReadDriveMaskSettings(uint32_t* EnableMap, uint32_t* Installed);
void ApplyDriveMaskChanges(uint32_t StoredEnableMap, uint32_t StoredInstalled);
void SyncDriveMaskSettings();

// Sets or clears the drive's bit in the main window's mark of DVD-Video content; the new mark.
uint32_t SetVTSBit(int Drive, bool Set);
void SetRunAtLogon(bool On);
void CheckImapiLeftovers();
void RegisterSessionNotification(HWND Window);
void UnregisterSessionNotification(HWND Window);
// Whether the CD burning staging folder holds an entry whose name does not begin with ".".
bool FolderHasFiles();

}  // namespace disc
