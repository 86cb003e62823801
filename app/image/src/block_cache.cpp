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

// A page's blocks from Page.Blocks on are read: the rest of the packet when the disc has it,
// else only up to End, which is all the access needs when the disc ends inside this packet.
uint32_t BlockCache::FillPage(CachePage& Page, uint32_t End) {
  uint8_t* at = Page.Data.get() + size_t(Page.Blocks) * kBlockSize;
  const uint32_t whole = Device_->ReadBlocks(at, Page.FirstBlock + Page.Blocks, kPacketBlocks - Page.Blocks);
  if (whole == 0) {
    Page.Blocks = kPacketBlocks;
    return 0;
  }
  // A failed read may have left part of its data: past the page's blocks it stays zeros.
  std::memset(at, 0, size_t(kPacketBlocks - Page.Blocks) * kBlockSize);
  if (End <= Page.Blocks) return 0;
  if (End == kPacketBlocks) return whole;
  if (uint32_t s = Device_->ReadBlocks(at, Page.FirstBlock + Page.Blocks, End - Page.Blocks)) return s;
  Page.Blocks = End;
  return 0;
}

BlockCache::CachePage* BlockCache::FindPage(uint32_t Block) {
  if (Pages_.empty()) return nullptr;
  if (CachePage* page = ProbeRing(Block)) return page;
  for (auto it = Pages_.rbegin(); it != Pages_.rend(); ++it)
    if (Block >= (*it)->FirstBlock && Block - (*it)->FirstBlock < kPacketBlocks) {
      EnterAfterCurrent(it->get());
      return it->get();
    }
  return nullptr;
}

// Needed: the leading blocks of the page the access needs from the disc (none for a write
// without reading).
uint32_t BlockCache::Lookup(uint32_t Block, uint32_t Needed, CachePage** Page) {
  *Page = nullptr;
  if (State_ != 0) return kStatusMissingArgument;
  if (CachePage* page = FindPage(Block)) {
    if (Needed != kNoRead && page->Blocks < Needed)
      if (uint32_t s = FillPage(*page, Needed)) return s;
    *Page = page;
    return 0;
  }
  auto page = std::make_unique<CachePage>();
  page->FirstBlock = Block - Block % kPacketBlocks;
  // Left unset here: FillPage reads or zeros every block of the page.
  page->Data.reset(new (std::nothrow) uint8_t[kPacketBytes]);
  if (!page->Data) return kStatusNoMemory;
  // A page made without reading is the writer's whole packet, zeros where it writes nothing.
  if (Needed == kNoRead) {
    std::memset(page->Data.get(), 0, kPacketBytes);
    page->Blocks = kPacketBlocks;
  } else if (uint32_t s = FillPage(*page, Needed)) {
    return s;
  }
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
  if (uint32_t s = Lookup(Block, Block % kPacketBlocks + 1, &page)) return s;
  *Pointer = page->Data.get() + size_t(Block - page->FirstBlock) * kBlockSize;
  return 0;
}

uint32_t BlockCache::Write(uint32_t Block, const void* Data, bool NoRead) {
  if (!Data) return kStatusMissingArgument;
  CachePage* page;
  const uint32_t offset = Block % kPacketBlocks;
  // Only the blocks before this one must come from the disc: this one is replaced.
  if (uint32_t s = Lookup(Block, NoRead ? kNoRead : offset, &page)) return s;
  std::memcpy(page->Data.get() + size_t(offset) * kBlockSize, Data, kBlockSize);
  page->Blocks = std::max(page->Blocks, offset + 1);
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
      const uint32_t s = Device_->WriteBlockRun(page->FirstBlock, page->Blocks, page->Data.get());
      if (s && !failed) failed = s;
    }
  Discard();
  const uint32_t flushed = Device_->FlushCache();
  return failed ? failed : flushed;
}

}  // namespace image
