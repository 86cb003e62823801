// The free-space allocator: bitmap words, reservations, allocation with wrap, partial runs,
// commit and media-full, and the defects that background formatting reports.
#include <fscore/operation.h>
#include <gtest/gtest.h>
#include <nt/testhooks.h>
#include <udf/partition_space.h>

#include <functional>
#include <vector>

#include "layer_context.h"

namespace udf {
namespace {

constexpr ULONG kBlockSize = 2048;

// The volume and block interface as the allocator sees them.
struct ModelVolume : SpaceVolume {
  PartitionSpace* List = nullptr;
  ULONG Packet = 1;
  ULONG Highest = kUnknownBlock;
  ULONG Formatted = 0xFFFFFFFF;
  ULONG MediumBlocks = 100000;
  ULONG UnformattedStart = 0;
  std::vector<std::pair<ULONG, ULONG>> Defects;  // absolute address, mask
  std::vector<std::pair<ULONG, ULONG>> NonAllocatable;
  ULONG Commits = 0, Yields = 0, BitmapChanges = 0, FastFormatChanges = 0;
  std::function<void()> OnCommit;
  bool InCommit = false;

  PartitionSpace* Partitions() override { return List; }
  ULONG BlockSize() override { return kBlockSize; }
  ULONG PacketBlocks() override { return Packet; }
  bool MayCommit() override { return !InCommit; }
  bool Commit() override {
    Commits++;
    InCommit = true;
    if (OnCommit) OnCommit();
    InCommit = false;
    return true;
  }
  ULONG HighestUsedBlock() override { return Highest; }
  ULONG FormattedUpTo() override { return Formatted; }
  void SetFormattedUpTo(ULONG Block) override { Formatted = Block; }
  ULONG Capacity() override { return MediumBlocks; }
  bool StopRequested() override { return false; }
  void MarkSpaceBitmapChanged() override { BitmapChanges++; }
  void MarkFastFormatChanged() override { FastFormatChanges++; }
  bool GetUnformattedRegion(ULONG* Start) override {
    *Start = UnformattedStart;
    return true;
  }
  bool GetNextDefectAddress(ULONG From, ULONG* Address, ULONG* Mask) override {
    for (auto& d : Defects)
      if (d.first >= From) {
        *Address = d.first;
        *Mask = d.second;
        return true;
      }
    return false;
  }
  void YieldToBackgroundFormat(ULONG Target) override {
    Yields++;
    UnformattedStart = Target + 64;  // the drive formats on
  }
  ULONG ReverseTranslate(ULONG Absolute) override { return Absolute - List->Start; }
  void AppendNonAllocatable(ULONG Block, ULONG Count) override { NonAllocatable.push_back({Block, Count}); }
};

class Allocator : public test::LayerContextTest {
 protected:
  ModelVolume Volume;
  PartitionSpace* Space = nullptr;

