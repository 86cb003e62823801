// libFuzzer target: a mutated disc image scanned for its ISO 9660 tree and read by the disc
// image engine's UDF reader as the application reads a closed disc (volume_input.h has the input's layout).
#include <cstddef>
#include <cstdint>

#include "volume_input.h"
#include "volume_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> image = image::fuzz::ImageOfInput(Data, Size);
  if (!image.empty()) image::fuzz::ReadWholeVolume(image);
  return 0;
}
