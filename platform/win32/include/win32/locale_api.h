// The machine's locale as programs format numbers with it. The machine has one locale, U.S.
// English; the user's own separators in HKEY_CURRENT_USER "Control Panel\International"
// (sDecimal, sThousand) take the place of its own, as on Windows.
#pragma once
#include "win32/base_types.h"

typedef DWORD LCID;
typedef DWORD LCTYPE;
typedef unsigned int UINT;

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_SDECIMAL 0x0000000Eu
#define LOCALE_STHOUSAND 0x0000000Fu
#define LOCALE_SABBREVLANGNAME 0x00000003u
#define LOCALE_IDIGITS 0x00000011u
#define LOCALE_ILZERO 0x00000012u
#define LOCALE_INEGNUMBER 0x00001010u

struct NUMBERFMTA {
  UINT NumDigits;       // decimals
  UINT LeadingZero;     // 0: ".5", 1: "0.5"
  UINT Grouping;        // 0 none, 3 thousands, 32 a group of 3 then of 2
  LPSTR lpDecimalSep;
  LPSTR lpThousandSep;
  UINT NegativeOrder;   // 0 "(1.1)", 1 "-1.1", 2 "- 1.1", 3 "1.1-", 4 "1.1 -"
};

// U.S. English (0x0409).
WINBASEAPI LCID GetUserDefaultLCID();
WINBASEAPI LCID GetSystemDefaultLCID();
// The locale's text for LCType; cchData 0 asks for the size with the terminator. 0 with
// ERROR_INSUFFICIENT_BUFFER when it does not fit, ERROR_INVALID_FLAGS for a type not served.
WINBASEAPI int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
// lpValue: an optional "-", digits, optionally "." and digits; rounded half up to the decimals.
// lpFormat null: the locale's own format. Returns the characters written with the terminator
// (cchNumber 0: the size needed), 0 with ERROR_INVALID_PARAMETER for another value or format,
// ERROR_INSUFFICIENT_BUFFER when it does not fit.
WINBASEAPI int GetNumberFormatA(LCID Locale, DWORD dwFlags, LPCSTR lpValue, const NUMBERFMTA* lpFormat,
                                LPSTR lpNumberStr, int cchNumber);

// Dates and times in the machine's locale: pictures of "d", "dd", "ddd", "dddd", "M", "MM",
// "MMM", "MMMM", "y", "yy", "yyyy", "g" for dates and "h", "hh", "H", "HH", "m", "mm", "s",
// "ss", "t", "tt" for times, text in single quotes as written. The user's own pictures
// (sShortDate, sLongDate, sTimeFormat) take the place of the locale's ("M/d/yyyy",
// "dddd, MMMM d, yyyy", "h:mm:ss tt") unless LOCALE_NOUSEROVERRIDE.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;  // 1..12
  WORD wDayOfWeek;  // 0 Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;
typedef const SYSTEMTIME* LPCSYSTEMTIME;

#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u
#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

// lpDate/lpTime null: the local time now. A picture with a flag that chooses one, or a date or
// time out of range, gives ERROR_INVALID_FLAGS or ERROR_INVALID_PARAMETER; the characters written
// with the terminator otherwise (cch 0: the size needed).
WINBASEAPI int GetDateFormatA(LCID Locale, DWORD dwFlags, LPCSYSTEMTIME lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                              int cchDate);
WINBASEAPI int GetTimeFormatA(LCID Locale, DWORD dwFlags, LPCSYSTEMTIME lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                              int cchTime);
// The clock now, in the machine's local time zone and in UTC.
WINBASEAPI VOID GetLocalTime(LPSYSTEMTIME lpSystemTime);
WINBASEAPI VOID GetSystemTime(LPSYSTEMTIME lpSystemTime);
// FALSE (ERROR_INVALID_PARAMETER) for a time past the year 30827.
WINBASEAPI BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
// A UTC file time moved by the machine's local time-zone offset at that instant.
WINBASEAPI BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
