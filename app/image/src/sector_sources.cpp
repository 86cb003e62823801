/*
 * Reads disc blocks by three routes: straight from the device, from a copy of the blocks a VAT
 * names, or from a prefetched extent. Both readers must be loaded first; a null Device_ marks one
 * that isn't, and Read then refuses. Load sets Device_ last, so a failed load leaves the reader
 * unusable. Blocks not held in memory are fetched with ReadRun.
 */
#include "image/sector_sources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/engine_status.h"
#include "image/portable_helpers.h"

namespace image {

uint32_t ReadRun(DiscDevice& Device, void* Buffer, uint32_t FirstBlock, uint32_t Count) {
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  while (Count) {
    // Requests go to the device in pieces of at most kPacketBlocks. After a failure the pieces
    // already read stay in Buffer.
    const uint32_t step = std::min(Count, kPacketBlocks);
    if (uint32_t s = Device.ReadBlocks(out, FirstBlock, step)) return s;
    out += size_t(step) * kBlockSize;
    FirstBlock += step;
    Count -= step;
  }
  return 0;
}

void VatBlockReader::Reset() {
  Device_ = nullptr;
  Data_.clear();
  Data_.shrink_to_fit();
  Offsets_ = BlockMap();
}

uint32_t VatBlockReader::Load(DiscDevice& Device, const VatDescription& Vat) {
  Reset();
  std::vector<uint32_t> blocks;
  try {
    for (uint32_t e : Vat.Entries)
      if (e != BlockMap::kEmpty && uint64_t(e) + Vat.PartitionStart < BlockMap::kEmpty - 1)
        blocks.push_back(e + Vat.PartitionStart);
    std::ranges::sort(blocks);
    // Sorted and without repeats, a block's index here is also its place in Data_.
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    Data_.resize(blocks.size() * kBlockSize);
  } catch (const std::bad_alloc&) {
    Reset();
    return kStatusNoMemory;
  }
  if (!Offsets_.Init(uint32_t(blocks.size()))) {
    Reset();
    return kStatusNoMemory;
  }
  // Runs of consecutive physical blocks are read at once.
  for (size_t i = 0; i < blocks.size();) {
    // Blocks 100, 101, 102 and 200 take two reads, of 3 and 1 blocks, and 200 gets index 3.
    size_t j = i + 1;
    while (j < blocks.size() && blocks[j] == blocks[j - 1] + 1) ++j;
    if (uint32_t s = ReadRun(Device, Data_.data() + i * kBlockSize, blocks[i], uint32_t(j - i))) {
      Reset();
      return s;
    }
    for (size_t k = i; k < j; ++k) Offsets_.Insert(blocks[k], uint32_t(k));
    i = j;
  }
  Device_ = &Device;
  return 0;
}

uint32_t VatBlockReader::Read(void* Buffer, uint32_t FirstBlock, uint32_t Count) {
  if (!Device_) return kStatusMissingArgument;
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  for (uint32_t i = 0; i < Count; ++i) {
    const uint32_t at = Offsets_.Find(FirstBlock + i);
    // One miss sends the whole request to the device, overwriting what was copied so far.
    if (at == BlockMap::kEmpty) return ReadRun(*Device_, Buffer, FirstBlock, Count);
    std::memcpy(out + size_t(i) * kBlockSize, Data_.data() + size_t(at) * kBlockSize, kBlockSize);
  }
  return 0;
}

void ExtentPrefetchReader::Reset() {
  Device_ = nullptr;
  Data_.clear();
  Data_.shrink_to_fit();
  First_ = 0;
}

uint32_t ExtentPrefetchReader::Load(DiscDevice& Device, uint32_t FirstBlock, uint64_t ByteLength) {
  Reset();
  // A partial last block is dropped, so it isn't held in memory.
  const uint64_t blocks = ByteLength / kBlockSize;
  // A capacity of 0 turns this check off.
  if (blocks > Device.Media().CapacityBlocks && Device.Media().CapacityBlocks) return kStatusMalformedDisc;
  try {
    Data_.resize(size_t(blocks) * kBlockSize);
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
  if (uint32_t s = ReadRun(Device, Data_.data(), FirstBlock, uint32_t(blocks))) {
    Reset();
    return s;
  }
  Device_ = &Device;
  First_ = FirstBlock;
  return 0;
}

// A request is met wholly from memory or wholly from the device; the two are not mixed.
uint32_t ExtentPrefetchReader::Read(void* Buffer, uint32_t FirstBlock, uint32_t Count) {
  if (!Device_) return kStatusMissingArgument;
  const uint64_t held = Data_.size() / kBlockSize;
  if (FirstBlock >= First_ && uint64_t(FirstBlock) - First_ + Count < held) {
    std::memcpy(Buffer, Data_.data() + size_t(FirstBlock - First_) * kBlockSize, size_t(Count) * kBlockSize);
    return 0;
  }
  return ReadRun(*Device_, Buffer, FirstBlock, Count);
}

}  // namespace image
