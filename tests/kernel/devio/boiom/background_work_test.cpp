// The worker's background format of an unformatted region, the callers that wait for it to
// pass their address, and the read-back of the whole medium.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "block_machine.h"

namespace {

constexpr ULONG kFrame = 32;
constexpr ULONG kRegionBitOfStatus2 = 0x08 << 16;

using BackgroundFormat = BlockMachine;

// More callers than the ten slots a fixed table would have all get through once the format
// passes their address; the region is written with zero frames in order.
TEST_F(BackgroundFormat, AdvancesAndWakesEveryYielder) {
  Mount("CD-RW");
  constexpr ULONG kBegin = 32 * kFrame, kFrames = 96, kEnd = kBegin + kFrames * kFrame;
  constexpr int kWaiters = 12;
  BoioCache* c = Cache();
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  InCore([&] {
    // The region is set with the lock held, so every waiter finds it unformatted.
    c->Table.SetUnformattedRegion(c, 0, kBegin, kEnd);
    DRIVE d = Drive();
    ULONG status2 = 0;
    d->GetDriveStatus(d, &status2);
    EXPECT_EQ(kRegionBitOfStatus2, status2 & kRegionBitOfStatus2);
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        SystemLockScope lock;
        c->Table.YieldToBackgroundFormat(c, 0, kEnd - 1 - i * kFrame);
        ++through;
      });
    }
  });
  EXPECT_TRUE(WaitUntil([&] { return through == kWaiters; }, "every yielder"));
  for (auto& t : waiters) t.join();
  InCore([&] {
    ULONG begin = 0, end = 0;
    c->Table.GetUnformattedRegion(c, 0, &begin, &end);
    EXPECT_EQ(end, begin) << "formatted to its end";
  });
  // Every frame of the region got its zero frame (aborted ones are sent again).
  std::set<ULONG> written;
  for (const SentWrite& s : Sent()) {
    EXPECT_EQ(kFrame, s.Blocks);
    EXPECT_TRUE(s.Address >= kBegin && s.Address < kEnd) << s.Address;
    written.insert(s.Address);
  }
  EXPECT_EQ(kFrames, written.size());
}

// A caller whose thread holds a wake-up kept from an earlier wait is woken at once; it must go
// on waiting with its record linked once, or the format step's wake-up of the chain never ends.
TEST_F(BackgroundFormat, YielderWithAStrayWakeUpWaitsForTheFormatAndLeavesNoRecord) {
  Mount("CD-RW");
  constexpr ULONG kBegin = 32 * kFrame, kEnd = kBegin + 8 * kFrame;
  BoioCache* c = Cache();
  std::atomic<bool> through{false};
  std::thread yielder;
  InCore([&] {
    c->Table.SetUnformattedRegion(c, 0, kBegin, kEnd);
    yielder = std::thread([&] {
      SystemLockScope lock;
      ThreadUnblock(ThreadActive());  // the stray wake-up, kept for the next block
      c->Table.YieldToBackgroundFormat(c, 0, kEnd - 1);
      through = true;
    });
  });
  EXPECT_TRUE(WaitUntil([&] { return through.load(); }, "the yielder"));
  yielder.join();
  InCore([&] {
    ULONG begin = 0, end = 0;
    c->Table.GetUnformattedRegion(c, 0, &begin, &end);
    EXPECT_EQ(end, begin) << "it went on once the region was formatted";
    EXPECT_EQ(nullptr, c->Yielders) << "no record of its frame is left";
  });
}

using WorkerStart = BlockMachine;

// The object is made for a drive while its thread holds a wake-up kept from an earlier wait:
// only the worker's answer ends the wait for it, so the object is kept and the worker runs.
TEST_F(WorkerStart, AStrayWakeUpDoesNotEndTheWaitForTheWorker) {
  Boot("CD-RW");
  ASSERT_EQ(STATUS_SUCCESS, BoioDriverEntry(nullptr, nullptr));
  DRIVE d = Drive();
  InCore([&] {
    ThreadUnblock(ThreadActive());
    ConfigDrive(d);
    BoioCache* c = BoioFromDrive(d);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(nullptr, c->Worker);
    EXPECT_EQ(nullptr, c->CheckpointWaiter);
  });
}

TEST_F(BackgroundFormat, YieldOutsideTheRegionReturnsAtOnce) {
  Mount("CD-RW");
  InCore([&] {
    BoioCache* c = Cache();
    // Read-only for the worker, so the region stays as it is.
    Layer()->WritesEnabled = 0;
    c->Table.SetUnformattedRegion(c, 0, 64 * kFrame, 128 * kFrame);
    c->Table.YieldToBackgroundFormat(c, 0, 128 * kFrame);
    c->Table.YieldToBackgroundFormat(c, 0, kFrame);
    ULONG begin = 0;
    c->Table.GetUnformattedRegion(c, 0, &begin, nullptr);
    EXPECT_EQ(64 * kFrame, begin);
  });
}

