/*
 * Checks descriptors held in memory, refreshes their tags and writes them to the disc through the
 * block cache. Size, CRC range and extent checks come before the first change, so a descriptor
 * that fails them leaves both the caller's buffer and the cache untouched. The tag is refreshed
 * after the last edit, in the caller's own buffer, and the block address comes from the tag's
 * location.
 */
#include "image/descriptor_writes.h"

#include <udf/ecma167.h>

#include <algorithm>
#include <cstring>

#include "image/descriptor_library.h"
#include "image/engine_status.h"
#include "image/portable_helpers.h"

namespace image {

namespace {
// Whether the bytes the tag's CRC covers lie in the buffer.
bool CrcFits(const std::vector<uint8_t>& Descriptor) {
  // The copy reads a whole tag, so callers must first make sure that the buffer holds at least
  // that much.
  udf::DescriptorTag tag;
  std::memcpy(&tag, Descriptor.data(), sizeof tag);
  return sizeof tag + size_t(tag.DescriptorCrcLength) <= Descriptor.size();
}
}  // namespace

uint32_t WriteSpaceBitmap(BlockCache& Cache, uint32_t PartitionStart, std::vector<uint8_t>& Descriptor,
                          uint32_t MaxBlocks) {
  if (Descriptor.size() < sizeof(udf::SpaceBitmapDescriptor)) return kStatusMalformedDisc;
  udf::SpaceBitmapDescriptor header;
  std::memcpy(&header, Descriptor.data(), sizeof header);
  // The sum is 64-bit, so a huge NumberOfBytes cannot wrap to a small count. When MaxBlocks is the
  // smaller, only the leading blocks of the bitmap are written.
  const uint64_t blocks = std::min<uint64_t>(BlocksOf(sizeof header + uint64_t(header.NumberOfBytes)), MaxBlocks);
  if (blocks * kBlockSize > Descriptor.size() || !CrcFits(Descriptor) ||
      uint64_t(header.Tag.TagLocation) + PartitionStart + blocks > UINT32_MAX)
    return kStatusMalformedDisc;
  RefreshDescriptorTag(reinterpret_cast<udf::DescriptorTag*>(Descriptor.data()));
  // The tag's location counts from the partition's start. The check above keeps this 32-bit sum,
  // and the addresses in the loop, from wrapping.
  const uint32_t first = header.Tag.TagLocation + PartitionStart;
  for (uint32_t i = 0; i < blocks; ++i)
    if (uint32_t s = Cache.Write(first + i, Descriptor.data() + size_t(i) * kBlockSize, false)) return s;
  return 0;
}

uint32_t WriteShortenedDescriptor(BlockCache& Cache, std::vector<uint8_t>& Descriptor, size_t ExtentOffset,
                                  uint32_t Bytes) {
  if (Descriptor.size() < kBlockSize || ExtentOffset < sizeof(udf::DescriptorTag) ||
      ExtentOffset + sizeof(udf::ExtentAd) > kBlockSize || !CrcFits(Descriptor))
    return kStatusMalformedDisc;
  udf::ExtentAd extent;
  std::memcpy(&extent, Descriptor.data() + ExtentOffset, sizeof extent);
  if (extent.Length < Bytes) return kStatusMalformedDisc;
  // The extent loses its front and keeps its end: taking three blocks' worth of bytes moves
  // Location 100 to 103 and shortens Length by the same bytes.
  extent.Length -= Bytes;
  extent.Location += Bytes / kBlockSize;
  std::memcpy(Descriptor.data() + ExtentOffset, &extent, sizeof extent);
  auto* tag = reinterpret_cast<udf::DescriptorTag*>(Descriptor.data());
  RefreshDescriptorTag(tag);
  // Here the tag's location is used as the disc block itself, with no partition start added.
  return Cache.Write(tag->TagLocation, Descriptor.data(), false);
}

}  // namespace image
