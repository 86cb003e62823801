// Dates and times as the machine's locale writes them.
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <string>

#include "locale_support.h"
#include "win32/error_codes.h"
#include "win32/locale_api.h"

namespace {

constexpr char kShortDate[] = "M/d/yyyy";
constexpr char kLongDate[] = "dddd, MMMM d, yyyy";
constexpr char kTimeFormat[] = "h:mm:ss tt";
constexpr size_t kMaxPicture = 80;  // as long as Windows lets a user's picture be
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr size_t kAbbreviation = 3;
constexpr DWORD kDateFlags = LOCALE_NOUSEROVERRIDE | DATE_SHORTDATE | DATE_LONGDATE;
constexpr DWORD kTimeFlags =
    LOCALE_NOUSEROVERRIDE | TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT;
// FILETIME counts 100 ns from 1601; the host's clock counts seconds from 1970.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
constexpr uint64_t kLastFileTimeSecond = 922314988799ull;  // the end of 30827, the last year a SYSTEMTIME holds
constexpr WORD kLastYear = 30827;

std::string Number(unsigned Value, size_t Width) {
  std::string text = std::to_string(Value);
  if (text.size() < Width) text.insert(0, Width - text.size(), '0');
  return text;
}

bool DaysInMonthValid(const SYSTEMTIME& T) {
  static constexpr WORD kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (T.wMonth < 1 || T.wMonth > 12 || T.wDay < 1 || T.wDay > kDays[T.wMonth - 1]) return false;
  const bool leap = (T.wYear % 4 == 0 && T.wYear % 100 != 0) || T.wYear % 400 == 0;
  return T.wYear >= 1601 && T.wYear <= kLastYear && (T.wMonth != 2 || T.wDay <= 28 || leap);
}

// The day of the week of the date itself (a caller's wDayOfWeek is not trusted).
unsigned DayOfWeek(const SYSTEMTIME& T) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  const int y = T.wYear - (T.wMonth < 3 ? 1 : 0);
  return static_cast<unsigned>((y + y / 4 - y / 100 + y / 400 + kOffsets[T.wMonth - 1] + T.wDay) % 7);
}

void FromTm(const std::tm& Tm, unsigned Milliseconds, SYSTEMTIME* Out) {
  Out->wYear = static_cast<WORD>(Tm.tm_year + 1900);
  Out->wMonth = static_cast<WORD>(Tm.tm_mon + 1);
  Out->wDayOfWeek = static_cast<WORD>(Tm.tm_wday);
  Out->wDay = static_cast<WORD>(Tm.tm_mday);
  Out->wHour = static_cast<WORD>(Tm.tm_hour);
  Out->wMinute = static_cast<WORD>(Tm.tm_min);
  Out->wSecond = static_cast<WORD>(Tm.tm_sec);
  Out->wMilliseconds = static_cast<WORD>(Milliseconds);
}

void Now(bool Local, SYSTEMTIME* Out) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  std::tm tm = {};
  if (Local)
    localtime_r(&tv.tv_sec, &tm);
  else
    gmtime_r(&tv.tv_sec, &tm);
  FromTm(tm, static_cast<unsigned>(tv.tv_usec / 1000), Out);
}

// The length of the run of the same letter at P.
size_t Run(const char* P) {
  size_t n = 1;
  while (P[n] == P[0]) ++n;
  return n;
}

// Expands a picture: Field writes a run of one of Letters; quoted text and anything else stay.
template <typename FieldWriter>
std::string Expand(const char* Picture, const char* Letters, FieldWriter Field) {
  std::string out;
  for (const char* p = Picture; *p;) {
    if (*p == '\'') {
      // "''" inside or outside quotes is one quote.
      for (++p; *p; ++p) {
        if (*p == '\'' && p[1] == '\'') {
          out += '\'';
          ++p;
        } else if (*p == '\'') {
          ++p;
          break;
        } else {
          out += *p;
        }
      }
      continue;
    }
    if (std::strchr(Letters, *p)) {
      const size_t n = Run(p);
      Field(*p, n, &out);
      p += n;
      continue;
    }
    out += *p++;
  }
  return out;
}

std::string DateText(const SYSTEMTIME& T, const char* Picture) {
  return Expand(Picture, "dMyg", [&](char Letter, size_t N, std::string* Out) {
    switch (Letter) {
      case 'd':
        if (N <= 2) *Out += Number(T.wDay, N);
        else *Out += N == 3 ? std::string(kDayNames[DayOfWeek(T)], kAbbreviation) : kDayNames[DayOfWeek(T)];
        break;
      case 'M':
        if (N <= 2) *Out += Number(T.wMonth, N);
        else *Out += N == 3 ? std::string(kMonthNames[T.wMonth - 1], kAbbreviation) : kMonthNames[T.wMonth - 1];
        break;
      case 'y':
        if (N <= 2) *Out += N == 1 ? std::to_string(T.wYear % 100) : Number(T.wYear % 100, 2);
        else *Out += Number(T.wYear, 4);
        break;
      default: *Out += "A.D."; break;  // "g", the era
    }
  });
}

