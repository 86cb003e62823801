// Profile (INI) files of the machine's drive C. A file named without a full path is in the
// Windows folder (C:\WINDOWS), as is "win.ini" for no file name; files elsewhere than drive C
// are not reached.
#pragma once
#include "win32/base_types.h"

// The value, or lpDefault (its trailing blanks taken off) when there is none; with no key, the
// section's keys, and with no section the file's sections, each ended by a NUL and the list by
// another. Answers the characters copied without the last NUL: at most nSize - 1 for a value,
// nSize - 2 for a list that was cut.
WINBASEAPI DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                          LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
// The value's leading decimal number (0 when it has none), or nDefault when there is no value.
WINBASEAPI uint32_t GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, int32_t nDefault, LPCSTR lpFileName);
// Sets the key, made with its section where missing; a null string removes the key, a null
// key the whole section. The file is made when it does not exist.
WINBASEAPI BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
