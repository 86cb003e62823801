// The machine's version of Windows and the program's account.
#include <shared/os_version.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host_connection.h"
#include "win32/error_codes.h"
#include "win32/registry_api.h"
#include "win32/system_info_api.h"

namespace {

constexpr size_t kMaxSettingText = 128;

// Text of a value under HKEY_LOCAL_MACHINE. A missing key or value, another type than REG_SZ and a
// text too long for the buffer all give an empty string, so callers have no separate failure to
// handle.
std::string ReadText(const char* Key, const char* Value) {
  std::string text;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Key, 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
  char buffer[kMaxSettingText] = {};
  // The last byte is held back and stays zero. The size that comes back may count the stored
  // terminator, hence strnlen below, which ends the text at the first zero.
  DWORD type = 0, size = sizeof(buffer) - 1;
  if (RegQueryValueExA(key, Value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
      type == REG_SZ)
    text.assign(buffer, strnlen(buffer, size));
  RegCloseKey(key);
  return text;
}

struct MachineVersion {
  os_version::Version Numbers;
  std::string ServicePack;
};

// Read as the program first asks, as the system's version does not change while it runs.
const MachineVersion& TheMachineVersion() {
  static MachineVersion version;
  static std::once_flag once;
  std::call_once(once, [] {
    // The registry reads must not disturb the caller's last error, as GetVersion has no failure to
    // report; it is put back once they are done.
    const DWORD saved = GetLastError();
    version.Numbers = os_version::FromSettings(ReadText(os_version::kNtKey, os_version::kNtVersionValue),
                                               ReadText(os_version::kNtKey, os_version::kNtBuildValue),
                                               ReadText(os_version::kWindowsKey, os_version::kWindowsVersionValue));
    if (version.Numbers.Platform == os_version::kPlatformNt)
      version.ServicePack = ReadText(os_version::kNtKey, os_version::kServicePackValue);
    SetLastError(saved);
  });
  return version;
}

// "Service Pack 3" gives 3.
WORD ServicePackNumber(const std::string& Text) {
  // Text without a digit, the empty one included, gives 0.
  const size_t digit = Text.find_first_of("0123456789");
  return digit == std::string::npos ? 0 : static_cast<WORD>(std::strtoul(Text.c_str() + digit, nullptr, 10));
}

}  // namespace

WINBASEAPI BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller fills in the size beforehand, and it alone tells which of the two structures was
  // passed; any other size is refused before a field is written.
  const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const MachineVersion& v = TheMachineVersion();
  lpVersionInformation->dwMajorVersion = v.Numbers.Major;
  lpVersionInformation->dwMinorVersion = v.Numbers.Minor;
  lpVersionInformation->dwBuildNumber = v.Numbers.Build;
  lpVersionInformation->dwPlatformId = v.Numbers.Platform;
  // The field is cleared whole and at most its size less one is copied, so the text always ends in
  // a zero.
  std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  std::memcpy(lpVersionInformation->szCSDVersion, v.ServicePack.data(),
              std::min(v.ServicePack.size(), sizeof lpVersionInformation->szCSDVersion - 1));
  if (size == sizeof(OSVERSIONINFOEXA)) {
    // The cast holds only because the size has shown that the caller's structure is the larger
    // one.
    auto* ex = static_cast<OSVERSIONINFOEXA*>(lpVersionInformation);
    ex->wServicePackMajor = ServicePackNumber(v.ServicePack);
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = v.Numbers.Platform == os_version::kPlatformNt ? VER_NT_WORKSTATION : 0;
    ex->wReserved = 0;
  }
  return TRUE;
}

WINBASEAPI DWORD GetVersion() {
  const os_version::Version& v = TheMachineVersion().Numbers;
  const DWORD windows9x = v.Platform == os_version::kPlatformWindows ? 0x80000000u : 0;
  // Major version in the low byte, minor in the next, build from bit 16. Version 4.0 build 1381
  // (0x565) on NT gives 0x05650004; 4.10 build 2222 (0x8AE) on the other platform gives
  // 0x88AE0A04. The build is cut to 15 bits to keep it out of the top bit, which marks the
  // platform.
  return windows9x | ((v.Build & 0x7FFF) << 16) | ((v.Minor & 0xFF) << 8) | (v.Major & 0xFF);
}

WINBASEAPI BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!pcbBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hostlink::HelloReply identity;
  if (!win32::HostConnection::Identity(&identity)) return FALSE;
  // Bounded by the field, so a name that fills it without a terminator is not read past its end.
  const DWORD length = static_cast<DWORD>(strnlen(identity.UserName, sizeof identity.UserName));
  // The count includes the terminator, on input and on both ways out: a name of five letters needs
  // 6, so a count of 5 is refused and 6 is reported back.
  if (!lpBuffer || *pcbBuffer <= length) {
    *pcbBuffer = length + 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpBuffer, identity.UserName, length);
  lpBuffer[length] = '\0';
  *pcbBuffer = length + 1;
  return TRUE;
}