std::string TimeText(const SYSTEMTIME& T, const char* Picture, DWORD Flags) {
  std::string text = Expand(Picture, "hHmst", [&](char Letter, size_t N, std::string* Out) {
    const size_t width = N >= 2 ? 2 : 1;
    switch (Letter) {
      case 'h':
        if (Flags & TIME_FORCE24HOURFORMAT) *Out += Number(T.wHour, width);
        else *Out += Number(T.wHour % 12 ? T.wHour % 12 : 12, width);
        break;
      case 'H': *Out += Number(T.wHour, width); break;
      case 'm': if (!(Flags & TIME_NOMINUTESORSECONDS)) *Out += Number(T.wMinute, width); break;
      case 's': if (!(Flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS))) *Out += Number(T.wSecond, width); break;
      default:
        if (!(Flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT))) *Out += std::string(T.wHour < 12 ? "AM" : "PM", N >= 2 ? 2 : 1);
        break;
    }
  });
  // A field left out takes its separator with it ("h:mm:ss tt" without seconds is "h:mm tt").
  if (Flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) {
    std::string tidy;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool separator = text[i] == ':' || text[i] == ' ';
      const bool dangling = i + 1 == text.size() || text[i + 1] == ':' || text[i + 1] == ' ';
      if (!(separator && dangling)) tidy += text[i];
    }
    return tidy;
  }
  return text;
}

}  // namespace

WINBASEAPI int GetDateFormatA(LCID, DWORD dwFlags, LPCSYSTEMTIME lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                              int cchDate) {
  if ((dwFlags & ~kDateFlags) || (lpFormat && (dwFlags & (DATE_SHORTDATE | DATE_LONGDATE))) ||
      (dwFlags & DATE_SHORTDATE && dwFlags & DATE_LONGDATE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME t;
  if (lpDate)
    t = *lpDate;
  else
    Now(true, &t);
  if (cchDate < 0 || !DaysInMonthValid(t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string picture;
  if (lpFormat) {
    picture = lpFormat;
  } else {
    const bool isLong = dwFlags & DATE_LONGDATE;
    const char* own = isLong ? kLongDate : kShortDate;
    picture = (dwFlags & LOCALE_NOUSEROVERRIDE) ? own : win32::UserLocaleValue(isLong ? "sLongDate" : "sShortDate", own, kMaxPicture);
  }
  return win32::LocaleAnswer(DateText(t, picture.c_str()), lpDateStr, cchDate);
}

WINBASEAPI int GetTimeFormatA(LCID, DWORD dwFlags, LPCSYSTEMTIME lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                              int cchTime) {
  if (dwFlags & ~kTimeFlags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME t;
  if (lpTime)
    t = *lpTime;
  else
    Now(true, &t);
  if (cchTime < 0 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string picture = lpFormat ? lpFormat
                        : (dwFlags & LOCALE_NOUSEROVERRIDE) ? kTimeFormat
                                                            : win32::UserLocaleValue("sTimeFormat", kTimeFormat, kMaxPicture);
  return win32::LocaleAnswer(TimeText(t, picture.c_str(), dwFlags), lpTimeStr, cchTime);
}

WINBASEAPI VOID GetLocalTime(LPSYSTEMTIME lpSystemTime) { Now(true, lpSystemTime); }
WINBASEAPI VOID GetSystemTime(LPSYSTEMTIME lpSystemTime) { Now(false, lpSystemTime); }

namespace {
// A file time's ticks and its second on the system clock; false (ERROR_INVALID_PARAMETER) for
// none or one past the year 30827.
bool ReadFileTime(const FILETIME* Time, bool HasOut, uint64_t* Ticks, time_t* Unix) {
  if (!Time || !HasOut) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *Ticks = (uint64_t(Time->dwHighDateTime) << 32) | Time->dwLowDateTime;
  const uint64_t seconds = *Ticks / kTicksPerSecond;
  if (seconds > kLastFileTimeSecond) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *Unix = static_cast<time_t>(static_cast<int64_t>(seconds) - static_cast<int64_t>(kSecondsFrom1601To1970));
  return true;
}
}  // namespace

WINBASEAPI BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  uint64_t ticks = 0;
  time_t unix = 0;
  if (!ReadFileTime(lpFileTime, lpSystemTime != nullptr, &ticks, &unix)) return FALSE;
  std::tm tm = {};
  gmtime_r(&unix, &tm);
  FromTm(tm, static_cast<unsigned>(ticks % kTicksPerSecond / (kTicksPerSecond / 1000)), lpSystemTime);
  return TRUE;
}

WINBASEAPI BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  uint64_t ticks = 0;
  time_t unix = 0;
  if (!ReadFileTime(lpFileTime, lpLocalFileTime != nullptr, &ticks, &unix)) return FALSE;
  std::tm tm = {};
  localtime_r(&unix, &tm);
  const int64_t moved = static_cast<int64_t>(ticks) + static_cast<int64_t>(tm.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  const uint64_t local = moved < 0 ? 0 : static_cast<uint64_t>(moved);
  lpLocalFileTime->dwLowDateTime = static_cast<DWORD>(local);
  lpLocalFileTime->dwHighDateTime = static_cast<DWORD>(local >> 32);
  return TRUE;
}
