// The version of Windows a machine stands for: a setting in the machine's registry, read by the
// host (which lays out the files by which installers tell the OS family) and by programs
// (GetVersionExA). Values, in HKEY_LOCAL_MACHINE:
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion  CurrentVersion "M.m", CurrentBuildNumber "B",
//                                                 CSDVersion "Service Pack N": an NT machine
//   SOFTWARE\Microsoft\Windows\CurrentVersion     VersionNumber "M.m.B", with no NT version:
//                                                 a Windows 9x machine
// Without either, the newest family the programs know (6.1, build 7601).
#pragma once
#include <cstdlib>
#include <string>

namespace os_version {

constexpr char kNtKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kNtVersionValue[] = "CurrentVersion";
constexpr char kNtBuildValue[] = "CurrentBuildNumber";
constexpr char kServicePackValue[] = "CSDVersion";
constexpr char kWindowsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kWindowsVersionValue[] = "VersionNumber";

// GetVersionExA's platform ids.
constexpr unsigned kPlatformWindows = 1;  // VER_PLATFORM_WIN32_WINDOWS
constexpr unsigned kPlatformNt = 2;       // VER_PLATFORM_WIN32_NT

struct Version {
  unsigned Platform = kPlatformNt;
  unsigned Major = 6;
  unsigned Minor = 1;
  unsigned Build = 7601;
};

// "M.m" or "M.m.B" into *Out's numbers; false (and *Out as it was) when Text is not that.
inline bool ParseNumbers(const std::string& Text, Version* Out) {
  unsigned numbers[3] = {};
  size_t count = 0, at = 0;
  while (count < 3) {
    size_t end = at;
    while (end < Text.size() && Text[end] >= '0' && Text[end] <= '9') ++end;
    if (end == at || end - at > 5) return false;
    numbers[count++] = static_cast<unsigned>(std::strtoul(Text.substr(at, end - at).c_str(), nullptr, 10));
    if (end == Text.size()) break;
    if (Text[end] != '.') return false;
    at = end + 1;
  }
  if (count < 2 || at > Text.size()) return false;
  Out->Major = numbers[0];
  Out->Minor = numbers[1];
  if (count == 3) Out->Build = numbers[2];
  return true;
}

// The machine's version from the registry's texts (empty when a value is absent).
inline Version FromSettings(const std::string& NtVersion, const std::string& NtBuild,
                            const std::string& WindowsVersion) {
  Version nt = {kPlatformNt, 0, 0, 0};
  if (ParseNumbers(NtVersion, &nt)) {
    nt.Build = static_cast<unsigned>(std::strtoul(NtBuild.c_str(), nullptr, 10)) & 0xFFFF;
    return nt;
  }
  Version old = {kPlatformWindows, 0, 0, 0};
  if (ParseNumbers(WindowsVersion, &old)) return old;
  return Version{};
}

// The files by which installers tell the family, under the machine's C:.
enum class Family { Windows9x, Nt4, Nt5OrLater };
inline Family FamilyOf(const Version& V) {
  if (V.Platform == kPlatformWindows) return Family::Windows9x;
  return V.Major <= 4 ? Family::Nt4 : Family::Nt5OrLater;
}
constexpr char kWindows9xMarker[] = "WINDOWS/System/VMM32.VXD";
constexpr char kNt5Marker[] = "WINDOWS/system32/drivers/ClassPNP.SYS";

}  // namespace os_version
