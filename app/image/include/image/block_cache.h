// A write-back cache of 32-block pages over a DiscDevice, through which the UDF reader and the
// engine's writers touch single 2048-byte blocks. Pages stay until FlushAll, which writes the
// dirty ones in ascending block order so that the recorder sees a forward-moving stream.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/disc_device.h"

namespace image {

class BlockCache {
 public:
  explicit BlockCache(DiscDevice& Device) : Device_(&Device) {}
  ~BlockCache() { FlushAll(); }
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // Only while detached (after FlushAll): takes Device and starts empty. Answers 0, or the
  // state word (0) when the cache was attached.
  int32_t Attach(DiscDevice& Device);
  bool Attached() const { return State_ == 0; }

  // A pointer to the cached block, valid until FlushAll. 0, kStatusNoMemory or a read status.
  uint32_t Read(uint32_t Block, uint8_t** Pointer);
  // Copies one block in and marks its page dirty; a new page is read first unless NoRead.
  uint32_t Write(uint32_t Block, const void* Data, bool NoRead);
  uint32_t WriteRun(const void* Data, uint32_t FirstBlock, uint32_t Count);
  uint32_t CopyOut(void* Buffer, uint32_t FirstBlock, uint32_t Count);
  // Writes every dirty page and frees every page, then flushes the drive; detaches. Answers the
  // first failing page write, else the drive flush's status.
  uint32_t FlushAll();
  // Drops every page, written or not, and detaches: what a writer that failed half-way leaves
  // unwritten.
  void Discard();

  size_t PageCount() const { return Pages_.size(); }

 private:
  struct CachePage {
    uint32_t FirstBlock;
    bool Dirty = false;
    // The leading blocks that hold the disc's data or a write: a disc whose last recorded block
    // is mid-packet has no more to read, and a flush writes no more than these.
    uint32_t Blocks = 0;
    std::unique_ptr<uint8_t[]> Data;
  };
  static constexpr int kRingSlots = 32;

  // Lookup's Needed for a write that reads nothing.
  static constexpr uint32_t kNoRead = UINT32_MAX;
  uint32_t Lookup(uint32_t Block, uint32_t Needed, CachePage** Page);
  CachePage* FindPage(uint32_t Block);
  uint32_t FillPage(CachePage& Page, uint32_t End);
  CachePage* ProbeRing(uint32_t Block);
  void EnterAfterCurrent(CachePage* Page);

  DiscDevice* Device_;
  int32_t State_ = 0;  // -1 while detached
  int Position_ = 0;
  std::array<CachePage*, kRingSlots> Ring_{};
  // Newest first, as the page list's head is the page made last.
  std::vector<std::unique_ptr<CachePage>> Pages_;
};

}  // namespace image
