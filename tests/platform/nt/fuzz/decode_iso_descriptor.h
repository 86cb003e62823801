// What the ISO 9660 fuzz target and its regression test do with one input: parse it as the
// sector of a primary volume descriptor and check what a parse that succeeds promises.
#pragma once
#include <cstdlib>

#include "iso9660/iso9660_descriptor.h"

namespace nt::fuzz {

inline void DecodeIsoDescriptor(const UCHAR* Data, ULONG Length) {
  IsoVolume volume;
  if (!ParseIsoPrimaryDescriptor(Data, Length, &volume)) return;
  if (volume.LabelChars > kIsoVolumeIdentifierChars) std::abort();
  for (USHORT i = 0; i < volume.LabelChars; ++i)
    if (volume.Label[i] < 0x20 || volume.Label[i] > 0x7E) std::abort();
}

}  // namespace nt::fuzz
