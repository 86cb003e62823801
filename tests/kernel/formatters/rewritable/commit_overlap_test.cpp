// Two commits at once: the core's flush on one thread while a program's call commits on another.
// A commit gives the system lock up while it waits for a read; a second commit must wait for it
// rather than write the same nodes over it. And the commit the allocator runs when it is short
// of blocks: it waits for a running one, and never writes a file's entry half changed.
#include <fscore/status.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <udf_judges.h>

#include "driver/formatter.h"
#include "udf_drive_machine.h"
#include "wait_until.h"

namespace {

// Enough folders with long names that the parent's identifiers need blocks of their own.
constexpr int kFolders = 20;
constexpr int kNameLength = 60;
// A disc small enough to fill, the blocks its big file leaves free in the bitmap, and what a
// file then grows by: more than is free, less than the big file gives back.
constexpr uint32_t kSmallDiscBlocks = 20000;
constexpr ULONG kLeftFree = 300;
constexpr ULONG kGrowBlocks = 1000;

std::u16string FolderName(int Index) { return std::u16string(kNameLength, u'a' + char16_t(Index)); }

class CommitOverlap : public UdfDriveMachine {
 protected:
  void TearDown() override {
    Release();
    UdfDriveMachine::TearDown();
  }

  // From now on the next read the formatter sends to the block layer waits (the system lock
  // given up, as a read the drive has not answered yet) until Release.
  void HoldNextRead(udfm::UdfVolume* V) {
    Writer = V->Writer;
    Hooked = Writer->Interface;
    Table = *Hooked;
    Table.Read = HeldRead;
    Writer->Interface = &Table;
    Armed = true;
  }
  // The writer's own table back, while the writer still lives (a re-insert makes a new one).
  void Unhook() {
    InCore([&] {
      if (Hooked && Writer) Writer->Interface = Hooked;
      Armed = false;
    });
    Writer = nullptr;
  }
  void Release() {
    if (!Holding.load()) return;
    InCore([&] {
      Released = true;
      ThreadUnblock(HeldThread);
    });
  }
  static bool ReadHeld() { return Holding.load(); }

  static PoolBufferRef* HeldRead(BoioCache* Handle, ULONG Partition, ULONG Address, ULONG Frames, PVOID* Data,
                                 ULONG* Count) {
    if (Armed) {
      Armed = false;
      Released = false;
      HeldThread = ThreadActive();
      Holding = true;
      while (!Released) ThreadBlock(0);
      Holding = false;
    }
    return Hooked->Read(Handle, Partition, Address, Frames, Data, Count);
  }

  // A file that takes all but kLeftFree of the bitmap's free blocks (allocated, not written),
  // and a flush, so that nothing waits for the medium.
  ::testing::AssertionResult FillAlmost(const std::u16string& Name) {
    const ULONG free = InCore([&] { return udfm::VolumeOf(Drive())->Partition0()->FreeCount(udf::SPACE_DATA); });
    if (free < kGrowBlocks + kLeftFree) return ::testing::AssertionFailure() << free << " blocks free";
    const ULONGLONG bytes = ULONGLONG(free - kLeftFree) * kBlock;
    DRIVE_FILE file = DriveCreate(Drive(), &BridgeName(Name));
    if (!file) return ::testing::AssertionFailure() << "create refused";
    const bool sized = DriveSetSize(Drive(), file, 0, ULONG(bytes), ULONG(bytes >> 32));
    DriveClose(Drive(), file, 0, 0, 0);
    if (!sized) return ::testing::AssertionFailure() << "size refused";
    if (!RunOperation(OP_FLUSH, 0)) return ::testing::AssertionFailure() << "flush failed";
    return RunOperation(OP_REWIND, 0);
  }

