// The machine's settings of the outside components that real machines may or may not have. In
// HKEY_LOCAL_MACHINE, REG_DWORD values of kOutsideSettingsKey: 1 has the host install the
// component's stand-in at its next boot; anything else, or no value, leaves the machine without
// it (a stand-in installed before is taken away).
#pragma once

namespace outside_settings {

constexpr char kOutsideSettingsKey[] = "SOFTWARE\\ZEV Machine\\Outside Components";
// The media-insertion popup manager (platform/outside/popup_manager): its setting, the class it
// serves (CLSID_InsertionPopupManager) and its library.
constexpr char kPopupManagerValue[] = "MediaInsertionPopupManager";
constexpr char kPopupManagerClass[] = "{04BB7723-4252-47A8-A764-B5CCEDDA0594}";
constexpr char kPopupManagerLibrary[] = "InsertionPopups.dll";
// The recorder maker's reservation driver (platform/storage's stand-in of it), which the maker's
// recorder runtime comes with: started before the drives, so that the optical layer reserves
// drives through it rather than through the CD-ROM class driver's exclusive access.
constexpr char kRecorderDriverValue[] = "RecorderDriver";
constexpr unsigned kInstalled = 1;

}  // namespace outside_settings
