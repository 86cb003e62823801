/*
 * Finds free blocks in a bitmap where a set bit means free, lowest bit first in each byte, and
 * clears the bits of blocks that are taken. Both searches return a block number, or -1 when
 * nothing fits.
 */
#include "image/free_space.h"

#include <cstddef>

namespace image {

namespace {
constexpr uint32_t kWordBits = 32;

bool IsFree(const uint8_t* Bitmap, uint32_t Block) { return Bitmap[Block / 8] >> (Block % 8) & 1; }
void MarkTaken(uint8_t* Bitmap, uint32_t Block) { Bitmap[Block / 8] &= uint8_t(~(1u << (Block % 8))); }

bool WordIsFree(const uint8_t* Bitmap, uint32_t Word) {
  const uint8_t* b = Bitmap + std::size_t(Word) * 4;
  return (b[0] & b[1] & b[2] & b[3]) == 0xFF;
}
}  // namespace

int64_t TakeFirstFree(uint8_t* Bitmap, uint32_t Bits) {
  for (uint32_t byte = 0; byte < (uint64_t(Bits) + 7) / 8; ++byte) {
    if (!Bitmap[byte]) continue;
    for (uint32_t block = byte * 8; block < Bits && block < byte * 8 + 8; ++block)
      if (IsFree(Bitmap, block)) {
        MarkTaken(Bitmap, block);
        return block;
      }
  }
  return -1;
}

int64_t FindFreeRun(uint32_t Count, uint32_t* Cursor, uint32_t End, uint8_t* Bitmap, bool Take) {
  if (!Count || !Cursor || !Bitmap) return -1;
  int64_t first = -1;
  if (Count == 1) {
    for (uint32_t block = *Cursor; block < End && first < 0; ++block)
      if (IsFree(Bitmap, block)) first = block;
  } else {
    // Runs of two or more are sought in wholly free 32-bit words, so they start on a multiple of
    // 32. Count 40 needs 2 words: from cursor 33 the search starts at word 2, and if words 2 and 3
    // are free, first is 64 and the cursor moves to 104.
    const uint32_t words = uint32_t((uint64_t(Count) + kWordBits - 1) / kWordBits);
    const uint32_t endWord = End / kWordBits;
    uint32_t run = 0;
    for (uint64_t word = (uint64_t(*Cursor) + kWordBits - 1) / kWordBits; word < endWord && first < 0; ++word) {
      run = WordIsFree(Bitmap, uint32_t(word)) ? run + 1 : 0;
      if (run == words) first = int64_t(word + 1 - words) * kWordBits;
    }
  }
  if (first < 0) return -1;
  *Cursor = uint32_t(first) + Count;
  if (Take)
    for (uint32_t block = uint32_t(first); block < uint32_t(first) + Count; ++block) MarkTaken(Bitmap, block);
  return first;
}

}  // namespace image
