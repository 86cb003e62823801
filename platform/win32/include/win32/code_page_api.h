// The machine's ANSI code page, in which the A calls take and give names, and conversions
// between a code page and UTF-16.
#pragma once
#include "win32/base_types.h"

typedef unsigned int UINT;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

#define CP_ACP 0
#define CP_UTF8 65001

// The machine's ANSI code page: the registry's SYSTEM\CurrentControlSet\Control\Nls\CodePage
// value ACP as the program first sees it, 1252 (Western European) when it is missing or names
// a code page this system does not have (1252, 28591 and 65001 are known).
WINBASEAPI UINT GetACP();
// As on Windows: cbMultiByte or cchWideChar -1 takes the text up to and with its terminator;
// an output size of 0 asks for the size needed; 0 and ERROR_INSUFFICIENT_BUFFER when it does
// not fit. Characters the code page cannot hold become lpDefaultChar's ("?" when none).
WINBASEAPI int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                   LPWSTR lpWideCharStr, int cchWideChar);
WINBASEAPI int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                   LPBOOL lpUsedDefaultChar);
