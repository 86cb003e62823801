// Writes through the block table: the order and sizes in which buffers reach the recorder,
// fillers on append-only media, and how writes that cannot be made end.
#include <algorithm>
#include <string>

#include "block_machine.h"

namespace {

constexpr ULONG kFrame = 32;

class WritePath : public BlockMachine, public ::testing::WithParamInterface<const char*> {
 protected:
  // A blank DVD+RW takes writes once its format has started.
  void MountWritable() {
    if (std::string(GetParam()) == "DVD+RW") MountFormatted(GetParam());
    else Mount(GetParam());
  }
};

// Buffers queued out of order go out in address order, one whole packet per buffer, and land
// where they belong.
TEST_P(WritePath, BuffersReachTheRecorderInAddressOrderAsWholePackets) {
  MountWritable();
  ASSERT_EQ(kFrame, Cache()->FrameBlocks);
  QueueWrites({{0, 3 * kFrame, 1, 4}, {0, 0, 1, 1}, {0, 2 * kFrame, 1, 3}, {0, kFrame, 1, 2}});
  ASSERT_TRUE(WaitForResults(4));
  const std::vector<SentWrite> expected = {
      {0, kFrame, false}, {kFrame, kFrame, false}, {2 * kFrame, kFrame, false}, {3 * kFrame, kFrame, false}};
  EXPECT_EQ(expected, Sent());
  for (const WriteResult& r : Results()) {
    EXPECT_EQ(kFrame, r.Done) << "at " << r.Address;
    EXPECT_EQ(0u, r.Failed | r.Aborted) << "at " << r.Address;
  }
  for (UCHAR seed = 1; seed <= 4; ++seed)
    EXPECT_EQ(Pattern(kFrame, seed), ImageBlocks((seed - 1) * kFrame, kFrame)) << "buffer " << int{seed};
}

// The sort key ranks before the address: a later key waits even for a lower address.
TEST_P(WritePath, SortKeyRanksBeforeAddress) {
  MountWritable();
  QueueWrites({{1, 0, 1, 1}, {0, 8 * kFrame, 1, 2}});
  ASSERT_TRUE(WaitForResults(2));
  const std::vector<SentWrite> expected = {{8 * kFrame, kFrame, false}, {0, kFrame, false}};
  EXPECT_EQ(expected, Sent());
}

INSTANTIATE_TEST_SUITE_P(RewritableMedia, WritePath, ::testing::Values("CD-RW", "DVD+RW"));

using WriteLimits = BlockMachine;

// A buffer crossing the end of the medium is cut at the end; one at or past the end writes
// nothing and fails.
TEST_F(WriteLimits, WritesStopAtTheEndOfTheMedium) {
  MountFormatted("DVD+RW");
  const ULONG end = Cache()->EndAddress;
  QueueWrites({{0, end - kFrame / 2, 1, 1}, {0, end, 1, 2}, {0, 0xFFFFFFF0, 1, 3}});
  ASSERT_TRUE(WaitForResults(3));
  const std::vector<SentWrite> expected = {{end - kFrame / 2, kFrame / 2, false}};
  EXPECT_EQ(expected, Sent());
  std::vector<WriteResult> results = Results();
  std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.Address < b.Address; });
  EXPECT_EQ(kFrame / 2, results[0].Blocks);
  for (size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(0u, results[i].Blocks);
    EXPECT_EQ(0u, results[i].Done);
    EXPECT_EQ(1u, results[i].Failed);
  }
}

// On a pressed disc no write mode is had: the run from the first buffer ends at once, the
// buffer after a gap in the next pass; nothing is reported written, and nothing as a failure
// of the medium.
TEST_F(WriteLimits, RefusedWriteModeFailsEveryBuffer) {
  Mount("DVD-ROM");
  QueueWrites({{0, 0, 1, 1}, {0, kFrame, 1, 2}, {0, 10 * kFrame, 1, 3}});
  ASSERT_TRUE(WaitForResults(3));
  EXPECT_TRUE(Sent().empty());
  std::vector<WriteResult> results = Results();
  for (const WriteResult& r : results) {
    EXPECT_EQ(0u, r.Done);
    EXPECT_EQ(0u, r.Failed);
  }
  EXPECT_EQ(0u, results[0].Aborted);
  EXPECT_EQ(1u, results[1].Aborted) << "the second of the run";
}

