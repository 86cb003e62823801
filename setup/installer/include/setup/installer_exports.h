// The installer DLL ZEVInstW: every product that ships the system calls it with its own client
// folder name to install, upgrade or remove the system's drivers and their registry entries.
#pragma once
#include <windows.h>

#define ZEVINST_API extern "C" __attribute__((visibility("default")))

// Flags of ZevSetup1.
constexpr DWORD kZevInstall = 0x01;
constexpr DWORD kZevUninstall = 0x02;          // used when 0x01 is clear
constexpr DWORD kZevLegacyTapeFiles = 0x04;    // older tape and icon files; on install also the auto-run policies
constexpr DWORD kZevDiagnostics = 0x10;
constexpr DWORD kZevForce = 0x20;
constexpr DWORD kZevNoDeviceFencing = 0x40;
constexpr DWORD kZevPreviousShellExtension = 0x80;

// Result bits of ZevSetup1.
constexpr DWORD kZevFailed = 0x01;
constexpr DWORD kZevSameInstalled = 0x02;
constexpr DWORD kZevNewerInstalled = 0x04;
constexpr DWORD kZevNothingRemoved = 0x08;
constexpr DWORD kZevNoWindowsFolder = 0x20;
constexpr DWORD kZevOtherCopy = 0x40;
constexpr DWORD kZevClientsRemain = 0x80;

// Target: a Windows folder, or null for the running system. Client: the caller's folder name
// or null. Text (Size characters), when given, receives the engine's log.
typedef DWORD (*ZevSetup1Function)(DWORD Flags, LPCSTR Target, LPCSTR Client, LPSTR Text, DWORD Size);
typedef DWORD (*ZevVersion1Function)(LPSTR Out, DWORD Size);

// An export of a library loaded by name, as the function type the caller expects; null when
// the library lacks it.
template <typename F>
F LibraryExport(HMODULE Library, LPCSTR Name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(Library, Name)));
}

ZEVINST_API DWORD ZevSetup1(DWORD Flags, LPCSTR Target, LPCSTR Client, LPSTR Text, DWORD Size);
ZEVINST_API DWORD ZevVersion1(LPSTR Out, DWORD Size);
