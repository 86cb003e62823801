// Number texts, wildcard matching and the machine's character conversions (ANSI code page
// Windows-1252).
#pragma once
#include <runtime/export.h>

namespace Rtl {

// Radix 16: "0x" and upper-case digits without leading zeros, except that 0 to 9 are written
// as the bare digit ("0", "9", "0xA", "0x100"). Radix 10: unsigned decimal. Any other radix
// empties the buffer and returns null. The buffer needs 11 bytes.
ZEVRTL_CPP_API char* ltoa(ULONG value, char* buffer, ULONG radix);
// Decimal, or hexadecimal after an "x" met while the value is still 0 ("0x1A", "x1A",
// "00x1A"). Any other character, a sign or a blank included, makes the result 0. Null gives 0.
// Wraps in 32 bits.
ZEVRTL_CPP_API ULONG atol(const char* text);

// Upper case of a UTF-16 unit: ASCII, Latin-1 and the common European letters.
ZEVRTL_CPP_API WCHAR towupper(WCHAR c);
// Windows-1252 to UTF-16 and back. At most maximum units are stored, with a terminator when
// it fits; the result counts the units stored without the terminator. A null destination
// returns the length the whole text would take. Units with no Windows-1252 byte become "?".
ZEVRTL_CPP_API ULONG mbstowcs(WCHAR* wide, const char* narrow, ULONG maximum);
ZEVRTL_CPP_API ULONG wcstombs(char* narrow, const WCHAR* wide, ULONG maximum);

}  // namespace Rtl

// Wildcard match of two names; either may hold "*" (any run, also empty) and "?" (exactly one
// character). Letters compare without regard to case. 1 on a match, else 0. Backtracking is
// bounded (49 saved alternatives, and a cap on the total steps): a pathological pattern gives
// 0 rather than running on.
ZEVRTL_API UCHAR StrMatch(const char* a, const char* b);
ZEVRTL_API UCHAR WcsMatch(const WCHAR* a, const WCHAR* b);
