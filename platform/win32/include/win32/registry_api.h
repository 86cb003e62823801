// The machine's registry, served by its host with the caller's rights: keys under the
// predefined roots, their values, enumeration and deletion. A key's security follows where it
// lies: the machine's keys (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT) every user reads and only
// administrators change; a user's keys (HKEY_CURRENT_USER) are that user's. Calls answer an
// error code (ERROR_SUCCESS) rather than setting the last error. Security attributes given to
// RegCreateKeyExA are not kept.
#pragma once
#include "win32/base_types.h"

#include <shared/registry_values.h>

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef LONG LSTATUS;
typedef uint32_t REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)(intptr_t)(LONG)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)(intptr_t)(LONG)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)(intptr_t)(LONG)0x80000002)
#define HKEY_USERS ((HKEY)(ULONG_PTR)(intptr_t)(LONG)0x80000003)

#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200

WINBASEAPI LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                   REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                   PHKEY phkResult, LPDWORD lpdwDisposition);
// A null or empty lpSubKey opens hKey again.
WINBASEAPI LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
WINBASEAPI LSTATUS RegCloseKey(HKEY hKey);
// String values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are stored as the registry's own text and
// read back as ANSI text of the same length.
WINBASEAPI LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                                  DWORD cbData);
WINBASEAPI LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, BYTE* lpData,
                                    LPDWORD lpcbData);
// Subkeys in name order, values in the order they were first set; ERROR_NO_MORE_ITEMS past the
// last. Keys carry no class and no time here.
WINBASEAPI LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                 LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
WINBASEAPI LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                 LPDWORD lpReserved, LPDWORD lpType, BYTE* lpData, LPDWORD lpcbData);
// A key with subkeys is not deleted (ERROR_ACCESS_DENIED).
WINBASEAPI LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
WINBASEAPI LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
