// The image reader fuzz target's input and its regression cases: a small header, then the
// disc's non-empty blocks as {block number, 2048 bytes}; every other block of the disc is zero.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace image::fuzz {

// Header: medium kind (unused here), version, reserved, the disc's size in blocks.
constexpr size_t kHeaderBytes = 8;
constexpr uint32_t kMaxBlocks = 1u << 16;

// The disc image an input describes; empty when the header is short or the size out of range.
inline std::vector<uint8_t> ImageOfInput(const uint8_t* Data, size_t Size) {
  if (Size < kHeaderBytes) return {};
  uint32_t blocks;
  std::memcpy(&blocks, Data + 4, sizeof blocks);
  if (blocks == 0 || blocks > kMaxBlocks) return {};
  std::vector<uint8_t> image(size_t(blocks) * 2048, 0);
  for (size_t at = kHeaderBytes; at + 4 + 2048 <= Size; at += 4 + 2048) {
    uint32_t block;
    std::memcpy(&block, Data + at, sizeof block);
    if (block < blocks) std::memcpy(image.data() + size_t(block) * 2048, Data + at + 4, 2048);
  }
  return image;
}

}  // namespace image::fuzz
