// Free blocks taken from a space bitmap: single blocks, and runs found in whole 32-bit words.
#include <gtest/gtest.h>
#include <image/free_space.h>

#include <vector>

namespace {

using namespace image;

// 128 blocks: 3 and 5 free in the first word, the second word wholly free but for block 63,
// the third and fourth wholly free.
std::vector<uint8_t> Bitmap() {
  std::vector<uint8_t> b(16, 0);
  b[0] = 0x28;
  for (int i = 4; i < 16; ++i) b[i] = 0xFF;
  b[7] = 0x7F;
  return b;
}

bool IsFree(const std::vector<uint8_t>& B, uint32_t Block) { return B[Block / 8] >> (Block % 8) & 1; }

TEST(FreeSpace, TakeFirstFreeClearsBitsInOrder) {
  std::vector<uint8_t> b = Bitmap();
  EXPECT_EQ(3, TakeFirstFree(b.data(), 128));
  EXPECT_EQ(5, TakeFirstFree(b.data(), 128));
  EXPECT_EQ(32, TakeFirstFree(b.data(), 128));
  EXPECT_FALSE(IsFree(b, 32));
  std::vector<uint8_t> none(4, 0);
  none[3] = 0x80;  // block 31, past the 31 bits the bitmap holds
  EXPECT_EQ(-1, TakeFirstFree(none.data(), 31));
}

TEST(FreeSpace, FindFreeRun) {
  struct Case {
    const char* What;
    uint32_t Count, Cursor, End;
    int64_t First;
    uint32_t CursorAfter;
  } cases[] = {
      {"a single block from the start", 1, 0, 128, 3, 4},
      {"a single block after the cursor", 1, 4, 128, 5, 6},
      {"none before the end", 1, 6, 32, -1, 6},
      {"a run skips a word with a taken block", 10, 0, 128, 64, 74},
      {"a run of two words", 40, 0, 128, 64, 104},
      {"a run starts on a word after the cursor", 5, 65, 128, 96, 101},
      {"no two free words after the cursor", 33, 65, 128, -1, 65},
      {"the run's words must lie before the end", 20, 64, 95, -1, 64},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Bitmap();
    uint32_t cursor = c.Cursor;
    EXPECT_EQ(c.First, FindFreeRun(c.Count, &cursor, c.End, b.data(), false)) << c.What;
    EXPECT_EQ(c.CursorAfter, cursor) << c.What;
    EXPECT_EQ(Bitmap(), b) << c.What << ": nothing taken";
  }
}

TEST(FreeSpace, FindFreeRunTakesWhatItFinds) {
  std::vector<uint8_t> b = Bitmap();
  uint32_t cursor = 0;
  ASSERT_EQ(64, FindFreeRun(40, &cursor, 128, b.data(), true));
  for (uint32_t block = 64; block < 104; ++block) EXPECT_FALSE(IsFree(b, block)) << block;
  EXPECT_TRUE(IsFree(b, 104));
  cursor = 0;
  EXPECT_EQ(-1, FindFreeRun(40, &cursor, 128, b.data(), true)) << "the taken words are no longer free";
}

}  // namespace
