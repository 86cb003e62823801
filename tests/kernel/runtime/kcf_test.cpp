// The .KCF scrambler: reversibility, position dependence and the unusable-key failure.
#include <gtest/gtest.h>
#include <runtime/kcf.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

// Produces repeatable pseudo-random bytes that the tests feed through the scrambler, which changes
// its buffer in place. Equal lengths give equal bytes, so a test can call this again for a fresh
// copy instead of saving one. The tests compare such buffers before and after a pass, or after two
// differing passes.
std::vector<UCHAR> Sample(size_t n) {
  std::vector<UCHAR> v(n);
  ULONG x = 12345;
  for (UCHAR& b : v) {
    x = x * 1103515245 + 12345;
    b = static_cast<UCHAR>(x >> 16);
  }
  return v;
}

TEST(Kcf, ScrambleThenDescrambleRestoresEveryLength) {
  // The lengths sit on both sides of 256, where the position pattern starts over.
  for (size_t n : {0u, 1u, 255u, 256u, 257u, 4000u}) {
    std::vector<UCHAR> plain = Sample(n);
    std::vector<UCHAR> data = plain;
    ASSERT_EQ(KcfScramble(data.data(), static_cast<ULONG>(n)), 1);
    // An empty buffer cannot differ from its copy, so the short lengths skip this check.
    if (n >= 16) {
      EXPECT_NE(data, plain);
    }
    ASSERT_EQ(KcfDescramble(data.data(), static_cast<ULONG>(n)), 1);
    EXPECT_EQ(data, plain) << n;
  }
}

TEST(Kcf, EqualBytesScrambleDifferentlyByPositionAndRepeatEvery256) {
  std::vector<UCHAR> data(512, ' ');
  KcfScramble(data.data(), 512);
  std::set<UCHAR> distinct(data.begin(), data.begin() + 256);
  EXPECT_GT(distinct.size(), 64u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 256, data.begin() + 256));
}

// Readers that de-scramble a file in 256-byte blocks get the same text as a whole-buffer pass.
TEST(Kcf, BlockwiseDescrambleMatchesWholeBuffer) {
  std::vector<UCHAR> text = Sample(1000);
  std::vector<UCHAR> whole = text, blocks = text;
  KcfDescramble(whole.data(), 1000);
  // Blocks start at 0, 256, 512 and 768, the last with 232 bytes. Each start is a multiple of 256,
  // so the pattern is in step with the whole-buffer pass.
  for (size_t at = 0; at < 1000; at += 256)
    KcfDescramble(blocks.data() + at, static_cast<ULONG>(std::min<size_t>(256, 1000 - at)));
  EXPECT_EQ(whole, blocks);
}

TEST(Kcf, SeedGivingAZeroFirstKeyByteFailsAndLeavesTheBufferAlone) {
  const UCHAR zeroSeed[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<UCHAR> data = Sample(64), before = data;
  EXPECT_EQ(KcfTransformWithSeed(zeroSeed, data.data(), 64, 0), 0);
  EXPECT_EQ(data, before);
}

TEST(Kcf, EverySeedByteChangesTheResult) {
  const UCHAR seed[8] = {'s', 'e', 'e', 'd', 'b', 'y', 't', 'e'};
  std::vector<UCHAR> base = Sample(64);
  ASSERT_EQ(KcfTransformWithSeed(seed, base.data(), 64, 1), 1);
  for (int i = 0; i < 8; i++) {
    UCHAR other[8];
    std::copy(seed, seed + 8, other);
    other[i] ^= 0x01;
    std::vector<UCHAR> data = Sample(64);
    // A changed seed may be an unusable one; it then gives no result to compare.
    if (KcfTransformWithSeed(other, data.data(), 64, 1) == 0) continue;
    EXPECT_NE(data, base) << "seed byte " << i;
  }
}

TEST(Kcf, NullBufferIsRefused) {
  EXPECT_EQ(KcfDescramble(nullptr, 10), 0);
  // Length 0 needs no buffer, which matters because an empty vector's data() may be null.
  EXPECT_EQ(KcfScramble(nullptr, 0), 1);
}

}  // namespace
