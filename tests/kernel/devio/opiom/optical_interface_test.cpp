// The optical interface as the block layer uses it: one opener, asynchronous transfers inside
// read and write mode, the error latch, and the bad-frame bitmap.
#include <atomic>
#include <fstream>
#include <iterator>
#include <vector>

#include "optical_machine.h"

namespace {

constexpr ULONG kBlock = 2048;
constexpr ULONG kFrame = 32;

// What a transfer's completion routine was told.
struct Completion {
  std::atomic<int> Calls{0};
  std::atomic<ULONG> Blocks{0};
  std::atomic<BOOLEAN> First{0}, Second{0};
  static VOID Note(PVOID Context, ULONG Blocks, BOOLEAN First, BOOLEAN Second) {
    auto* c = static_cast<Completion*>(Context);
    c->Blocks = Blocks;
    c->First = First;
    c->Second = Second;
    c->Calls++;
  }
};

// Waits inside the core, with the system lock given up, for the completion.
::testing::AssertionResult WaitFor(Completion& C) {
  return WaitUntil([&] { return C.Calls > 0; }, "the transfer's completion", [] { ThreadSleep(10); });
}

std::vector<UCHAR> Pattern(ULONG Blocks, UCHAR Seed) {
  std::vector<UCHAR> v(Blocks * kBlock);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<UCHAR>(Seed + i / kBlock + i % 251);
  return v;
}

using OpticalInterface = OpticalMachine;

TEST_F(OpticalInterface, OneOpenerAtATime) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    EXPECT_EQ(o, o->Table.Open(d));
    EXPECT_EQ(nullptr, o->Table.Open(d));
    o->Table.Close(o);
    EXPECT_EQ(o, o->Table.Open(d));
    o->Table.Close(o);
  });
}

TEST_F(OpticalInterface, DriveIsReadOnlyUntilWritesAreEnabled) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    o->WritesEnabled = 0;  // as before the core's configuration enabled them
    EXPECT_EQ(CAPS_READONLY, d->GetDriveCaps(d) & CAPS_READONLY);
    EXPECT_TRUE(d->Utility(d, UTILITY_ENABLE_WRITES, 0, nullptr));
    EXPECT_EQ(0u, d->GetDriveCaps(d) & CAPS_READONLY);
    EXPECT_FALSE(d->Utility(d, UTILITY_ENABLE_WRITES + 1, 0, nullptr));
  });
}

TEST_F(OpticalInterface, WrittenBlocksReadBackAndLandInTheImage) {
  Boot("CD-R");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  const std::vector<UCHAR> data = Pattern(kFrame, 7);
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ASSERT_TRUE(o->Table.EnterWriteMode(o));
    OpticalRequest request;
    Completion written;
    o->Table.Write(o, 0, kFrame, const_cast<UCHAR*>(data.data()), &request, Completion::Note, &written);
    ASSERT_TRUE(WaitFor(written));
    EXPECT_EQ(kFrame, written.Blocks.load());
    EXPECT_FALSE(written.First) << "aborted";
    EXPECT_FALSE(written.Second) << "failed";
    o->Table.ExitWriteMode(o);

    std::vector<UCHAR> back(data.size());
    ASSERT_TRUE(o->Table.EnterReadMode(o));
    Completion read;
    o->Table.Read(o, 0, kFrame, back.data(), &request, Completion::Note, &read);
    ASSERT_TRUE(WaitFor(read));
    EXPECT_TRUE(read.First) << "success";
    EXPECT_EQ(kFrame, read.Blocks.load());
    o->Table.ExitReadMode(o);
    EXPECT_EQ(data, back);
    EXPECT_EQ(0, o->Outstanding);
    o->Table.Close(o);
  });
  std::ifstream image(ImagePath(), std::ios::binary);
  std::vector<UCHAR> onDisc((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
  ASSERT_GE(onDisc.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), onDisc.begin()));
}

