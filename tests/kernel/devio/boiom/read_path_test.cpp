// Reads through the block table: from the pool's buffers, else from the medium with the
// read-ahead window in front of the reader, and its stop rules.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "block_machine.h"

namespace {

constexpr ULONG kFrame = 32;

class ReadPath : public BlockMachine {
 protected:
  // Writes Frames frames from 0 (frame i with seed i + 1), then forgets the pool's copies so
  // that reads go to the medium.
  void WriteStream(ULONG Frames) {
    std::vector<Buffer> buffers;
    for (ULONG i = 0; i < Frames; ++i) buffers.push_back({0, i * kFrame, 1, static_cast<UCHAR>(i + 1)});
    QueueWrites(buffers);
    ASSERT_TRUE(WaitForResults(Frames));
    InCore([&] { PoolReset(Cache()->Client); });
  }

  // Reads Frames frames of FrameBlocks blocks at Address; the data, or nothing when the read
  // failed.
  std::vector<UCHAR> ReadFrame(ULONG Address, ULONG Frames = 1, ULONG FrameBlocks = kFrame) {
    return ReadFrames(Address, Frames, FrameBlocks);
  }

  ::testing::AssertionResult WaitForReads(size_t Count) {
    return InCore([&] {
      return WaitUntil([&] { return SentReads().size() >= Count; }, "the read-ahead", [] { ThreadSleep(10); });
    });
  }

  // Until the read pass has read up to its window's end, or has ended.
  ::testing::AssertionResult WaitForWindowRead() {
    return InCore([&] {
      BoioCache* c = Cache();
      return WaitUntil([&] { return !c->ReadsInFlight && (c->NextRead >= c->WindowEnd || !c->InReadPass); }, "the read-ahead window",
                       [] { ThreadSleep(10); });
    });
  }

  // Takes every buffer the pool gives the layer's client (called inside the core).
  std::vector<PoolBufferRef*> HoldAllBuffers() {
    std::vector<PoolBufferRef*> held;
    PVOID data = nullptr, priv = nullptr;
    while (PoolBufferRef* b = PoolAcquireBuffer(Cache()->Client, &data, &priv, POOL_ACQUIRE_NO_WAIT)) held.push_back(b);
    return held;
  }

  static inline VOID (*RealAbort)(OpioDrive*) = nullptr;
  static inline std::atomic<int> Aborts{0};