  // What happened when Second ran while First, a commit, waited at the read held for it.
  struct HeldRun {
    bool Held = false;    // First reached the held read
    bool Waited = false;  // Second still waited when the read was released
    bool Ended = false;   // both ended after it
    bool FirstOk = false, SecondOk = false;
  };
  HeldRun RunBesideAHeldCommit(udfm::UdfVolume* V, const std::function<bool()>& First,
                               const std::function<bool()>& Second) {
    HeldRun run;
    std::atomic<bool> firstDone{false}, secondDone{false}, firstOk{false}, secondOk{false};
    InCore([&] { HoldNextRead(V); });
    std::thread first([&] {
      firstOk = First();
      firstDone = true;
    });
    run.Held = WaitUntil([] { return ReadHeld(); }, "the commit to wait for its read");
    std::thread second;
    if (run.Held) {
      second = std::thread([&] {
        secondOk = Second();
        secondDone = true;
      });
      run.Waited = WaitUntil([&] { return secondDone.load() || InCore([&] { return V->CommitWaiters.Count() != 0; }); },
                             "the second thread to wait or end") &&
                   !secondDone.load();
    }
    Release();
    run.Ended = WaitUntil([&] { return firstDone.load() && (!run.Held || secondDone.load()); }, "both to end");
    // Still running: a read-only volume ends them and the threads can be joined.
    if (!run.Ended) InCore([&] { V->SetFlags(udfm::VOLUME_READ_ONLY); });
    first.join();
    if (second.joinable()) second.join();
    Unhook();
    run.FirstOk = firstOk;
    run.SecondOk = secondOk;
    return run;
  }

  static constexpr ULONG kBlock = 2048;

  static MediaStats Stats(DRIVE D) {
    MediaStats stats{};
    EXPECT_TRUE(DriveGetMediaStats(D, &stats));
    return stats;
  }

