// Two commits at once: the core's flush on one thread while a program's call commits on another.
// A commit gives the system lock up while it waits for a read; a second commit must wait for it
// rather than write the same nodes over it.
#include <fscore/status.h>

#include <atomic>
#include <set>
#include <thread>

#include "driver/formatter.h"
#include "udf_drive_machine.h"
#include "wait_until.h"

namespace {

// Enough folders with long names that the parent's identifiers need blocks of their own.
constexpr int kFolders = 20;
constexpr int kNameLength = 60;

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
  std::atomic<bool> firstDone{false}, secondDone{false}, firstOk{false}, secondOk{false};
  InCore([&] { HoldNextRead(volume); });
  std::thread first([&] {
    firstOk = changeAndCommit();
    firstDone = true;
  });
  const bool held = WaitUntil([] { return ReadHeld(); }, "the first commit to wait for its read");
  std::thread second;
  bool waited = false;
  if (held) {
    second = std::thread([&] {
      secondOk = changeAndCommit();
      secondDone = true;
    });
    waited = WaitUntil([&] { return secondDone.load() || InCore([&] { return volume->CommitWaiters.Count() != 0; }); },
                       "the second commit to wait or end");
    waited = waited && !secondDone.load();
  }
  Release();
  const bool ended = WaitUntil([&] { return firstDone.load() && (!held || secondDone.load()); }, "both commits to end");
  // Still running: a read-only volume ends them and the threads can be joined.
  if (!ended) InCore([&] { volume->SetFlags(udfm::VOLUME_READ_ONLY); });
  first.join();
  if (second.joinable()) second.join();
  Unhook();
  ASSERT_TRUE(held);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(waited) << "the second commit ran while the first waited";
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);

  ASSERT_TRUE(RunOperation(OP_FLUSH, 0));
  ASSERT_TRUE(RunOperation(OP_REWIND, 0));
  EXPECT_EQ(freeBefore, Stats(Drive()).Remaining);
  ASSERT_TRUE(Reinsert());
  const auto names = ListFolder(u"\\d");
  ASSERT_TRUE(names);
  EXPECT_EQ(expected, std::set<std::u16string>(names->begin(), names->end()));
  EXPECT_EQ(freeBefore, Stats(Drive()).Remaining);
}

}  // namespace