// What a formatter may set as a region, and what the drive's status and the worker make of it.
TEST_F(BackgroundFormat, OnlyARegionInsideTheMediumIsFormatted) {
  Mount("CD-RW");
  InCore([&] {
    BoioCache* c = Cache();
    Layer()->WritesEnabled = 0;  // the worker leaves the region as set
    const ULONG end = c->EndAddress;
    struct Case {
      ULONG Begin, End;
      bool Set;
      ULONG KeptEnd;
    };
    for (const Case& k : {Case{kFrame, 2 * kFrame, true, 2 * kFrame}, Case{2 * kFrame, kFrame, false, kFrame},
                          Case{0, kFrame, false, kFrame}, Case{kFrame, kFrame, false, kFrame},
                          Case{end - kFrame, end + 100, true, end}}) {
      c->Table.SetUnformattedRegion(c, 0, k.Begin, k.End);
      DRIVE d = Drive();
      ULONG status2 = 0;
      d->GetDriveStatus(d, &status2);
      EXPECT_EQ(k.Set, (status2 & kRegionBitOfStatus2) != 0) << k.Begin << ".." << k.End;
      ULONG begin = 0, kept = 0;
      c->Table.GetUnformattedRegion(c, 0, &begin, &kept);
      EXPECT_EQ(k.KeptEnd, kept);
      // A caller inside a region that is none never waits.
      if (!k.Set) c->Table.YieldToBackgroundFormat(c, 0, k.End - 1);
    }
  });
}

// A medium that takes no writes drops its region, and its yielders go on.
TEST_F(BackgroundFormat, RegionOfAnUnwritableMediumIsDropped) {
  Mount("DVD-ROM");
  InCore([&] {
    BoioCache* c = Cache();
    c->Table.SetUnformattedRegion(c, 0, kFrame, 64 * kFrame);
    c->Table.YieldToBackgroundFormat(c, 0, 2 * kFrame);
    ULONG begin = 1, end = 1;
    c->Table.GetUnformattedRegion(c, 0, &begin, &end);
    EXPECT_EQ(0u, begin);
    EXPECT_EQ(0u, end);
  });
}

using VerifyMedia = BlockMachine;

TEST_F(VerifyMedia, WholeReadableMediumIsVerified) {
  Mount("CD-RW");
  QueueWrites({{0, 0, 1, 1}, {0, kFrame, 1, 2}, {0, 2 * kFrame, 1, 3}, {0, 3 * kFrame, 1, 4}});
  ASSERT_TRUE(WaitForResults(4));
  InCore([&] {
    BoioCache* c = Cache();
    c->EndAddress = 4 * kFrame;  // the written part stands for the medium
    EXPECT_TRUE(c->Table.VerifyMedia(c));
    EXPECT_EQ(4 * kFrame, c->ProgressCurrent);
    EXPECT_EQ(0u, c->ErrorCount);
    ULONG next = 0, mask = 0;
    EXPECT_FALSE(c->Table.GetNextDefectAddress(c, 0, 0, &next, &mask));
    EXPECT_EQ(c->EndAddress, next);
  });
}

// Past the threshold of failed frames the drive is aborted and the verify gives up; the
// failed frames are marked bad.
TEST_F(VerifyMedia, StopsPastTheErrorThreshold) {
  Mount("CD-RW");
  InCore([&] {
    BoioCache* c = Cache();
    constexpr ULONG kCdThreshold = 10;
    c->YieldThreshold = kCdThreshold;  // as a format of a CD sets it
    c->ErrorCount = 0;
    // Nothing is written yet: every frame fails.
    EXPECT_FALSE(c->Table.VerifyMedia(c));
    EXPECT_GT(c->ErrorCount, kCdThreshold);
    EXPECT_LT(c->ProgressCurrent, 200 * kFrame) << "gave up early";
    ULONG next = 1, mask = 0;
    EXPECT_TRUE(c->Table.GetNextDefectAddress(c, 0, 0, &next, &mask));
    EXPECT_EQ(0u, next);
    EXPECT_EQ(0xFFFFFFFFu, mask);
  });
}

}  // namespace

namespace {

// The recorder takes the quick erase of a CD-RW and formats the rest while the disc is used,
// so the optical layer reports the medium as background-formattable after the format.
using PreFormat = BlockMachine;

// A format of a medium that formats in the background writes and verifies zero frames over the
// areas a volume needs first: 800 frames from the start and the last 4992 blocks.
TEST_F(PreFormat, FormatWritesTheLeadAndTailAreas) {
  Mount("CD-RW");
  ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
  BoioCache* c = Cache();
  ASSERT_TRUE(c->StatusLow & LowBits(S1_BACKGROUNDFORMATTABLE));
  ASSERT_GT(c->FrameBlocks, 0u);
  const ULONG frame = c->FrameBlocks;
  constexpr ULONG kLeadFrames = 800, kTailBlocks = 4992;
  std::vector<SentWrite> expected;
  for (ULONG i = 0; i < kLeadFrames; ++i) expected.push_back({i * frame, frame, false});
  for (ULONG i = 0; i < kTailBlocks / frame; ++i) expected.push_back({c->EndAddress - kTailBlocks + i * frame, frame, false});
  std::vector<SentWrite> sent = Sent();
  // A piece's transfers may reach the optical layer in any order within it.
  std::sort(sent.begin(), sent.end(), [](auto& a, auto& b) { return a.Address < b.Address; });
  EXPECT_EQ(expected, sent);
  EXPECT_EQ(10u, c->YieldThreshold) << "a CD gives up verifying after 10 failed frames";
}

// Where the drive refuses write mode, the areas are skipped and the format still succeeds.
TEST_F(PreFormat, RefusedWriteModeSkipsTheAreas) {
  Mount("CD-RW");
  InCore([&] { Layer()->Table.EnterWriteMode = [](OpioDrive*) -> BOOLEAN { return 0; }; });
  ASSERT_TRUE(InCore([&] { return Table()->InitMedia(Cache(), INIT_MEDIA_FORMAT); }));
  ASSERT_TRUE(Cache()->StatusLow & LowBits(S1_BACKGROUNDFORMATTABLE));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(SentReads().empty());
}

}  // namespace