  void SetUp() override {
    LayerContextTest::SetUp();
    Space = new PartitionSpace(&Volume);
    ASSERT_TRUE(Space && Space->Valid());
    Space->Id = 0;
    Space->Start = 272;
    Space->Length = 1000;
    Volume.List = Space;
  }
  void TearDown() override {
    delete Space;
    LayerContextTest::TearDown();
  }
  // Marks [First, First + Count) free.
  void Free(ULONG First, ULONG Count) {
    for (ULONG b = First; b < First + Count; b++) {
      ULONG word = b - b % 32;
      Space->SetBitmapWord(word, Space->GetBitmapWord(word) | (1u << (b - word)));
    }
  }
  // A bitmap of the whole partition, all used.
  void AllUsed() {
    for (ULONG w = 0; w < Space->Length; w += 32) Space->SetBitmapWord(w, 0);
  }
};

TEST_F(Allocator, FindPartitionTakesOneForZero) {
  PartitionSpace other(&Volume);
  other.Id = 2;
  Space->Next = &other;
  EXPECT_EQ(FindPartition(Space, 1), Space);
  EXPECT_EQ(FindPartition(Space, 2), &other);
  EXPECT_EQ(FindPartition(Space, 3), nullptr);
  Space->Next = nullptr;
}

TEST_F(Allocator, BitmapWordsGrowTheBitmapAndCountFreeBlocks) {
  EXPECT_EQ(Space->GetBitmapWord(0), 0u);  // no bitmap yet
  Space->SetBitmapWord(64, 0xF0F0F0F0);
  EXPECT_TRUE(Space->HasBitmap);
  EXPECT_EQ(Space->Bitmap.Length(), 12u);
  EXPECT_EQ(Space->FreeBlocks, 16u);
  EXPECT_EQ(Space->GetBitmapWord(0), 0u);
  EXPECT_EQ(Space->GetBitmapWord(68), 0x0F0F0F0Fu);  // unaligned: from the next word too
  Space->SetBitmapWord(64, 0xFFFFFFFF);
  EXPECT_EQ(Space->FreeBlocks, 32u);
  // The last word of a 1000-block partition holds 8 blocks: the rest never counts as free.
  Space->SetBitmapWord(992, 0xFFFFFFFF);
  EXPECT_EQ(Space->FreeBlocks, 40u);
  EXPECT_EQ(Space->GetBitmapWord(992), 0xFFu);
  EXPECT_EQ(Space->GetBitmapWord(1000), 0u);
  EXPECT_TRUE(Space->AreBitsSet(64, 32));
  EXPECT_FALSE(Space->AreBitsSet(60, 8));
  EXPECT_FALSE(Space->AreBitsSet(995, 8));
}

// A disc's bitmap loaded in one piece holds what word-by-word setting gives, whatever the
// partition's length and the count of bits the disc recorded.
TEST_F(Allocator, LoadedBitmapMatchesTheWordByWordBitmap) {
  struct Case {
    ULONG Length, BitCount;
    UCHAR Fill;
  } cases[] = {{1000, 1000, 0xA5}, {1000, 997, 0xFF}, {1024, 1024, 0xFF}, {1000, 1000, 0x00},
               {37, 37, 0x7F}, {1000, 1200, 0x5A}, {64, 13, 0xFF}, {64, 64, 0xFF}, {100003, 100003, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.Length << ", bits " << c.BitCount);
    std::vector<UCHAR> disc((c.BitCount + 7) / 8 + 8, c.Fill);
    if (c.Fill == 0xFF) disc[disc.size() / 2] = 0xEF;  // one used block (past the end for 64 bits)
    PartitionSpace loaded(&Volume), stepped(&Volume);
    loaded.Length = stepped.Length = c.Length;
    ULONG highest = 0;
    ASSERT_TRUE(loaded.LoadBitmap(disc.data(), c.BitCount, &highest));
    ULONG expectedHighest = kUnknownBlock;
    const ULONG bits = c.BitCount < c.Length ? c.BitCount : c.Length;
    for (ULONG position = 0; position < c.Length; position += 32) {
      ULONG word = 0;
      for (ULONG b = 0; b < 32 && position + b < bits; b++)
        if (disc[(position + b) / 8] & (1u << ((position + b) % 8))) word |= 1u << b;
      stepped.SetBitmapWord(position, word);
      for (ULONG b = 0; b < 32 && position + b < c.Length; b++)
        if (!(word & (1u << b))) expectedHighest = position + b;
    }
    EXPECT_EQ(loaded.FreeBlocks, stepped.FreeBlocks);
    EXPECT_EQ(loaded.Bitmap.Length(), stepped.Bitmap.Length());
    EXPECT_EQ(highest, expectedHighest);
    for (ULONG position = 0; position < c.Length; position += 8)
      ASSERT_EQ(loaded.GetBitmapWord(position), stepped.GetBitmapWord(position)) << "at " << position;
    // Only an empty bitmap is loaded.
    EXPECT_FALSE(loaded.LoadBitmap(disc.data(), c.BitCount, &highest));
  }
}

TEST_F(Allocator, ExclusionMaskClearsListedBlocksAndThePartitionEnd) {
  ExtentList list;
  Extent e;
  e.Block = 30;
  e.SetLength(3 * kBlockSize);  // 30..32
  ASSERT_TRUE(list.PushBack(e));
  e.Block = 40;
  e.SetLength(1);  // one block
  ASSERT_TRUE(list.PushBack(e));
  EXPECT_EQ(Space->ExclusionMask(32, list), ~ULONG((1u << 0) | (1u << 8)));
  EXPECT_EQ(Space->ExclusionMask(0, list), ~ULONG(3u << 30));
  EXPECT_EQ(Space->ExclusionMask(992, list), 0xFFu);
  list.Clear();
}

TEST_F(Allocator, ReservationThatDoesNotFitCommitsThenReportsMediaFull) {
  AllUsed();
  Free(0, 10);
  EXPECT_EQ(Space->Reserve(4, false), 4u);
  EXPECT_EQ(Space->Reserve(4, false), 8u);
  EXPECT_EQ(Volume.Commits, 0u);
  EXPECT_EQ(TakeResult(), RESULT_SUCCESS);
  EXPECT_EQ(Space->Reserve(4, false), 0u);
  EXPECT_EQ(Volume.Commits, 1u);
  EXPECT_EQ(Space->Reserved, 8u);
  EXPECT_EQ(TakeResult(), RESULT_MEDIAFULL);
  // A commit that returns freed blocks lets it through.
  Volume.OnCommit = [&] { Free(100, 20); };
  EXPECT_EQ(Space->Reserve(30, true), 1u);
  EXPECT_EQ(Space->Reserved, 30u);
  EXPECT_EQ(TakeResult(), RESULT_SUCCESS);
}

struct AllocationCase {
  const char* what;
  std::vector<std::pair<ULONG, ULONG>> free;  // runs
  ULONG cursor;
  ULONG blocks;
  bool partial;
  bool ok;
  ULONG first;
  ULONG allocatedBlocks;
};

TEST_F(Allocator, AllocationRuns) {
  const AllocationCase cases[] = {
      {"first fit from the cursor", {{10, 20}}, 0, 8, false, true, 10, 8},
      {"partial run cut by a used block", {{10, 5}, {40, 50}}, 0, 8, true, true, 10, 5},
      {"exact run skips a short one", {{10, 5}, {40, 50}}, 0, 8, false, true, 40, 8},
      {"wraps to blocks before the cursor", {{3, 3}}, 500, 3, false, true, 3, 3},
      {"run across words", {{20, 40}}, 0, 30, false, true, 20, 30},
      {"run up to the partition's end", {{990, 10}}, 0, 10, false, true, 990, 10},
      {"no run long enough", {{10, 5}, {40, 5}}, 0, 8, false, false, 0, 0},
  };
  for (const AllocationCase& c : cases) {
    AllUsed();
    for (auto& run : c.free) Free(run.first, run.second);
    Space->Cursor = c.cursor;
    Volume.Commits = 0;
    ULONG first = 0, bytes = 0;
    ULONG freeBefore = Space->FreeBlocks;
    bool ok = Space->AllocateExtents(c.blocks * kBlockSize - 100, &first, c.partial ? &bytes : nullptr, SPACE_DATA);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(TakeResult(), c.ok ? RESULT_SUCCESS : RESULT_MEDIAFULL) << c.what;
    if (!ok) {
      EXPECT_EQ(Volume.Commits, 1u) << c.what;  // the second pass commits first
      EXPECT_EQ(Space->FreeBlocks, freeBefore) << c.what;
      continue;
    }
    EXPECT_EQ(first, c.first) << c.what;
    if (c.partial) {
      EXPECT_EQ(bytes, std::min(c.allocatedBlocks * kBlockSize, c.blocks * kBlockSize - 100)) << c.what;
    }
    EXPECT_EQ(Space->FreeBlocks, freeBefore - c.allocatedBlocks) << c.what;
    EXPECT_FALSE(Space->AreBitsSet(first, 1)) << c.what;
  }
}

TEST_F(Allocator, SecondPassFindsWhatTheCommitFreed) {
  AllUsed();
  Volume.OnCommit = [&] { Free(200, 16); };
  ULONG first = 0;
  ASSERT_TRUE(Space->AllocateExtents(16 * kBlockSize, &first, nullptr, SPACE_DATA));
  EXPECT_EQ(first, 200u);
  EXPECT_EQ(Volume.Commits, 1u);
  EXPECT_EQ(Volume.BitmapChanges, 1u);
}

TEST_F(Allocator, MetadataAllocationSettlesAgainstTheReservation) {
  AllUsed();
  Free(0, 100);
  ASSERT_EQ(Space->Reserve(5, false), 5u);
  EXPECT_EQ(Space->FreeCount(SPACE_DATA), 95u);
  EXPECT_EQ(Space->FreeCount(SPACE_METADATA), 100u);
  ULONG first;
  ASSERT_TRUE(Space->AllocateExtents(2 * kBlockSize, &first, nullptr, SPACE_METADATA));
  EXPECT_EQ(Space->Reserved, 3u);
  EXPECT_EQ(Space->Settled, 2u);
  ASSERT_TRUE(Space->Release(5));
  EXPECT_EQ(Space->Reserved, 0u);
  EXPECT_EQ(Space->Settled, 0u);
  // Beyond the reservation the surplus is settled too.
  ASSERT_TRUE(Space->AllocateExtents(4 * kBlockSize, &first, nullptr, SPACE_METADATA));
  EXPECT_EQ(Space->Settled, 4u);
  EXPECT_TRUE(Space->Release(1));
  EXPECT_EQ(Space->Settled, 3u);
}

TEST_F(Allocator, DataAllocationDoesNotTouchReservedBlocks) {
  AllUsed();
  Free(0, 10);
  ASSERT_EQ(Space->Reserve(8, false), 8u);
  ULONG first;
  EXPECT_FALSE(Space->AllocateExtents(3 * kBlockSize, &first, nullptr, SPACE_DATA));
  EXPECT_EQ(TakeResult(), RESULT_MEDIAFULL);
  EXPECT_TRUE(Space->AllocateExtents(2 * kBlockSize, &first, nullptr, SPACE_DATA));
  EXPECT_EQ(TakeResult(), RESULT_SUCCESS);
}

TEST_F(Allocator, DefectsMergedBelowTheReservationLeaveNoFreeCountRatherThanWrapping) {
  // Free blocks 0..63 formatted up to absolute 272 + 32; the drive then reports defects in
  // both words, which the allocator merges before it reads past the formatted part.
  AllUsed();
  Free(0, 64);
  Volume.Formatted = Space->Start;
  Volume.UnformattedStart = Space->Start + 64;
  Volume.Defects = {{Space->Start + 0, 0xFFFFFFFE}, {Space->Start + 32, 0xFFFFFFFF}};
  ASSERT_EQ(Space->Reserve(60, false), 60u);
  Space->EnsureFormatted(false);
  EXPECT_EQ(Volume.Formatted, Space->Start + 64);
  EXPECT_EQ(Volume.FastFormatChanges, 1u);
  EXPECT_EQ(Space->FreeBlocks, 1u);
  EXPECT_EQ(Space->GetBitmapWord(0), 1u);
  ASSERT_EQ(Volume.NonAllocatable.size(), 2u);
  EXPECT_EQ(Volume.NonAllocatable[0], std::make_pair(1u, 31u));
  EXPECT_EQ(Volume.NonAllocatable[1], std::make_pair(32u, 32u));
  EXPECT_EQ(Space->FreeCount(SPACE_DATA), 0u);
  EXPECT_EQ(Space->FreeCount(SPACE_METADATA), 1u);
  // A smaller reservation that still does not fit is refused; releasing more than is reserved
  // ends at 0 rather than wrapping.
  EXPECT_FALSE(Space->Release(10));
  EXPECT_EQ(TakeResult(), RESULT_MEDIAFULL);
  EXPECT_EQ(Space->Reserved, 60u);
  EXPECT_TRUE(Space->Release(100));
  EXPECT_EQ(Space->Reserved, 0u);
  EXPECT_EQ(Space->FreeCount(SPACE_DATA), 1u);
}

// A defect mask covers only its bad blocks: the used blocks around them stay used, and only
// the defects that were free are taken out of the free space, one extent per run.
TEST_F(Allocator, MergedDefectsTakeOnlyTheirOwnFreeBlocks) {
  AllUsed();
  Free(0, 16);  // blocks 16..31 are in use
  Volume.Formatted = Space->Start;
  Volume.UnformattedStart = Space->Start + 32;
  Volume.Defects = {{Space->Start, 0x00F0000Cu}};  // blocks 2, 3 free; 20..23 in use
  Space->EnsureFormatted(false);
  EXPECT_EQ(Space->GetBitmapWord(0), 0x0000FFF3u);
  EXPECT_EQ(Space->FreeBlocks, 14u);
  ASSERT_EQ(Volume.NonAllocatable.size(), 1u);
  EXPECT_EQ(Volume.NonAllocatable[0], std::make_pair(2u, 2u));
}

// The partition starts 16 blocks into a bitmap word of the medium's frames: a defect's mask
// starts at its own block, inside a word or across two, and every defect the formatted mark
// passes is merged.
TEST_F(Allocator, DefectsOffTheBitmapWordsAreMergedToo) {
  ASSERT_NE(0u, Space->Start % 32);
  AllUsed();
  Free(0, 128);
  Volume.Formatted = Space->Start;
  Volume.UnformattedStart = Space->Start + 128;
  Volume.Defects = {{Space->Start + 40, 0x0000FFFFu}, {Space->Start + 60, 0x000000FFu}, {Space->Start + 96, 0x1u}};
  Space->EnsureFormatted(false);
  EXPECT_EQ(Volume.Formatted, Space->Start + 128);
  EXPECT_EQ(Space->GetBitmapWord(32), 0x0F0000FFu) << "40..55 and 60..63 are defects";
  EXPECT_EQ(Space->GetBitmapWord(64), 0xFFFFFFF0u) << "64..67 end the run from 60";
  EXPECT_EQ(Space->GetBitmapWord(96), 0xFFFFFFFEu);
  EXPECT_EQ(Space->FreeBlocks, 128u - 16 - 8 - 1);
  const std::vector<std::pair<ULONG, ULONG>> expected = {{40u, 16u}, {60u, 8u}, {96u, 1u}};
  EXPECT_EQ(Volume.NonAllocatable, expected);
}

TEST_F(Allocator, AllocationWaitsForTheBackgroundFormat) {
  AllUsed();
  Free(0, 200);
  Volume.Formatted = Space->Start;
  Volume.UnformattedStart = Space->Start;  // nothing new yet: the allocator yields
  Space->Cursor = 0;
  ULONG first;
  ASSERT_TRUE(Space->AllocateExtents(40 * kBlockSize, &first, nullptr, SPACE_DATA));
  EXPECT_EQ(first, 0u);
  EXPECT_GE(Volume.Yields, 1u);
  EXPECT_GE(Volume.Formatted, Space->Start + 32);
}

TEST_F(Allocator, LargePacketsStillMoveTheScanForward) {
  AllUsed();
  Free(900, 10);
  Volume.Packet = 64;  // more blocks per packet than a bitmap word holds
  ULONG first;
  ASSERT_TRUE(Space->AllocateExtents(10 * kBlockSize, &first, nullptr, SPACE_DATA));
  EXPECT_EQ(first, 900u);
}

}  // namespace
}  // namespace udf