// The disc leaves in the middle of a run: what did not reach it is reported as not written.
TEST_F(WriteLimits, MediumRemovedDuringWritesFailsTheRest) {
  Mount("CD-RW");
  Recorder()->InjectRemovalDuringWrite(kFrame / 2);
  QueueWrites({{0, 0, 1, 1}, {0, kFrame, 1, 2}, {0, 2 * kFrame, 1, 3}, {0, 3 * kFrame, 1, 4}});
  ASSERT_TRUE(WaitForResults(4));
  ULONG written = 0;
  for (const WriteResult& r : Results())
    if (r.Done == r.Blocks && !r.Failed && !r.Aborted) written += r.Done;
  EXPECT_EQ(0u, written) << "the first write was cut short";
}

// A write the medium refuses ends short, and the drive's error is cleared with it: the next
// write of the same run (the drive stays in write mode) is not held back as aborted.
TEST_F(WriteLimits, WritesAfterAFailedOneReachTheMedium) {
  MountFormatted("DVD+RW");
  Recorder()->InjectMediumError(5);
  QueueWrites({{0, 0, 1, 1}});
  // Not flushed: the worker writes it and stays in write mode for more.
  ASSERT_TRUE(InCore([&] {
    return WaitUntil([&] { return !Results().empty(); }, "the failed write", [] { ThreadSleep(10); });
  }));
  EXPECT_GT(kFrame, Results()[0].Done);
  QueueWrites({{0, 4 * kFrame, 1, 2}});
  ASSERT_TRUE(WaitForResults(2));
  const WriteResult next = Results()[1];
  EXPECT_EQ(kFrame, next.Done);
  EXPECT_EQ(0u, next.Aborted | next.Failed);
  EXPECT_EQ(Pattern(kFrame, 2), ImageBlocks(4 * kFrame, kFrame));
}

// The device manager cannot hand the write to the engine (its device went under the handle the
// drive holds): nothing reached the medium, and the caller learns it as a failure.
TEST_F(WriteLimits, WriteTheDeviceManagerCannotSendFailsWithNothingDone) {
  Mount("CD-RW");
  OpioDrive* o = Layer();
  const EDM_HANDLE opened = InCore([&] { return o->OpenedDevice; });
  ASSERT_NE(nullptr, opened);
  int elsewhere = 0;  // an address the device manager never gave out
  InCore([&] { o->OpenedDevice = reinterpret_cast<EDM_HANDLE>(&elsewhere); });
  QueueWrites({{0, 0, 1, 1}});
  const bool ended = WaitForResults(1);
  InCore([&] { o->OpenedDevice = opened; });
  ASSERT_TRUE(ended);
  const WriteResult r = Results()[0];
  EXPECT_EQ(0u, r.Done);
  EXPECT_EQ(1u, r.Failed);
  EXPECT_EQ(0u, r.Aborted);
}

// A write-once disc with its first packet written, which makes it appendable.
class AppendOnlyMedia : public BlockMachine {
 protected:
  void MountAppendable() {
    // As a formatter starts on a medium: what the layer knew of its append point goes.
    BlockMachine::MountAppendable("CD-R");
    // Written in track-at-once mode, the disc has no packets any more.
    ASSERT_EQ(1u, Cache()->FrameBlocks);
    ASSERT_TRUE(AppendOnly(Cache()));
    ULONG first = 0, second = 0;
    ASSERT_TRUE(InCore([&] { return Table()->GetAppendAddress(Cache(), 0, &first, &second); }));
    ASSERT_EQ(kFrame, first);
  }
};

// The first write on a blank disc opens its session; once the drive has looked at the disc
// again, the block table answers the append point the drive now reports, not the one it knew.
TEST_F(AppendOnlyMedia, AppendPointFollowsTheDrivesStatus) {
  Mount("CD-R");
  QueueWrites({{0, 0, 1, 1}});
  ASSERT_TRUE(WaitForResults(1));
  InCore([&] {
    OpioDrive* o = Layer();
    const ULONG lowBefore = o->StatusLow, highBefore = o->StatusHigh;
    OpioCloseMedia(o, 0);
    o->MediaCheckRequested = 1;
    ASSERT_TRUE(OpioOpenMedia(o));
    ASSERT_TRUE(lowBefore != o->StatusLow || highBefore != o->StatusHigh) << "the disc reads as written now";
    DRIVE d = Drive();
    ULONG out = 0;
    d->GetDriveStatus(d, &out);
    ULONG driveFirst = 0, driveSecond = 0, first = 0, second = 0;
    ASSERT_TRUE(o->Table.GetAppendAddress(o, &driveFirst, &driveSecond));
    ASSERT_TRUE(Table()->GetAppendAddress(Cache(), 0, &first, &second));
    EXPECT_EQ(driveFirst, first);
    EXPECT_EQ(driveSecond, second);
  });
}

