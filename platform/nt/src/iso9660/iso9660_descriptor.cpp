// Parsing the ISO 9660 primary volume descriptor.
#include "iso9660/iso9660_descriptor.h"

#include <cstring>

namespace nt {
namespace {

// Days from 1601-01-01 to the given date of the proleptic Gregorian calendar.
LONGLONG DaysSince1601(LONGLONG Year, ULONG Month, ULONG Day) {
  Year -= Month <= 2;
  const LONGLONG era = Year / 400;
  const LONGLONG yearOfEra = Year - era * 400;
  const LONGLONG dayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const LONGLONG dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 584694;  // days from 0000-03-01 to 1601-01-01
}

// A directory record's seven-byte recording time (years since 1900, month, day, hour, minute,
// second, offset from UTC in quarter hours) in 100 ns units since 1601; 0 when it is no date.
LONGLONG RecordTime(const UCHAR* T) {
  const auto offset = static_cast<signed char>(T[6]);
  if (T[1] < 1 || T[1] > 12 || T[2] < 1 || T[2] > 31 || T[3] > 23 || T[4] > 59 || T[5] > 59 || offset < -48 ||
      offset > 52)
    return 0;
  const LONGLONG seconds = DaysSince1601(1900 + T[0], T[1], T[2]) * 86400 + T[3] * 3600 + T[4] * 60 + T[5] -
                           static_cast<LONGLONG>(offset) * 15 * 60;
  return seconds * 10000000;
}

}  // namespace

bool ParseIsoPrimaryDescriptor(const UCHAR* Sector, ULONG Length, IsoVolume* Out) {
  if (!Sector || Length < kIsoSectorSize) return false;
  IsoPrimaryVolumeDescriptor d;
  memcpy(&d, Sector, sizeof(d));
  if (d.Type != kIsoPrimaryDescriptorType || memcmp(d.StandardIdentifier, "CD001", 5) != 0 ||
      d.Version != kIsoDescriptorVersion)
    return false;
  ULONG chars = kIsoVolumeIdentifierChars;
  while (chars && (d.VolumeIdentifier[chars - 1] == ' ' || d.VolumeIdentifier[chars - 1] == 0)) --chars;
  for (ULONG i = 0; i < chars; ++i) {
    auto c = static_cast<UCHAR>(d.VolumeIdentifier[i]);
    Out->Label[i] = c < 0x20 || c > 0x7E ? u'_' : static_cast<WCHAR>(c);
  }
  Out->LabelChars = static_cast<USHORT>(chars);
  Out->Blocks = d.VolumeSpaceSizeLe;
  Out->Recorded = RecordTime(d.RootRecord + kIsoRecordTimeOffset);
  // The descriptor's bytes folded into a word: a new disc almost always differs.
  ULONG serial = 0;
  for (ULONG i = 0; i < kIsoSectorSize; i += 4) {
    ULONG word;
    memcpy(&word, Sector + i, sizeof(word));
    serial = (serial << 1 | serial >> 31) ^ word;
  }
  Out->Serial = serial;
  return true;
}

}  // namespace nt
