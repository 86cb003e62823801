// Conversions between NT system time (100 ns since 1601, 64-bit), Unix seconds (signed 32-bit
// since 1970) and calendar fields. Local time is system time shifted by the machine's zone bias.
#pragma once
#include <runtime/export.h>

// Current local time in Unix seconds; 0 when outside the Unix range.
ZEVRTL_API LONG TimeLocalUnix();
// 0 when the time falls outside 1970-01-01 .. 2038-01-19 03:14:07.
ZEVRTL_API LONG TimeNtToUnix(LONGLONG ntTime);
ZEVRTL_API LONGLONG TimeUnixToNt(LONG unixSeconds);
// Local time minus system time now, in 100 ns units.
ZEVRTL_API LONGLONG TimeNtZoneBias();
// The same bias in seconds.
ZEVRTL_API LONG TimeUnixZoneBias();
ZEVRTL_API LONG TimeUnixLocalToUct(LONG localSeconds);
ZEVRTL_API LONG TimeUnixUctToLocal(LONG utcSeconds);

// Calendar fields (month and day from 1). The seconds are read as unsigned, so values past
// 2038 that TimeBuildUnix wrapped into the sign bit break up into their true dates up to 2099
// (every fourth year is taken as a leap year). Null field pointers are skipped.
ZEVRTL_API VOID TimeBreakupUnix(LONG unixSeconds, PULONG year, PULONG month, PULONG day,
                                PULONG hour, PULONG minute, PULONG second);
// 0 unless year >= 1970, 1 <= month <= 12, 1 <= day <= 31, hour <= 23, minute and second
// <= 59. The day is not checked against the month (February 31 runs into March). The result
// wraps in 32 bits past 2038.
ZEVRTL_API LONG TimeBuildUnix(ULONG year, ULONG month, ULONG day, ULONG hour, ULONG minute,
                              ULONG second);
