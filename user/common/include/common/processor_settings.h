// Settings of the command processor: where the component is installed, the product
// configuration "PConfig.KCF" beside it, the per-user switches, and the test for applications
// that cannot share the drives with it ("SETUPOPT.INI"). Answers that cannot change while a
// program runs are computed once per process.
#pragma once
#include <windows.h>

constexpr char kComponentKey[] = "SOFTWARE\\Brimlet\\Pellucid\\CurrentVersion\\ALL";
constexpr char kOlderComponentKey[] = "SOFTWARE\\OSKALDE\\Pellucid\\CurrentVersion\\ALL";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kPconfigFile[] = "PConfig.KCF";
constexpr char kSetupOptionsFile[] = "SETUPOPT.INI";
constexpr char kNoPconfig[] = "{ No Pconfig }";

// The component's folder, ending with a backslash (Path holds MAX_PATH characters).
BOOL GetAppPath(LPSTR Path);
// One value of "PConfig.KCF" (Out holds kKcfValueSize characters); a null Section is "All".
// TRUE when the value is not empty.
BOOL ReadPconfigString(LPCSTR Key, LPSTR Out, LPCSTR Section);
// The per-user ForceRO value exists.
BOOL ForceReadOnly();
// An application listed in "SETUPOPT.INI" under [IncompatibleAppUninstall] is installed.
BOOL IncompatibleAppInstalled();
// The drive-availability checks are off: no DeviceFence1 in the product configuration, or
// ForceRO, or an incompatible application.
BOOL AvailabilityChecksOff();
// Device preparation before commands: on unless PnpSupport begins with "0".
BOOL PnpSupported();
// Number as decimal text.
BOOL WriteIniInt(LPCSTR Section, LPCSTR Key, int Number, LPCSTR File);
// Forgets the answers computed once, as a newly started program has none (for tests).
void ResetProcessorSettings();
