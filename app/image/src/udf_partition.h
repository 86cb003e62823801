// A partition of a recognised UDF volume as the reader maps blocks through it.
#pragma once
#include <udf/descriptor_reader.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "image/udf_volume.h"

namespace image {

// A record read from disc bytes, which need not be aligned for it.
template <typename T>
T Load(const uint8_t* Bytes) {
  T value;
  std::memcpy(&value, Bytes, sizeof value);
  return value;
}

struct UdfVolume::Partition {
  udf::PartitionMapKind Kind = udf::MAP_PHYSICAL;
  uint32_t Start = 0;
  uint32_t Length = 0;
  udf::ShortAd SpaceBitmap{};  // from the partition descriptor; length 0 when it has none
  uint32_t PacketLength = 0;                          // sparable
  std::vector<std::pair<uint32_t, uint32_t>> Spared;  // sparable: original packet, mapped
  std::vector<uint32_t> Vat;                          // virtual
};

}  // namespace image
