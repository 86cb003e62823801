// libFuzzer target: mutated descriptor sectors (seeded from the regression folder and from
// xorriso images) through the ISO 9660 descriptor parser.
#include <cstdint>
#include <vector>

#include "decode_iso_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 1 << 20) return 0;
  // An exact-size copy, so that a read one byte past the input is caught.
  std::vector<uint8_t> sector(Data, Data + Size);
  nt::fuzz::DecodeIsoDescriptor(sector.data(), ULONG(sector.size()));
  return 0;
}