  udfm::BlockWriter* Writer = nullptr;
  static inline BlockIoTable* Hooked = nullptr;
  static inline BlockIoTable Table{};
  static inline bool Armed = false;
  static inline bool Released = false;
  static inline SystemContext* HeldThread = nullptr;
  static inline std::atomic<bool> Holding{false};
};

// The folder is rewritten by a commit that waits half way for a read while a second thread
// changes and commits it too: the second waits, both end, and the volume on the medium holds
// what the system held, with no blocks lost to the rewrite.
TEST_F(CommitOverlap, ASecondCommitWaitsForTheFirstAndTheFolderStaysWhole) {
  ASSERT_TRUE(StartFormatted("CD-RW"));
  ASSERT_TRUE(MakeFolder(u"\\d"));
  std::set<std::u16string> expected;
  for (int i = 0; i < kFolders; i++) {
    ASSERT_TRUE(MakeFolder(u"\\d\\" + FolderName(i)));
    expected.insert(FolderName(i));
  }
  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  ASSERT_TRUE(RunOperation(OP_REWIND, 0));
  const ULONGLONG freeBefore = Stats(Drive()).Remaining;

  udfm::UdfVolume* volume = InCore([&] { return udfm::VolumeOf(Drive()); });
  ASSERT_NE(nullptr, volume);
  ULONG folder = 0;
  ASSERT_TRUE(InCore([&] { return volume->Nodes->FindChild(volume->Nodes->GetRoot(), u"d", &folder); }));
  // Each thread marks the folder changed, as a rename in it would, and commits.
  auto changeAndCommit = [&] {
    return InCore([&] {
      udf::NodeAccess access;
      if (!volume->Nodes->BeginNodeAccess(folder, &access)) return false;
      volume->Nodes->EndNodeAccess(&access, udf::NODE_CHANGED);
      return volume->Commit();
    });
  };
  const HeldRun run = RunBesideAHeldCommit(volume, changeAndCommit, changeAndCommit);
  ASSERT_TRUE(run.Held);
  ASSERT_TRUE(run.Ended);
  EXPECT_TRUE(run.Waited) << "the second commit ran while the first waited";
  EXPECT_TRUE(run.FirstOk);
  EXPECT_TRUE(run.SecondOk);

  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  ASSERT_TRUE(RunOperation(OP_REWIND, 0));
  EXPECT_EQ(freeBefore, Stats(Drive()).Remaining);
  ASSERT_TRUE(Reinsert());
  const auto names = ListFolder(u"\\d");
  ASSERT_TRUE(names);
  EXPECT_EQ(expected, std::set<std::u16string>(names->begin(), names->end()));
  EXPECT_EQ(freeBefore, Stats(Drive()).Remaining);
}

// A file grows into the blocks of a file deleted since the last commit: they come back to the
// bitmap before its entry is opened, so the commit that returns them writes the entry as it
// was, never with the size grown and the new range still without blocks. The disc leaves the
// drive after the growth with nothing committed since: it holds the file at its old size.
TEST_F(CommitOverlap, AFileGrownIntoFreedBlocksNeverReachesTheMediumHalfGrown) {
  ASSERT_TRUE(StartFormatted("CD-RW", u"GROW", kSmallDiscBlocks));
  ASSERT_TRUE(FillAlmost(u"\\big"));
  const std::vector<uint8_t> start(100, 0x5A);
  DRIVE_FILE file = DriveCreate(Drive(), &BridgeName(u"\\grown"));
  ASSERT_NE(nullptr, file);
  ASSERT_TRUE(DriveSetSize(Drive(), file, 0, ULONG(start.size()), 0));
  ASSERT_TRUE(DriveWrite(Drive(), file, 0, 0, 0, start.data(), ULONG(start.size())));
  ASSERT_TRUE(DriveDelete(Drive(), &BridgeName(u"\\big")));
  EXPECT_TRUE(DriveSetSize(Drive(), file, 0, kGrowBlocks * kBlock, 0));
  // What the writer holds reaches the disc, then the power goes.
  InCore([&] {
    udfm::BlockWriter* writer = udfm::VolumeOf(Drive())->Writer;
    writer->Finish();
    writer->WaitAll();
  });
  Recorder()->RemoveMedium();
  DriveClose(Drive(), file, 0, 0, 0);

  const auto onDisc = testtools::UdfClientList(ImagePath());
  ASSERT_TRUE(onDisc);
  const std::vector<testtools::JudgedEntry> expected{{"grown", start.size(), false}};
  EXPECT_EQ(expected, *onDisc);
}

// A program grows a file into blocks a running commit is about to give back: its allocation
// waits for that commit to end and then takes them, instead of answering that the disc is full.
TEST_F(CommitOverlap, AnAllocationShortOfBlocksWaitsForTheRunningCommit) {
  ASSERT_TRUE(StartFormatted("CD-RW", u"WAIT", kSmallDiscBlocks));
  ASSERT_TRUE(FillAlmost(u"\\big"));
  DRIVE_FILE file = DriveCreate(Drive(), &BridgeName(u"\\late"));
  ASSERT_NE(nullptr, file);
  ASSERT_TRUE(DriveDelete(Drive(), &BridgeName(u"\\big")));
  udfm::UdfVolume* volume = InCore([&] { return udfm::VolumeOf(Drive()); });
  ASSERT_NE(nullptr, volume);

  const std::vector<uint8_t> bytes = testtools::PatternBytes(kGrowBlocks * kBlock, 7);
  // As the request half writes: the file grows to the write's end first.
  const HeldRun run = RunBesideAHeldCommit(
      volume, [&] { return InCore([&] { return volume->Commit(); }); },
      [&] {
        return DriveSetSize(Drive(), file, 0, ULONG(bytes.size()), 0) &&
               DriveWrite(Drive(), file, 0, 0, 0, bytes.data(), ULONG(bytes.size()));
      });
  ASSERT_TRUE(run.Held);
  ASSERT_TRUE(run.Ended);
  EXPECT_TRUE(run.Waited) << "the allocation did not wait for the running commit";
  EXPECT_TRUE(run.SecondOk);
  DriveClose(Drive(), file, 0, 0, 0);

  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  const std::optional<std::vector<uint8_t>> back = GetFile(u"\\late");
  EXPECT_TRUE(back && *back == bytes) << "the file does not read back";
}

}  // namespace
