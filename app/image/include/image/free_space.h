// Free blocks in a space bitmap: bit n (bit n % 8 of byte n / 8) is block n, set while the
// block is free. Runs of more than one block are found in whole 32-bit words, so that they
// start on a packet boundary.
#pragma once
#include <cstdint>

namespace image {

// Clears the first set bit of the Bits bits and answers its block; -1 when none is set.
int64_t TakeFirstFree(uint8_t* Bitmap, uint32_t Bits);
// From *Cursor up to End (a block count): the next free block (Count 1) or the first block of
// the next Count free blocks that start a run of fully free 32-bit words lying before End.
// *Cursor moves past the blocks found and, with Take, their bits are cleared. -1 when none.
int64_t FindFreeRun(uint32_t Count, uint32_t* Cursor, uint32_t End, uint8_t* Bitmap, bool Take);

}  // namespace image