// The read-ahead window of an append-only disc ends at what was written. An append point the
// layer no longer knows (a change of the drive's status dropped it) is asked for again by the
// read pass, so that a read near the end of the written part reads nothing beyond it.
TEST_F(AppendOnlyMedia, ReadPassAsksForTheAppendPointItLost) {
  MountAppendable();
  ULONG written = 0;
  InCore([&] {
    BoioCache* c = Cache();
    written = c->SecondAppend;
    PoolReset(c->Client);
    c->AppendKnown = 0;
    c->SecondAppend = c->NextAppend = 0;
  });
  ASSERT_GT(written, 2u);
  std::vector<UCHAR> read = ReadFrames(written - 2, 1, 1);
  const std::vector<UCHAR> frame = Pattern(kFrame, 1);
  EXPECT_EQ(std::vector<UCHAR>(frame.end() - 2 * kBlockSize, frame.end() - kBlockSize), read);
  EXPECT_TRUE(InCore([&] { return Cache()->AppendKnown; })) << "asked again";
  ASSERT_TRUE(InCore([&] {
    BoioCache* c = Cache();
    return WaitUntil([&] { return !c->ReadsInFlight && (c->NextRead >= c->WindowEnd || !c->InReadPass); },
                     "the read-ahead window", [] { ThreadSleep(10); });
  }));
  const std::vector<SentWrite> expected = {{written - 2, 1, false}, {written - 1, 1, false}};
  EXPECT_EQ(expected, SentReads()) << "nothing read beyond the written part";
}

// A write the recorder refuses (behind its append point) left nothing on the medium: a read of
// that address gets what the medium holds, not the refused buffer's bytes.
TEST_F(AppendOnlyMedia, RefusedWriteIsNeverReadBack) {
  MountAppendable();
  QueueWrites({{0, 0, kFrame, 5}});
  ASSERT_TRUE(WaitForResults(2));
  ASSERT_EQ(0u, Results().back().Done);
  std::vector<UCHAR> read = ReadFrames(0, 1, 1);
  const std::vector<UCHAR> frame = Pattern(kFrame, 1);
  EXPECT_EQ(std::vector<UCHAR>(frame.begin(), frame.begin() + kBlockSize), read);
}

// A gap of at most 64 KB after the append point is filled before the buffer; a larger gap
// fails the buffer and the one following it, and nothing of theirs is sent.
TEST_F(AppendOnlyMedia, SmallGapIsFilledAndLargeGapFails) {
  MountAppendable();
  const ULONG small = 0x10000 / kBlockSize;
  QueueWrites({{0, kFrame + small, kFrame, 2}});
  ASSERT_TRUE(WaitForResults(2));
  const ULONG append = 2 * kFrame + small;
  QueueWrites({{0, append + small + 1, kFrame, 3}, {0, append + small + 1 + kFrame, kFrame, 4}});
  ASSERT_TRUE(WaitForResults(4));
  const std::vector<SentWrite> expected = {{0, kFrame, false}, {kFrame, small, true}, {kFrame + small, kFrame, false}};
  EXPECT_EQ(expected, Sent());
  std::vector<WriteResult> results = Results();
  EXPECT_EQ(kFrame, results[1].Done);
  EXPECT_EQ(0u, results[1].Failed);
  EXPECT_EQ(Pattern(kFrame, 2), ImageBlocks(kFrame + small, kFrame));
  EXPECT_EQ(0u, results[2].Done);
  EXPECT_EQ(0u, results[2].Failed);
  EXPECT_EQ(0u, results[3].Done);
  EXPECT_EQ(0u, results[3].Failed);
  EXPECT_EQ(1u, results[3].Aborted) << "the second of the run";
}

}  // namespace

namespace {

class ReadBack : public BlockMachine {
 protected:
  // The read-back of the frame at Address finds the medium unreadable there; its write went
  // through.
  void FailReadBackAt(ULONG Address) {
    BadAddress = Address;
    BadRecorder = Recorder();
    InCore([&] {
      RealVerify = Layer()->Table.Verify;
      Layer()->Table.Verify = VerifyFailingAtBadAddress;
    });
  }