// A write-once disc takes writes at its next writable address only. A block error is neither
// an abort nor a refused command: the caller sees fewer blocks, the layer keeps the error until
// the mode ends.
TEST_F(OpticalInterface, WriteAwayFromTheNextWritableAddressKeepsItsError) {
  Boot("CD-R");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  const std::vector<UCHAR> data = Pattern(kFrame, 3);
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ASSERT_TRUE(o->Table.EnterWriteMode(o));
    OpticalRequest request;
    Completion written;
    o->Table.Write(o, 100 * kFrame, kFrame, const_cast<UCHAR*>(data.data()), &request, Completion::Note, &written);
    ASSERT_TRUE(WaitFor(written));
    EXPECT_FALSE(written.First) << "aborted";
    EXPECT_FALSE(written.Second) << "failed";
    EXPECT_EQ(0u, written.Blocks.load());
    EXPECT_EQ(Q_BAD_BLOCK, o->LastAsyncError);
    o->Table.ExitWriteMode(o);
    EXPECT_EQ(0u, o->LastAsyncError) << "taken by the end of the mode";
    o->Table.Close(o);
  });
}

TEST_F(OpticalInterface, WriteModeIsRefusedOnAPressedDisc) {
  Boot("DVD-ROM");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    EXPECT_FALSE(o->Table.EnterWriteMode(o));
    o->Table.Close(o);
  });
}

TEST_F(OpticalInterface, TransferBeyondTheEnginesCountEndsWithAnError) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    ASSERT_TRUE(o->Table.EnterReadMode(o));
    OpticalRequest request;
    Completion read;
    UCHAR byte = 0;
    o->Table.Read(o, 0, 0x10000, &byte, &request, Completion::Note, &read);
    ASSERT_TRUE(WaitFor(read));
    EXPECT_FALSE(read.First);
    EXPECT_EQ(0u, read.Blocks.load());
    EXPECT_EQ(Q_BAD_REQUEST, o->LastAsyncError);
    o->Table.ExitReadMode(o);
    // Leaving the mode counts the failure: the next request clears the engine's error latch.
    EXPECT_EQ(0u, o->LastAsyncError);
    EXPECT_TRUE(o->ClearErrorPending);
    o->Table.Close(o);
  });
}

TEST_F(OpticalInterface, FailedRequestArmsClearErrorForTheNextOne) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    o->ClearErrorPending = 0;
    IOREQ bad;
    OpioPrepare(&bad, QSLOTINFO);  // a recorder has no slots
    EXPECT_NE(Q_SUCCESS, OpioSubmitAndWait(o, &bad));
    EXPECT_EQ(0, bad.Options & CLEAR_ERROR);
    ThreadSleep(5000);  // idle in between changes nothing
    IOREQ next;
    OpioPrepare(&next, QCHECKMEDIA);
    OpioSubmitAndWait(o, &next);
    EXPECT_EQ(CLEAR_ERROR, next.Options & CLEAR_ERROR);
    IOREQ after;
    OpioPrepare(&after, QCHECKMEDIA);
    EXPECT_EQ(Q_SUCCESS, OpioSubmitAndWait(o, &after));
    EXPECT_EQ(0, after.Options & CLEAR_ERROR);
    o->Table.Close(o);
  });
}

TEST_F(OpticalInterface, BadFramesAreKeptWithinTheMedium) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    const ULONG end = o->FrameCount * kFrame;
    EXPECT_GE(o->Table.GetNextBadFrame(o, 0), end) << "none marked";
    o->Table.MarkFrameBad(o, 5 * kFrame + 3);
    o->Table.MarkFrameBad(o, end + kFrame);      // past the bitmap: ignored
    o->Table.MarkFrameBad(o, 0xFFFFFFFF);        // likewise
    EXPECT_EQ(5 * kFrame, o->Table.GetNextBadFrame(o, 0));
    EXPECT_EQ(5 * kFrame, o->Table.GetNextBadFrame(o, 5 * kFrame));
    EXPECT_GE(o->Table.GetNextBadFrame(o, 5 * kFrame + 1), end) << "starts at the next whole frame";
    o->Table.Close(o);
    // With the medium closed there is no bitmap: marking is ignored.
    OpioCloseMedia(o, 0);
    o->Table.MarkFrameBad(o, 0);
    o->FrameBlocks = 0;
    EXPECT_EQ(0xFFFFFFFFu, o->Table.GetNextBadFrame(o, 0));
  });
}

}  // namespace
