// A file read while a commit on another thread moves the packet that holds its data: the
// reader finds the file's map before the commit repairs it, and must still get the file's own
// bytes, not whatever lies at the packet's planned place.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "write_once_machine.h"

namespace {

using namespace udfa_test;

// The block layer's write and flush, and stand-ins: the write is held in flight until the test
// lets it end (refused, as a CD recorder refuses a write behind its link blocks); the flush says
// that the commit waits for it.
decltype(BlockIoTable::Write) g_realWrite = nullptr;
decltype(BlockIoTable::Flush) g_realFlush = nullptr;
struct HeldWrite {
  BoioCache* Cache = nullptr;
  BlockBufferRecord* Record = nullptr;
  ULONG Frames = 0;
  BLOCK_WRITE_COMPLETION Routine = nullptr;
  PVOID Context = nullptr;
};
HeldWrite g_held;
std::atomic<bool> g_commitWaits{false};

VOID HoldWrite(BoioCache* Cache, BlockBufferRecord* R, ULONG Frames, BLOCK_WRITE_COMPLETION Routine, PVOID Context) {
  Cache->Table.Write = g_realWrite;
  g_held = HeldWrite{Cache, R, Frames, Routine, Context};
}
VOID NoteFlush(BoioCache* Cache) {
  g_commitWaits = true;
  g_realFlush(Cache);
}

class ReadDuringCommit : public WriteOnceMachine, public testing::WithParamInterface<Medium> {
 protected:
  void TearDown() override {
    if (g_realWrite) Table()->Write = g_realWrite;
    if (g_realFlush) Table()->Flush = g_realFlush;
    g_realWrite = nullptr;
    g_realFlush = nullptr;
    g_held = {};
    g_commitWaits = false;
    WriteOnceMachine::TearDown();
  }
};

TEST_P(ReadDuringCommit, ReaderGetsTheFilesBytesFromThePacketsNewPlace) {
  InsertAndMount(GetParam());
  UdfaVolume* volume = Volume();
  g_realWrite = Table()->Write;
  g_realFlush = Table()->Flush;
  PlanPastTheAppendPoint();
  ASSERT_FALSE(HasFatalFailure());
  const Bytes leaf = {'d', 'e', 'e', 'p', ' ', 'd', 'o', 'w', 'n', '\n'};
  PutFile(u"\\LEAF.TXT", leaf);
  InCore([&] {
    Table()->Write = HoldWrite;
    volume->Writer->FlushCurrent();
    Table()->Flush = NoteFlush;
  });
  ASSERT_NE(nullptr, g_held.Routine) << "the packet with the file's data is on its way";
  DRIVE_FILE file = Open(u"\\LEAF.TXT");
  ASSERT_NE(nullptr, file);

  // The commit waits for the write in flight, holding the packets.
  std::atomic<bool> committed{false};
  std::thread commit([&] {
    InCore([&] { volume->Writer->Commit(true); });
    committed = true;
  });
  EXPECT_TRUE(WaitUntil([] { return g_commitWaits.load(); }, "the commit's wait"));
  InCore([&] { Table()->Flush = g_realFlush; });

  // The reader looks the file up now, then waits for the packets. It holds the system lock
  // from its start until it waits.
  Bytes got(leaf.size());
  std::atomic<bool> readerIn{false}, readerDone{false}, readOk{false};
  std::thread reader([&] {
    readOk = Call([&] {
      readerIn = true;
      return Drive()->Read(Drive(), file, 0, 0, got.data(), ULONG(got.size())) != FALSE;
    });
    readerDone = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return readerIn.load(); }, "the reader"));
  // The held write ends refused: the commit places the packet where the recorder appends.
  InCore([&] {
    const HeldWrite h = g_held;
    h.Routine(h.Context, h.Record, 0, 0, h.Record->Address, h.Frames * h.Record->Cache->FrameBlocks, 0, 0, 0, 0);
  });
  const testing::AssertionResult ended =
      WaitUntil([&] { return committed.load() && readerDone.load(); }, "the commit and the reader");
  if (!ended) {
    // A reader sent to the packet's old place, past what the recorder holds, may wait there for
    // good: its thread cannot be joined, and the process ends with the failure told.
    ADD_FAILURE() << ended.message();
    std::fflush(nullptr);
    std::_Exit(1);
  }
  commit.join();
  reader.join();
  Close(file);

  EXPECT_TRUE(readOk.load());
  EXPECT_EQ(leaf, got) << "read while the commit moved its packet";
  EXPECT_EQ(leaf, ReadBack(u"\\LEAF.TXT")) << "read after the commit";
  Remount();
  EXPECT_EQ(leaf, ReadBack(u"\\LEAF.TXT"));
  testtools::TempFolder out;
  const auto files = testtools::UdfClientReadFiles(TakeOut(out), {"LEAF.TXT"});
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(leaf, files.at("LEAF.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Media, ReadDuringCommit,
                         testing::Values(Medium{"cdr", "CD-R", "2.01", "2.01"}, Medium{"dvdr", "DVD+R", "2.00", "2.00"}),
                         [](const testing::TestParamInfo<Medium>& Info) { return ProfileTestName(Info.param.Profile); });

}  // namespace
