// INI-style profiles read and written in kernel mode.
//
// File names are wide: null means "WIN.INI"; a name starting with "\" or "/", or with a colon
// as its second character, is a full path (one of the forms of runtime/files.h); any other is
// taken relative to "\SystemRoot\". Full paths are limited to 260 characters. One file is kept
// in memory at a time; names ending in ".KCF" are scrambled files (runtime/kcf.h), readable but
// never written. Callers hold the system lock: the cache is not guarded otherwise.
#pragma once
#include <runtime/export.h>

// The value of the key, or with a null key every key of the section, each ended by a NUL, with
// one more NUL after the last (the result is then the length of the first key). A missing
// section or key, or a file that cannot be read, gives the default (or an empty text). The
// result is the number of characters returned.
ZEVRTL_API ULONG GetPrivateProfileString(const char* section, const char* key,
                                         const char* defaultValue, char* buffer, ULONG size,
                                         const WCHAR* fileName);
// 1 when written or already equal (without regard to case); 0 on failure, the file then
// unchanged. The file is rewritten whole through a temporary file that replaces it in one step.
ZEVRTL_API UCHAR WritePrivateProfileString(const char* section, const char* key,
                                           const char* value, const WCHAR* fileName);
// The value read with atol (decimal, or hexadecimal after "0x"); the default when it is absent
// or empty.
ZEVRTL_API ULONG GetPrivateProfileLong(const char* section, const char* key, ULONG defaultValue,
                                       const WCHAR* fileName);
// Writes the value as ltoa radix 16 writes it ("0xFF", or a single digit for 0 to 9).
ZEVRTL_API UCHAR WritePrivateProfileLong(const char* section, const char* key, ULONG value,
                                         const WCHAR* fileName);
// Forgets the file held in memory; the next call reads it again.
ZEVRTL_API VOID ClearProfileCache();

// Files of this size or larger are not read.
#define PROFILE_MAX_SIZE 60000
#define PROFILE_MAX_PATH 260
