// Unix seconds to and from calendar fields, on four-year cycles starting at 1970.
#include <runtime/time.h>

namespace {

// Counts are for a common year; both directions add the leap day themselves from March on.
constexpr ULONG DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr ULONG DaysPerCycle = 1461;  // 1970, 1971, leap 1972, 1973

void Store(PULONG field, ULONG value) {
  if (field != nullptr) *field = value;
}

}  // namespace

VOID TimeBreakupUnix(LONG unixSeconds, PULONG year, PULONG month, PULONG day, PULONG hour,
                     PULONG minute, PULONG second) {
  ULONG s = static_cast<ULONG>(unixSeconds);
  Store(second, s % 60);
  Store(minute, s / 60 % 60);
  Store(hour, s / 3600 % 24);
  ULONG days = s / 86400;

  // For 29 February 2024, days is 19782: 13 whole cycles give 2022 and r = 789, then the 730
  // branch gives 2024 with r = 59.
  ULONG y = 1970 + 4 * (days / DaysPerCycle);
  ULONG r = days % DaysPerCycle;
  bool leap = false;
  // The leap year is third in the cycle, so the fourth starts at 365 + 365 + 366 = 1096.
  if (r >= 1096) {
    y += 3;
    r -= 1096;
  } else if (r >= 730) {
    y += 2;
    r -= 730;
    leap = true;
  } else if (r >= 365) {
    y += 1;
    r -= 365;
  }
  ULONG m = 0;
  ULONG start = 0;
  for (ULONG i = 0; i < 12; i++) {
    ULONG s0 = DaysBeforeMonth[i] + (leap && i >= 2 ? 1 : 0);
    // With r = 59 in a leap year, March starts at 60 and stops the scan at February, day 59 - 31 +
    // 1 = 29.
    if (s0 > r) break;
    m = i;
    start = s0;
  }
  Store(year, y);
  Store(month, m + 1);
  Store(day, r - start + 1);
}

LONG TimeBuildUnix(ULONG year, ULONG month, ULONG day, ULONG hour, ULONG minute, ULONG second) {
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59)
    return 0;
  ULONG a = year - 1970;
  ULONG days = (a / 4) * DaysPerCycle + (a % 4) * 365 + DaysBeforeMonth[month - 1] + day - 1;
  // The current cycle's leap day has passed in its fourth year, or from March in its third.
  if (a % 4 == 3 || (a % 4 == 2 && month >= 3)) days += 1;
  // Unsigned arithmetic: past 2038 the value wraps as the 32-bit result does.
  return static_cast<LONG>(((days * 24 + hour) * 60 + minute) * 60 + second);
}
