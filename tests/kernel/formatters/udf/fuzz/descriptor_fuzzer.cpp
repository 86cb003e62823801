// libFuzzer target: mutated descriptor blocks (seeded from mkudffs volumes) through the readers.
#include <cstdint>
#include <vector>

#include "decode_any_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 1 << 20) return 0;
  // An exact-size copy, so that a read one byte past the input is caught.
  std::vector<uint8_t> block(Data, Data + Size);
  udf::fuzz::DecodeAnyDescriptor(block.data(), ULONG(block.size()));
  return 0;
}
