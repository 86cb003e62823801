// The runtime heap: first fit, splitting, merging, the region table and its limits.
#include <gtest/gtest.h>
#include <nt/ex.h>
#include <nt/testhooks.h>
#include <runtime/memory.h>

#include <cstring>
#include <thread>
#include <vector>

#include "heap_layout.h"

namespace {

using heap_layout::Grain;
using heap_layout::HeaderSize;

constexpr ULONG PageTag = TAG4('R', 't', 'L', 'd');

// Each test starts and must end with an empty heap, so leaks show up as failures.
class Heap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RtlHeapRegionCount(), 0u);
    ASSERT_EQ(RtlHeapLargeBlockCount(), 0u);
  }
  void TearDown() override {
    NtPoolFailAfter(0, 0);
    EXPECT_EQ(RtlHeapRegionCount(), 0u);
    EXPECT_EQ(RtlHeapLargeBlockCount(), 0u);
    EXPECT_EQ(NtPoolOutstanding(PageTag), 0);
  }
};

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != 0) return false;
  return true;
}

TEST_F(Heap, Malloc_ZeroSizeGivesNull) { EXPECT_EQ(Rtl::malloc(0), nullptr); }

TEST_F(Heap, Malloc_BelowThresholdComesZeroFilledFromARegion) {
  void* p = Rtl::malloc(16383);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 16383));
  EXPECT_EQ(RtlHeapRegionCount(), 1u);
  EXPECT_EQ(RtlHeapLargeBlockCount(), 0u);
  std::memset(p, 0xAB, 16383);
  Rtl::free(p);
  // The freed bytes are cleared again for the next owner.
  void* q = Rtl::malloc(16383);
  EXPECT_TRUE(AllZero(q, 16383));
  Rtl::free(q);
}

TEST_F(Heap, Malloc_AtThresholdGetsPagesOfItsOwn) {
  void* p = Rtl::malloc(16384);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(RtlHeapLargeBlockCount(), 1u);
  EXPECT_EQ(RtlHeapRegionCount(), 0u);
  std::memset(p, 0x5A, 16384);  // all four pages are ours
  Rtl::free(p);
}

TEST_F(Heap, Malloc_BlocksFollowEachOtherWithHeaderAndRounding) {
  struct Case {
    ULONG size;
    ULONG rounded;  // the block's room: the size rounded up to the grain
  };
  const Case cases[] = {{1, Grain}, {Grain, Grain}, {Grain + 1, 2 * Grain}, {3 * Grain - 1, 3 * Grain},
                        {16383, 16384}};
  for (const Case& c : cases) {
    char* a = static_cast<char*>(Rtl::malloc(c.size));
    char* b = static_cast<char*>(Rtl::malloc(1));
    EXPECT_EQ(b - a, static_cast<ptrdiff_t>(c.rounded + HeaderSize)) << "size " << c.size;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % Grain) << "size " << c.size;
    Rtl::free(a);
    Rtl::free(b);
  }
}

// A hole of capacity 320 between two live blocks: which requests take it, and where a
// following small request lands.
TEST_F(Heap, FirstFit_HoleUseFollowsTheSplitAndEqualCapacityRules) {
  enum Next { InHole, AfterRequest, AfterGuard };
  struct Case {
    ULONG request;
    bool takesHole;
    Next next;
  };
  constexpr ULONG kHole = 320;  // a whole number of grains on either width
  const Case cases[] = {
      {kHole, false, InHole},                  // capacity equal to the request: passed over
      {kHole - 3, false, InHole},              // rounds up to the capacity: passed over too
      {kHole - Grain, true, AfterGuard},       // one grain left over: too few to split
      {kHole - HeaderSize, true, AfterGuard},  // exactly a header left over: still no split
      {kHole / 2, true, AfterRequest},         // half left over: split off as a free block
  };
  for (const Case& c : cases) {
    char* hole = static_cast<char*>(Rtl::malloc(kHole));
    char* guard = static_cast<char*>(Rtl::malloc(4));
    Rtl::free(hole);
    char* p = static_cast<char*>(Rtl::malloc(c.request));
    EXPECT_EQ(p == hole, c.takesHole) << "request " << c.request;
    char* small = static_cast<char*>(Rtl::malloc(4));
    switch (c.next) {
      case InHole: EXPECT_EQ(small, hole) << "request " << c.request; break;
      case AfterRequest: EXPECT_EQ(small, hole + c.request + HeaderSize) << "request " << c.request; break;
      case AfterGuard: EXPECT_GT(small, guard) << "request " << c.request; break;
    }
    Rtl::free(small);
    Rtl::free(p);
    Rtl::free(guard);
  }
}