  static std::vector<SentWrite> Frames(ULONG First, ULONG Count) {
    std::vector<SentWrite> v;
    for (ULONG i = 0; i < Count; ++i) v.push_back({(First + i) * kFrame, kFrame, false});
    return v;
  }
};

TEST_F(ReadPath, DataJustWrittenIsServedFromThePool) {
  Mount("CD-RW");
  QueueWrites({{0, 0, 1, 9}});
  ASSERT_TRUE(WaitForResults(1));
  ASSERT_EQ(kFrame, Results()[0].Done) << "written whole";
  EXPECT_EQ(Pattern(kFrame, 9), ReadFrame(0));
  EXPECT_TRUE(SentReads().empty());
}

// A buffer that wrote one frame of the two it holds serves only that frame: the next frame,
// written by a later buffer, reads back as written, not as the first buffer's unwritten rest.
TEST_F(ReadPath, BufferServesOnlyTheFramesItWrote) {
  MountAppendable("DVD+R");
  const ULONG frame = InCore([&] { return Cache()->FrameBlocks; });
  const ULONG first = Results().back().Address + Results().back().Blocks;
  QueueWrites({{0, first, 1, 0x21, 2}, {0, first + frame, 1, 0x42}});
  ASSERT_TRUE(WaitForResults(3));
  const auto both = ReadFrame(first, 2, frame);
  ASSERT_EQ(2 * frame * kBlockSize, both.size());
  EXPECT_TRUE(std::equal(both.begin(), both.begin() + frame * kBlockSize, Pattern(2 * frame, 0x21).begin()));
  EXPECT_EQ(Pattern(frame, 0x42), std::vector<UCHAR>(both.begin() + frame * kBlockSize, both.end()));
}

// Whole frames one after the other from First, none twice.
::testing::AssertionResult Consecutive(const std::vector<SentWrite>& Reads, ULONG First) {
  for (size_t i = 0; i < Reads.size(); ++i) {
    if (Reads[i].Address != (First + i) * kFrame || Reads[i].Blocks != kFrame)
      return ::testing::AssertionFailure() << "read " << i << " at " << Reads[i].Address << " of " << Reads[i].Blocks;
  }
  return ::testing::AssertionSuccess();
}

// A miss reads the caller's frame and keeps five chunks ahead of it; reading on within the
// window is served from what was read ahead.
TEST_F(ReadPath, MissReadsAheadAndTheStreamFollowsFromThePool) {
  Mount("CD-RW");
  WriteStream(8);
  EXPECT_EQ(Pattern(kFrame, 1), ReadFrame(0));
  ASSERT_TRUE(WaitForReads(5));
  EXPECT_EQ(Pattern(kFrame, 2), ReadFrame(kFrame));
  EXPECT_EQ(Pattern(kFrame, 3), ReadFrame(2 * kFrame));
  ASSERT_TRUE(WaitForReads(7));
  std::vector<SentWrite> reads = SentReads();
  EXPECT_TRUE(Consecutive(reads, 0));
  EXPECT_LE(reads.size(), 2 + 1 + 5u) << "no more than five chunks beyond the reader";
}

// A read far from the stream is no part of it: the window starts again there.
TEST_F(ReadPath, JumpBeyondTheDistanceLimitStartsANewWindow) {
  Mount("CD-RW");
  WriteStream(8);
  ReadFrame(0);
  ASSERT_TRUE(WaitForWindowRead());
  const size_t before = SentReads().size();
  ReadFrame(100 * kFrame);
  ASSERT_TRUE(WaitForReads(before + 5));
  std::vector<SentWrite> reads = SentReads();
  EXPECT_TRUE(Consecutive({reads.begin(), reads.begin() + before}, 0));
  EXPECT_TRUE(Consecutive({reads.begin() + before, reads.end()}, 100));
}

// Reads far apart, each while the read-ahead for the one before is still on the way: each
// caller's read gets its own passes, however many came before it.
TEST_F(ReadPath, EveryReadOfAJumpingReaderIsAnswered) {
  Mount("CD-RW");
  WriteStream(8);
  for (ULONG i = 0; i < 12; ++i) {
    const ULONG frame = (i * 5) % 8;
    InCore([&] { PoolReset(Cache()->Client); });
    EXPECT_EQ(Pattern(kFrame, UCHAR(frame + 1)), ReadFrame(frame * kFrame)) << "read " << i;
  }
}

// A filter that ends the read-ahead leaves the caller's own read alone.
TEST_F(ReadPath, FilterCanEndTheReadAhead) {
  Mount("CD-RW");
  WriteStream(2);
  struct Seen {
    ULONG Calls = 0;
  } seen;
  READ_AHEAD_FILTER stop = [](PVOID Context, ULONG, ULONG, ULONG*, ULONG* Count) {
    ++static_cast<Seen*>(Context)->Calls;
    *Count = 0;
  };
  PVOID filter = InCore([&] { return Table()->InstallReadAheadFilter(Cache(), stop, &seen); });
  ASSERT_NE(nullptr, filter);
  EXPECT_EQ(Pattern(kFrame, 1), ReadFrame(0));
  EXPECT_EQ(Pattern(kFrame, 2), ReadFrame(kFrame));
  EXPECT_EQ(Frames(0, 2), SentReads());
  EXPECT_EQ(2u, seen.Calls);
  InCore([&] { Table()->UninstallReadAheadFilter(Cache(), filter); });
}

// The last chunk stops one block before the end and stands for its whole frame. The recorder
// takes no partial packet, so the medium's end is moved into the written part.
TEST_F(ReadPath, ChunkAtTheEndLeavesOutTheLastBlock) {
  Mount("CD-RW");
  WriteStream(3);
  const ULONG end = 2 * kFrame + 9;
  InCore([&] { Cache()->EndAddress = end; });
  std::vector<UCHAR> read = ReadFrame(2 * kFrame);
  ASSERT_EQ(kFrame * kBlockSize, read.size()) << "filed as a whole frame";
  const std::vector<UCHAR> written = Pattern(kFrame, 3);
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 8 * kBlockSize, read.begin()));
  const std::vector<SentWrite> expected = {{2 * kFrame, 8, false}};
  EXPECT_EQ(expected, SentReads());
}

// A write-once CD holds its written blocks up to the append point's link blocks: a frame read
// across the written end stops there (the recorder refuses the blocks beyond) and the rest of
// the frame reads as zeros. The disc is read in frames of fixed packets, as a formatter's
// track of them is.
TEST_F(ReadPath, ChunkOnAWriteOnceDiscStopsWhereTheWrittenBlocksEnd) {
  MountAppendable("CD-R");
  InCore([&] {
    PoolReset(Cache()->Client);
    Cache()->FrameBlocks = kFrame;
  });
  const ULONG writtenEnd = InCore([&] {
    ULONG next = 0, written = 0;
    EXPECT_TRUE(Table()->GetAppendAddress(Cache(), 0, &next, &written));
    return written;
  });
  ASSERT_EQ(kFrame, writtenEnd);
  const ULONG from = kFrame / 2;
  const std::vector<UCHAR> read = ReadFrame(from);
  ASSERT_EQ(kFrame * kBlockSize, read.size());
  const std::vector<UCHAR> written = Pattern(kFrame, 1);
  EXPECT_TRUE(std::equal(written.begin() + from * kBlockSize, written.end(), read.begin()));
  EXPECT_TRUE(std::all_of(read.begin() + (kFrame - from) * kBlockSize, read.end(), [](UCHAR b) { return b == 0; }));
  const std::vector<SentWrite> expected = {{from, kFrame - from, false}};
  EXPECT_EQ(expected, SentReads());

  // Blocks written there afterwards read as written, not as the zeros that stood for them.
  QueueWrites({{0, writtenEnd, 1, 2}});
  ASSERT_TRUE(WaitForResults(2));
  const std::vector<UCHAR> again = ReadFrame(from);
  ASSERT_EQ(kFrame * kBlockSize, again.size());
  const std::vector<UCHAR> next = Pattern(kFrame, 2);
  EXPECT_TRUE(std::equal(next.begin(), next.begin() + from * kBlockSize, again.begin() + (kFrame - from) * kBlockSize));
}

