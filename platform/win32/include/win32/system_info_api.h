// What a program asks of the system it runs on: the version of Windows the machine stands for
// (a machine setting, see shared/os_version.h) and the account it runs as.
#pragma once
#include "win32/base_types.h"

#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;  // the caller's record: sizeof(OSVERSIONINFOA) or sizeof(OSVERSIONINFOEXA)
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
struct OSVERSIONINFOEXA : OSVERSIONINFOA {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOEXA) == 156);
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;

// The machine's version, read once as the program first asks. A size that is neither record's
// fails with ERROR_INSUFFICIENT_BUFFER, as on Windows.
WINBASEAPI BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// Major in the low byte, minor in the next; the build in the high word, its top bit set on a
// Windows 9x machine.
WINBASEAPI DWORD GetVersion();

// The account the host takes this program for. *pcbBuffer is the size with the terminator:
// written with it, or the size needed with ERROR_INSUFFICIENT_BUFFER.
WINBASEAPI BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);