TEST_F(Heap, Free_MergesBothSidesAndReleasesTheEmptyRegion) {
  void* a = Rtl::malloc(1000);
  void* b = Rtl::malloc(1000);
  void* c = Rtl::malloc(1000);
  LONG pagesLive = NtPoolOutstanding(PageTag);
  EXPECT_EQ(pagesLive, 1);
  Rtl::free(a);
  Rtl::free(c);
  EXPECT_EQ(RtlHeapRegionCount(), 1u);
  // The middle block joins the free blocks on both sides: the region is wholly free.
  Rtl::free(b);
  EXPECT_EQ(RtlHeapRegionCount(), 0u);
}

TEST_F(Heap, Free_MergedNeighboursServeALargerRequestInPlace) {
  char* a = static_cast<char*>(Rtl::malloc(100));
  char* b = static_cast<char*>(Rtl::malloc(100));
  char* guard = static_cast<char*>(Rtl::malloc(4));
  Rtl::free(b);
  Rtl::free(a);
  // Two blocks of 100 and the header between them make room for 200 in place.
  char* p = static_cast<char*>(Rtl::malloc(200));
  EXPECT_EQ(p, a);
  Rtl::free(p);
  Rtl::free(guard);
}

TEST_F(Heap, Malloc_OpensASecondRegionWhenTheFirstIsFull) {
  std::vector<void*> blocks;
  for (int i = 0; i < 6; i++) blocks.push_back(Rtl::malloc(16000));
  EXPECT_EQ(RtlHeapRegionCount(), 2u);
  for (void* p : blocks) Rtl::free(p);
}

// A full region must still serve a request from a hole freed later, and a search must still
// find an early hole's remainder after later holes have been taken.
TEST_F(Heap, FirstFit_FindsHolesInEarlierRegionsInAddressOrder) {
  std::vector<char*> blocks;
  for (int i = 0; i < 6; i++) blocks.push_back(static_cast<char*>(Rtl::malloc(16000)));
  ASSERT_EQ(RtlHeapRegionCount(), 2u);  // five in the first region, the sixth in a second
  Rtl::free(blocks[1]);
  Rtl::free(blocks[3]);
  char* first = static_cast<char*>(Rtl::malloc(15000));
  char* second = static_cast<char*>(Rtl::malloc(15000));
  char* small = static_cast<char*>(Rtl::malloc(500));
  char* tail = static_cast<char*>(Rtl::malloc(5000));
  EXPECT_EQ(first, blocks[1]);
  EXPECT_EQ(second, blocks[3]);
  EXPECT_EQ(small, blocks[1] + heap_layout::RoundToGrain(15000) + HeaderSize);  // the first hole's remainder
  EXPECT_EQ(tail, blocks[4] + 16000 + HeaderSize);   // the first region's free end
  for (char* p : {first, second, small, tail, blocks[0], blocks[2], blocks[4], blocks[5]}) Rtl::free(p);
}

TEST_F(Heap, Malloc_FullTableRefusesNewLargeBlocksAndRegions) {
  std::vector<void*> blocks;
  for (int i = 0; i < 256; i++) {
    void* p = Rtl::malloc(16384);
    ASSERT_NE(p, nullptr) << i;
    blocks.push_back(p);
  }
  EXPECT_EQ(Rtl::malloc(16384), nullptr);
  EXPECT_EQ(Rtl::malloc(10), nullptr);
  Rtl::free(blocks.back());
  blocks.pop_back();
  void* small = Rtl::malloc(10);
  EXPECT_NE(small, nullptr);
  Rtl::free(small);
  for (void* p : blocks) Rtl::free(p);
}

TEST_F(Heap, Malloc_PoolFailureGivesNull) {
  NtPoolFailAfter(PageTag, 1);
  EXPECT_EQ(Rtl::malloc(10), nullptr);
  NtPoolFailAfter(PageTag, 1);
  EXPECT_EQ(Rtl::malloc(20000), nullptr);
  EXPECT_EQ(RtlHeapRegionCount(), 0u);
  EXPECT_EQ(RtlHeapLargeBlockCount(), 0u);
}

