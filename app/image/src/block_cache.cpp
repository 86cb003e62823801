#include "image/block_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/engine_status.h"
#include "image/portable_helpers.h"

namespace image {

int32_t BlockCache::Attach(DiscDevice& Device) {
  if (State_ != -1) return State_;
  Device_ = &Device;
  Ring_.fill(nullptr);
  Position_ = 0;
  Pages_.clear();
  State_ = 0;
  return 0;
}

// The ring is probed at offsets 0, 1, 3, 6, 10 ... behind the current slot, which reach all 32;
// an empty slot ends the probe.
BlockCache::CachePage* BlockCache::ProbeRing(uint32_t Block) {
  int slot = Position_;
  for (int i = 0; i < kRingSlots; ++i) {
    CachePage* page = Ring_[slot];
    if (!page) return nullptr;
    if (Block - page->FirstBlock < kPacketBlocks && Block >= page->FirstBlock) {
      Position_ = slot;
      return page;
    }
    slot = ((slot - (i + 1)) % kRingSlots + kRingSlots) % kRingSlots;
  }
  return nullptr;
}

void BlockCache::EnterAfterCurrent(CachePage* Page) {
  Position_ = (Position_ + 1) % kRingSlots;
  Ring_[Position_] = Page;
}

uint32_t BlockCache::Lookup(uint32_t Block, bool ReadPage, CachePage** Page) {
  *Page = nullptr;
  if (State_ != 0) return kStatusMissingArgument;
  if (!Pages_.empty()) {
    if ((*Page = ProbeRing(Block))) return 0;
    for (auto it = Pages_.rbegin(); it != Pages_.rend(); ++it)
      if (Block >= (*it)->FirstBlock && Block - (*it)->FirstBlock < kPacketBlocks) {
        *Page = it->get();
        EnterAfterCurrent(*Page);
        return 0;
      }
  }
  auto page = std::make_unique<CachePage>();
  page->FirstBlock = Block - Block % kPacketBlocks;
  page->Data.reset(new (std::nothrow) uint8_t[kPacketBytes]());
  if (!page->Data) return kStatusNoMemory;
  if (ReadPage)
    if (uint32_t s = Device_->ReadBlocks(page->Data.get(), page->FirstBlock, kPacketBlocks)) return s;
  *Page = page.get();
  Pages_.push_back(std::move(page));
  if (Pages_.size() == 1) Ring_[Position_] = *Page;
  else EnterAfterCurrent(*Page);
  return 0;
}

uint32_t BlockCache::Read(uint32_t Block, uint8_t** Pointer) {
  if (!Pointer) return kStatusMissingArgument;
  *Pointer = nullptr;
  CachePage* page;
  if (uint32_t s = Lookup(Block, true, &page)) return s;
  *Pointer = page->Data.get() + size_t(Block - page->FirstBlock) * kBlockSize;
  return 0;
}

uint32_t BlockCache::Write(uint32_t Block, const void* Data, bool NoRead) {
  if (!Data) return kStatusMissingArgument;
  CachePage* page;
  if (uint32_t s = Lookup(Block, !NoRead, &page)) return s;
  std::memcpy(page->Data.get() + size_t(Block - page->FirstBlock) * kBlockSize, Data, kBlockSize);
  page->Dirty = true;
  return 0;
}

uint32_t BlockCache::WriteRun(const void* Data, uint32_t FirstBlock, uint32_t Count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(Data);
  for (uint32_t i = 0; i < Count; ++i)
    if (uint32_t s = Write(FirstBlock + i, bytes + size_t(i) * kBlockSize, false)) return s;
  return 0;
}

uint32_t BlockCache::CopyOut(void* Buffer, uint32_t FirstBlock, uint32_t Count) {
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  while (Count) {
    const uint32_t step = std::min(Count, kPacketBlocks - FirstBlock % kPacketBlocks);
    uint8_t* cached;
    if (uint32_t s = Read(FirstBlock, &cached)) return s;
    std::memcpy(out, cached, size_t(step) * kBlockSize);
    out += size_t(step) * kBlockSize;
    FirstBlock += step;
    Count -= step;
  }
  return 0;
}

void BlockCache::Discard() {
  Pages_.clear();
  Ring_.fill(nullptr);
  Position_ = 0;
  State_ = -1;
}

uint32_t BlockCache::FlushAll() {
  if (State_ != 0) return 0;
  std::sort(Pages_.begin(), Pages_.end(),
            [](const auto& A, const auto& B) { return A->FirstBlock < B->FirstBlock; });
  uint32_t failed = 0;
  for (const auto& page : Pages_)
    if (page->Dirty) {
      // A page that could not be written is reported, never passed over as written.
      const uint32_t s = Device_->WriteBlockRun(page->FirstBlock, kPacketBlocks, page->Data.get());
      if (s && !failed) failed = s;
    }
  Discard();
  const uint32_t flushed = Device_->FlushCache();
  return failed ? failed : flushed;
}

}  // namespace image
