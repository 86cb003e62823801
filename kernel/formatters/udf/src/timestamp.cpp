// Timestamps of the layer's local Unix seconds. New timestamps are written as local time with
// the zone bias the volume took at mount or format; recorded zones are honoured on reading.
#include <runtime/time.h>
#include <udf/primitives.h>

namespace udf {

namespace {
constexpr USHORT kTypeMask = 0xF000;
constexpr USHORT kZoneMask = 0x0FFF;
constexpr LONG kSecondsPerMinute = 60;

// The 12-bit offset in minutes, sign-extended.
LONG ZoneMinutes(USHORT TypeAndTimezone) {
  LONG zone = TypeAndTimezone & kZoneMask;
  return zone & 0x800 ? zone - 0x1000 : zone;
}
}  // namespace

void TimestampFromUnixTime(Timestamp* Out, LocalTime Time, LONG ZoneBiasSeconds) {
  ULONG year, month, day, hour, minute, second;
  TimeBreakupUnix(Time, &year, &month, &day, &hour, &minute, &second);
  Out->Year = SHORT(year);
  Out->Month = UCHAR(month);
  Out->Day = UCHAR(day);
  Out->Hour = UCHAR(hour);
  Out->Minute = UCHAR(minute);
  Out->Second = UCHAR(second);
  Out->Centiseconds = Out->HundredsOfMicroseconds = Out->Microseconds = 0;
  USHORT zone = ZoneBiasSeconds == 0 ? kTimestampNoZone
                                     : USHORT((ZoneBiasSeconds / kSecondsPerMinute) & kZoneMask);
  Out->TypeAndTimezone = USHORT(kTimestampTypeLocal | zone);
}

LocalTime TimestampToUnixTime(const Timestamp* In) {
  // Fields out of range (a malformed disc) give 0 from the runtime, never a wild value.
  LONG value = TimeBuildUnix(ULONG(USHORT(In->Year)), In->Month, In->Day, In->Hour, In->Minute, In->Second);
  USHORT zone = In->TypeAndTimezone & kZoneMask;
  if ((In->TypeAndTimezone & kTypeMask) == kTimestampTypeLocal && zone != kTimestampNoZone)
    value = LONG(ULONG(value) + ULONG(TimeUnixZoneBias()) - ULONG(ZoneMinutes(zone) * kSecondsPerMinute));
  return value;
}

}  // namespace udf