 private:
  static VOID VerifyFailingAtBadAddress(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* R,
                                        OPTICAL_COMPLETION Done, PVOID Context) {
    if (Address == BadAddress) BadRecorder->InjectMediumError(Address + 1);
    RealVerify(O, Address, Count, Data, R, Done, Context);
  }
  static inline OPTICAL_TRANSFER RealVerify = nullptr;
  static inline ULONG BadAddress = 0;
  static inline storage::Recorder* BadRecorder = nullptr;
};

// On a drive that reports defects only when read back, the writes are verified before their
// callers hear of them; the data read back is what was written.
TEST_F(ReadBack, WritesAreReportedOnceReadBack) {
  Mount("CD-RW");
  InCore([&] { Cache()->DrtdmMode = 1; });  // as Open sets it for such a drive
  const storage::RecorderCounters before = Recorder()->Counters();
  QueueWrites({{0, 0, 1, 1}, {0, kFrame, 1, 2}, {0, 2 * kFrame, 1, 3}});
  ASSERT_TRUE(WaitForResults(3));
  for (const WriteResult& r : Results()) {
    EXPECT_EQ(kFrame, r.Done) << "at " << r.Address;
    EXPECT_EQ(0u, r.Failed) << "at " << r.Address;
  }
  EXPECT_GE(Recorder()->Counters().BlocksRead - before.BlocksRead, 3 * kFrame) << "read back";
  EXPECT_EQ(0u, Cache()->RelocationQueue.Count);
}

// A buffer whose read-back fails is reported as not written, however its write went; its
// neighbours are reported written.
TEST_F(ReadBack, FailedReadBackReportsTheBufferUnwritten) {
  Mount("CD-RW");
  InCore([&] { Cache()->DrtdmMode = 1; });
  FailReadBackAt(kFrame);
  QueueWrites({{0, 0, 1, 1}, {0, kFrame, 1, 2}, {0, 2 * kFrame, 1, 3}});
  ASSERT_TRUE(WaitForResults(3));
  for (const WriteResult& r : Results()) {
    const bool bad = r.Address == kFrame;
    EXPECT_EQ(bad ? 0u : kFrame, r.Done) << "at " << r.Address;
    EXPECT_EQ(bad ? 1u : 0u, r.Failed) << "at " << r.Address;
  }
  EXPECT_EQ(0u, Cache()->RelocationQueue.Count);
}

}  // namespace

namespace {

// A DVD-RW quick-formatted by the drive, its format standing open until the lead-out.
class OpenFormatDvdRw : public BlockMachine {
 protected:
  void MountQuickFormatted() {
    constexpr uint8_t kQuickFormat = 0x15;
    constexpr uint32_t kQuickFormattedBlocks = 32768, kDvdRwPacket = 16;
    constexpr ULONG kFormatDoneMs = 3600000;
    Mount("DVD-RW");
    ASSERT_TRUE(FormatUnit(Recorder(), kQuickFormat, kQuickFormattedBlocks, kDvdRwPacket));
    InCore([&] {
      ThreadSleep(kFormatDoneMs);
      OpioDrive* o = Layer();
      OpioCloseMedia(o, 0);
      o->MediaCheckRequested = 1;
      ASSERT_TRUE(OpioOpenMedia(o));
      DRIVE d = Drive();
      ASSERT_TRUE(d->Utility(d, UTILITY_ENABLE_WRITES, 0, nullptr));
      BoioReadMetrics(Cache());
      ASSERT_TRUE(OpenBackgroundFormat(Cache()));
    });
  }
};

// A write past the written limit is preceded by a filler from the limit up to it; a write
// inside what was written needs none. The limit follows the writes.
TEST_F(OpenFormatDvdRw, FillerRunsFromTheWrittenLimitToTheWrite) {
  MountQuickFormatted();
  const ULONG frame = Cache()->FrameBlocks;
  InCore([&] { Table()->SetAppendAddress(Cache(), 0, 2 * frame); });
  QueueWrites({{0, 4 * frame, 1, 1}});
  ASSERT_TRUE(WaitForResults(1));
  QueueWrites({{0, frame, 1, 2}});
  ASSERT_TRUE(WaitForResults(2));
  const std::vector<SentWrite> expected = {{2 * frame, 2 * frame, true}, {4 * frame, frame, false}, {frame, frame, false}};
  EXPECT_EQ(expected, Sent());
  for (const WriteResult& r : Results()) {
    EXPECT_EQ(frame, r.Done) << "at " << r.Address;
    EXPECT_EQ(0u, r.Failed) << "at " << r.Address;
  }
  EXPECT_EQ(5 * frame, Cache()->WrittenLimit);
  EXPECT_EQ(Pattern(frame, 1), ImageBlocks(4 * frame, frame));
}

}  // namespace
