// NT system time, Unix seconds and the machine's zone bias.
#include <nt/ke.h>
#include <runtime/time.h>

namespace {

// Converts between NT time, counted in 100 ns units, and 32-bit Unix seconds, and lets the kernel
// apply the time zone. The local and UTC conversions pass through NT time in both directions, so
// they share TimeNtToUnix's range limits.
constexpr LONGLONG UnitsPerSecond = 10000000;
// 1970-01-01 as NT time.
constexpr LONGLONG UnixEpochNt = 116444736000000000LL;

}  // namespace

LONG TimeNtToUnix(LONGLONG ntTime) {
  if (ntTime < UnixEpochNt) return 0;
  LONGLONG seconds = (ntTime - UnixEpochNt) / UnitsPerSecond;
  // Past the signed 32-bit range the answer is 0, the same as for times before 1970 and for the
  // epoch itself.
  if (seconds > 0x7FFFFFFF) return 0;
  return static_cast<LONG>(seconds);
}

LONGLONG TimeUnixToNt(LONG unixSeconds) {
  // Widened before multiplying: a 32-bit product would overflow from 215 seconds on.
  return static_cast<LONGLONG>(unixSeconds) * UnitsPerSecond + UnixEpochNt;
}

LONG TimeLocalUnix() {
  LARGE_INTEGER system, local;
  KeQuerySystemTime(&system);
  ExSystemTimeToLocalTime(&system, &local);
  return TimeNtToUnix(local.QuadPart);
}

LONGLONG TimeNtZoneBias() {
  LARGE_INTEGER system, local;
  KeQuerySystemTime(&system);
  ExSystemTimeToLocalTime(&system, &local);
  // Positive when local time is ahead: one hour ahead gives 36000000000, which TimeUnixZoneBias
  // turns into 3600.
  return local.QuadPart - system.QuadPart;
}

LONG TimeUnixZoneBias() { return static_cast<LONG>(TimeNtZoneBias() / UnitsPerSecond); }

LONG TimeUnixLocalToUct(LONG localSeconds) {
  LARGE_INTEGER local, system;
  local.QuadPart = TimeUnixToNt(localSeconds);
  ExLocalTimeToSystemTime(&local, &system);
  return TimeNtToUnix(system.QuadPart);
}

LONG TimeUnixUctToLocal(LONG utcSeconds) {
  LARGE_INTEGER system, local;
  system.QuadPart = TimeUnixToNt(utcSeconds);
  ExSystemTimeToLocalTime(&system, &local);
  return TimeNtToUnix(local.QuadPart);
}
