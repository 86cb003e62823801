// Parsing the ISO 9660 primary volume descriptor.
#include "iso9660/iso9660_descriptor.h"

#include <cstring>

namespace nt {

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