TEST_F(Heap, Malloc_HugeSizeIsRefusedWithoutOverflow) {
  EXPECT_EQ(Rtl::malloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(Rtl::malloc(0xFFFFF001u), nullptr);
}

TEST_F(Heap, Realloc_AlwaysMovesAndCopiesTheSmallerSize) {
  struct Case {
    ULONG oldSize, newSize;
  };
  const Case cases[] = {{10, 5}, {10, 40}, {20000, 30000}, {20000, 100}, {100, 20000}};
  for (const Case& c : cases) {
    auto* p = static_cast<unsigned char*>(Rtl::malloc(c.oldSize));
    for (ULONG i = 0; i < c.oldSize; i++) p[i] = static_cast<unsigned char>(i * 7 + 1);
    auto* q = static_cast<unsigned char*>(Rtl::realloc(p, c.newSize));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    ULONG copied = c.oldSize < c.newSize ? c.oldSize : c.newSize;
    for (ULONG i = 0; i < copied; i++)
      ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << c.oldSize << "->" << c.newSize;
    if (c.newSize > c.oldSize && c.newSize < 16384) {
      EXPECT_TRUE(AllZero(q + c.oldSize, c.newSize - c.oldSize));
    }
    Rtl::free(q);
  }
}

TEST_F(Heap, Realloc_OfNullAllocatesAndFailureKeepsTheOldBlock) {
  auto* p = static_cast<char*>(Rtl::realloc(nullptr, 8));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "keepme!", 8);
  EXPECT_EQ(Rtl::realloc(p, 0xFFFFFFFFu), nullptr);
  EXPECT_STREQ(p, "keepme!");
  EXPECT_EQ(Rtl::realloc(p, 0), nullptr);  // a plain free
}

TEST_F(Heap, Free_IgnoresNullStrangersInteriorPointersAndSecondFrees) {
  char* a = static_cast<char*>(Rtl::malloc(64));
  char* b = static_cast<char*>(Rtl::malloc(64));
  int local = 0;
  Rtl::free(nullptr);
  Rtl::free(&local);
  Rtl::free(a + 4);
  Rtl::free(a + Grain + HeaderSize);  // inside a, where a block would start if a were split
  Rtl::free(a);
  Rtl::free(a);
  EXPECT_EQ(RtlHeapRegionCount(), 1u);
  // b is intact and the freed space (capacity 64) is reused once.
  char* c = static_cast<char*>(Rtl::malloc(64 - Grain));
  char* d = static_cast<char*>(Rtl::malloc(64 - Grain));
  EXPECT_EQ(c, a);
  EXPECT_NE(d, a);
  Rtl::free(b);
  Rtl::free(c);
  Rtl::free(d);
}

struct Counted : Rtl::HeapObject {
  int values[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
};

TEST_F(Heap, HeapObject_NewAndDeleteUseTheRuntimeHeap) {
  Counted* one = new Counted;
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->values[9], 10);
  Counted* many = new Counted[3];
  EXPECT_EQ(RtlHeapRegionCount(), 1u);
  delete[] many;
  delete one;
}

TEST_F(Heap, Heap_ThreadsAllocatingAtOnceDoNotCorruptIt) {
  auto worker = [](unsigned char tag) {
    for (int i = 0; i < 1500; i++) {
      ULONG size = 16 + (i * 37 + tag) % 3000;
      auto* p = static_cast<unsigned char*>(Rtl::malloc(size));
      if (p == nullptr) continue;
      std::memset(p, tag, size);
      auto* q = static_cast<unsigned char*>(Rtl::realloc(p, size / 2 + 1));
      for (ULONG k = 0; k < size / 2 + 1; k++)
        if (q[k] != tag) ADD_FAILURE() << "block of thread " << int(tag) << " overwritten";
      Rtl::free(q);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned char t = 1; t <= 4; t++) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
}

TEST(Pages, PageAlloc_UsesTheRequestedPoolAndRefusesOverflow) {
  void* nonPaged = PageAlloc(2, 0);
  void* paged = PageAlloc(1, PAGE_ALLOC_PAGED);
  ASSERT_NE(nonPaged, nullptr);
  ASSERT_NE(paged, nullptr);
  std::memset(nonPaged, 1, 8192);
  EXPECT_EQ(NtPoolOutstanding(PageTag), 2);
  EXPECT_EQ(PageAlloc(0x100000, 0), nullptr);  // 4 GB does not fit 32 bits
  PageFree(nonPaged);
  PageFree(paged);
  PageFree(nullptr);
  EXPECT_EQ(NtPoolOutstanding(PageTag), 0);
}

TEST(MemoryCompare, ReportsTheSignOfTheFirstDifference) {
  struct Case {
    const char* a;
    const char* b;
    ULONG length;
    LONG expected;
  };
  const Case cases[] = {
      {"ab", "ac", 2, -1}, {"ab", "ac", 1, 0}, {"ac", "ab", 2, 1}, {"\xFF", "\x01", 1, 1},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Rtl::memcmp(c.a, c.b, c.length), c.expected) << c.a;
}

}  // namespace