TEST_F(ReadPath, UnreadableBlockFailsTheRead) {
  Mount("CD-RW");
  WriteStream(1);
  Recorder()->InjectMediumError(3);
  EXPECT_TRUE(ReadFrame(0).empty());
  Recorder()->ClearMediumErrors();
  EXPECT_EQ(Pattern(kFrame, 1), ReadFrame(0)) << "a later read tries again";
}

// With every buffer of the pool taken and a write queued, the read pass finds no buffer for
// the caller's read: the worker writes first, and the written buffer coming back lets the read
// go on.
TEST_F(ReadPath, BufferShortageWritesFirstThenReads) {
  Mount("CD-RW");
  WriteStream(1);
  InCore([&] {
    BoioCache* c = Cache();
    // The worker ends what it was doing and waits for work, so that it meets the read first.
    BoioDrain(c);
    std::vector<PoolBufferRef*> held = HoldAllBuffers();
    ASSERT_FALSE(held.empty());
    PoolReleaseBuffer(held.back());
    held.pop_back();
    // Queued and read in one go, so that the worker finds both.
    PVOID data = nullptr;
    BlockBufferRecord* w = c->Table.GetWriteBuffer(c, 0, 0, kFrame, 1, &data, nullptr);
    ASSERT_NE(nullptr, w);
    const std::vector<UCHAR> p = Pattern(kFrame, 9);
    RtlCopyMemory(data, p.data(), p.size());
    c->Table.Write(c, w, 1, NoteResult, nullptr);
    ULONG count = 0;
    PoolBufferRef* b = c->Table.Read(c, 0, 0, 1, &data, &count);
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(2u, Results().size()) << "the queued write went first";
    EXPECT_FALSE(Results()[1].Failed);
    const std::vector<UCHAR> first = Pattern(kFrame, 1);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), static_cast<UCHAR*>(data)));
    c->Table.ReleaseReadBuffer(c, b);
    for (PoolBufferRef* h : held) PoolReleaseBuffer(h);
  });
  EXPECT_EQ(Pattern(kFrame, 9), ImageBlocks(kFrame, kFrame));
}

// One buffer left and no write to free more: the caller's read takes it and the read-ahead
// ends there, without aborting the read the drive is doing for the caller.
TEST_F(ReadPath, ReadAheadOutOfBuffersLeavesTheCallersReadAlone) {
  Mount("CD-RW");
  WriteStream(2);
  std::vector<PoolBufferRef*> held = InCore([&] { return HoldAllBuffers(); });
  ASSERT_FALSE(held.empty());
  InCore([&] {
    PoolReleaseBuffer(held.back());
    held.pop_back();
    RealAbort = Layer()->Table.Abort;
    Layer()->Table.Abort = [](OpioDrive* O) {
      ++Aborts;
      RealAbort(O);
    };
  });
  Aborts = 0;
  EXPECT_EQ(Pattern(kFrame, 1), ReadFrame(0));
  EXPECT_EQ(0, Aborts.load());
  EXPECT_EQ(Frames(0, 1), SentReads());
  InCore([&] {
    Layer()->Table.Abort = RealAbort;
    for (PoolBufferRef* h : held) PoolReleaseBuffer(h);
  });
}

// A shortage that a write buffer met is over and no write is queued when the next read comes:
// the worker reads rather than sleeping on the caller it was woken for.
TEST_F(ReadPath, AReadAfterAShortageWithNothingToWriteIsServed) {
  Mount("CD-RW");
  WriteStream(1);
  InCore([&] {
    BoioCache* c = Cache();
    BoioDrain(c);
    ASSERT_TRUE(WaitUntil([&] { return c->WorkerSleep != nullptr; }, "the worker's sleep", [] { ThreadSleep(10); }));
    c->BufferShortage = 1;  // as a wait for a write buffer leaves it
  });
  auto read = std::async(std::launch::async, [&] { return ReadFrame(0); });
  const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!answered) {
    // Lets the stuck read end so that the test can; the failure stands.
    InCore([&] {
      Cache()->BufferShortage = 0;
      BoioWakeWorker(Cache());
    });
  }
  EXPECT_TRUE(answered) << "the read was never served";
  EXPECT_EQ(Pattern(kFrame, 1), read.get());
}

}  // namespace
