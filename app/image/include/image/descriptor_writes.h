// Descriptors rewritten through a block cache when a session close changes them: a space
// bitmap after blocks were taken from it, and a descriptor one of whose extents gives up its
// first bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/block_cache.h"

namespace image {

// The space bitmap descriptor in Descriptor (its header and bits) resealed and written at its
// tag location + PartitionStart: 24 + its byte count, in whole blocks, at most MaxBlocks. 0,
// kStatusMalformedDisc when the buffer does not hold what its header counts, or a cache status.
uint32_t WriteSpaceBitmap(BlockCache& Cache, uint32_t PartitionStart, std::vector<uint8_t>& Descriptor,
                          uint32_t MaxBlocks);
// The extent (an extent_ad at ExtentOffset of Descriptor's block) shortened by Bytes at its
// start, which moves by Bytes / 2048 blocks; the descriptor resealed and written at its tag
// location. 0, kStatusMalformedDisc when the extent does not lie in the block or is shorter
// than Bytes, or a cache status.
uint32_t WriteShortenedDescriptor(BlockCache& Cache, std::vector<uint8_t>& Descriptor, size_t ExtentOffset,
                                  uint32_t Bytes);

}  // namespace image
