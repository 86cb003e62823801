// The block writer on a real drive: streams written a packet at a time and read back, reads
// that never reach the medium, translation through the metadata and sparing maps, waits for
// writes, and the recovery of a failed write to a spare packet.
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "driver/formatter.h"
#include "pop_ups_seen.h"
#include "structures/structure_builders.h"
#include "structures/structure_writers.h"
#include "udf_machine.h"
#include "wait_until.h"

namespace {

using udfm::BlockWriter;
using udfm::Extent;
using udfm::ExtentStream;
using udfm::PacketBuffer;

constexpr ULONG kFileNode = 7;

class BlockWriterTest : public UdfMachine {
 protected:
  void TearDown() override {
    OpenGate();
    UdfMachine::TearDown();
    Gated = false;
  }

  BlockWriter* Writer() { return Volume->Writer; }


  static Extent At(ULONG Block, ULONG Bytes, SHORT Partition, udf::ExtentKind Kind = udf::ExtentRecorded) {
    Extent e;
    e.Block = Block;
    e.SetLength(Bytes);
    e.SetKind(Kind);
    e.Partition = Partition;
    return e;
  }

  // Writes Bytes over the extent through a stream and waits until the medium has them.
  bool WriteExtent(const Extent& To, const std::vector<UCHAR>& Bytes, ULONG Kind = udfm::PACKET_FILE) {
    return InCore([&] {
      ExtentStream* s = Writer()->OpenStream(To, false, Kind, kFileNode);
      if (!s) return false;
      bool ok = s->Write(0, ULONG(Bytes.size()), Bytes.data());
      s->Close(ok);
      Writer()->Finish();
      Writer()->WaitAll();
      return ok;
    });
  }

  // A block of zeros at Address in a new packet, sent to the drive without waiting.
  void SendOneBlock(ULONG Address) {
    InCore([&] {
      PacketBuffer* p = Writer()->GetPacketForOverwrite(At(Address, kBlockSize, udf::kNoPartition), udfm::PACKET_FILE, 1);
      ASSERT_NE(nullptr, p);
      ASSERT_TRUE(p->Write(0, kBlockSize, nullptr));
      p->Release();
      Writer()->Finish();
    });
  }

  std::vector<UCHAR> ReadExtent(const Extent& From, ULONG Bytes) {
    std::vector<UCHAR> out(Bytes, 0xEE);
    InCore([&] { EXPECT_TRUE(Writer()->ReadExtent(From, 0, Bytes, out.data())); });
    return out;
  }

  // A partition 0 with a sparing map of free spares.
  void SparablePartition(ULONG Start, ULONG Length, std::vector<ULONG> Spares) {
    std::vector<udf::SparingMapEntry> map;
    for (ULONG spare : Spares) map.push_back({udf::kSparingEntryFree, spare});
    InCore([&] {
      ASSERT_TRUE(Volume->AddPartition(0, Start, Length));
      ASSERT_TRUE(Volume->Partition0()->SetSparingMap(map.data(), USHORT(map.size())));
    });
  }

  // Partition 0 all free from Start, with the descriptor sequences at packets 8 and 9 and the
  // integrity sequence at packet 10, as a formatted volume has them.
  void PlaceStructures(ULONG Start) {
    const ULONG packet = Volume->PacketSize;
    InCore([&] {
      ASSERT_TRUE(Volume->AddPartition(0, Start, 100 * packet));
      udf::PartitionSpace* zero = Volume->Partition0();
      for (ULONG w = 0; w < zero->Length; w += 32) zero->SetBitmapWord(w, 0xFFFFFFFF);
      zero->FreeBlocks = zero->Length;
      Volume->Revision = 0x200;
      Volume->DescriptorVersion = 3;
      Volume->MainSequence = At(8 * packet, 16 * kBlockSize, udf::kNoPartition);
      Volume->ReserveSequence = At(9 * packet, 16 * kBlockSize, udf::kNoPartition);
      Volume->IntegrityExtent = At(10 * packet, 2 * kBlockSize, udf::kNoPartition);
    });
  }

  // A medium error at the extent's first block that only its next write meets: the packet is
  // read and held first (the defect fails reads too). Release the packet to have it written.
  PacketBuffer* DefectAfterRead(const Extent& At) {
    PacketBuffer* held = InCore([&] {
      PacketBuffer* p = Writer()->GetPacketForUpdate(At, 0, 0);
      EXPECT_TRUE(p && p->Acquire());
      return p;
    });
    Recorder()->InjectMediumError(At.Block);
    return held;
  }

  // Lets the held packet go and waits for its write to fail; recovery is left to the test.
  void LetTheWriteFail(PacketBuffer* Held) {
    InCore([&] {
      Held->Unacquire();
      Held->Release();
      Writer()->Finish();
      Writer()->WaitAll();
      ASSERT_EQ(1, Volume->WriteErrorPending);
    });
  }

  // The writer's reads answer only the first half of what the layer gives; the real table is
  // returned for the test to put back.
  BlockIoTable* AnswerReadsInHalves() {
    static BlockIoTable halves;
    static decltype(BlockIoTable::Read) whole;
    return InCore([&] {
      BlockIoTable* real = Writer()->Interface;
      halves = *real;
      whole = real->Read;
      halves.Read = [](BoioCache* C, ULONG Partition, ULONG Address, ULONG Frames, PVOID* Data, ULONG* Count) {
        PoolBufferRef* b = whole(C, Partition, Address, Frames, Data, Count);
        if (b && *Count > 1) *Count /= 2;
        return b;
      };
      Writer()->Interface = &halves;
      return real;
    });
  }

  // The writer's new write buffers come filled with 0xCC, as a buffer last used for other
  // blocks would; the real table is returned for the test to put back.
  BlockIoTable* StaleWriteBuffers() {
    static BlockIoTable stale;
    static decltype(BlockIoTable::GetWriteBuffer) fresh;
    return InCore([&] {
      BlockIoTable* real = Writer()->Interface;
      stale = *real;
      fresh = real->GetWriteBuffer;
      stale.GetWriteBuffer = [](BoioCache* C, ULONG SortKey, ULONG Partition, ULONG Address, ULONG Frames,
                                PVOID* Data, ULONG* Blocks) {
        BlockBufferRecord* r = fresh(C, SortKey, Partition, Address, Frames, Data, Blocks);
        if (r && *Data) std::memset(*Data, 0xCC, SIZE_T(*Blocks) * kBlockSize);
        return r;
      };
      Writer()->Interface = &stale;
      return real;
    });
  }

  std::vector<udf::SparingMapEntry> SparingMap() {
    return InCore([&] {
      udf::PartitionSpace* p = Volume->Partition0();
      return std::vector<udf::SparingMapEntry>(p->SparingMap, p->SparingMap + p->SparingCount);
    });
  }

  // Holds every write's completion until OpenGate: the optical layer's write goes through,
  // its answer waits.
  void CloseGate() {
    InCore([&] {
      Gated = true;
      Layer()->Table.Write = GatedWrite;
    });
  }
  void OpenGate() {
    if (!Gated) return;
    std::vector<HeldCompletion> held;
    {
      std::lock_guard<std::mutex> l(Lock);
      Gated = false;
      held.swap(Held);
    }
    InCore([&] {
      Layer()->Table.Write = WatchedWrite;
      for (const HeldCompletion& h : held) h.Routine(h.Context, h.Done, h.First, h.Second);
    });
  }
  size_t HeldWrites() {
    std::lock_guard<std::mutex> l(Lock);
    return Held.size();
  }
  // Answers the oldest held write; the later ones stay held.
  void AnswerFirstHeldWrite() {
    HeldCompletion first;
    {
      std::lock_guard<std::mutex> l(Lock);
      ASSERT_FALSE(Held.empty());
      first = Held.front();
      Held.erase(Held.begin());
    }
    InCore([&] { first.Routine(first.Context, first.Done, first.First, first.Second); });
  }

 private:
  struct HeldCompletion {
    OPTICAL_COMPLETION Routine;
    PVOID Context;
    ULONG Done;
    BOOLEAN First, Second;
  };
  struct Pending {
    OPTICAL_COMPLETION Routine;
    PVOID Context;
  };
  static VOID Hold(PVOID Context, ULONG Done, BOOLEAN First, BOOLEAN Second) {
    auto* p = static_cast<Pending*>(Context);
    {
      std::lock_guard<std::mutex> l(Lock);
      Held.push_back({p->Routine, p->Context, Done, First, Second});
    }
    delete p;
  }
  static VOID GatedWrite(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* R,
                         OPTICAL_COMPLETION Done, PVOID Context) {
    WatchedWrite(O, Address, Count, Data, R, Hold, new Pending{Done, Context});
  }
  static VOID WatchedWrite(OpioDrive* O, ULONG Address, ULONG Count, PVOID Data, OpticalRequest* R,
                           OPTICAL_COMPLETION Done, PVOID Context) {
    {
      std::lock_guard<std::mutex> l(Lock);
      SentLog.push_back({Address, Count, false});
    }
    RealWrite(O, Address, Count, Data, R, Done, Context);
  }

  static inline std::vector<HeldCompletion> Held;
  static inline bool Gated = false;
};

// --- streams -------------------------------------------------------------------------------

class StreamRoundTrip : public BlockWriterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StreamRoundTrip, BytesCrossingPacketsReadBackAndLandInTheImage) {
  StartWritable(GetParam());
  const ULONG packet = Volume->PacketSize;
  // Starts in the middle of a packet and ends in the middle of the third one after it.
  const ULONG first = 40 * packet + packet / 2 + 1;
  const ULONG blocks = 3 * packet;
  const std::vector<UCHAR> bytes = Pattern(blocks, 0x31);
  const Extent extent = At(first, ULONG(bytes.size()) - 100, udf::kNoPartition);
  std::vector<UCHAR> written(bytes.begin(), bytes.end() - 100);

  ASSERT_TRUE(WriteExtent(extent, written));

  EXPECT_EQ(written, ReadExtent(extent, ULONG(written.size())));
  std::vector<UCHAR> image = ImageBlocks(first, blocks);
  image.resize(written.size());
  EXPECT_EQ(written, image);
  // The blocks around the extent kept what they had (zeros on a new medium).
  EXPECT_EQ(std::vector<UCHAR>(kBlockSize, 0), ImageBlocks(first - 1, 1));
  EXPECT_FALSE(InCore([&] { return Writer()->HoldsUnwrittenData(); }));
}

INSTANTIATE_TEST_SUITE_P(Media, StreamRoundTrip, ::testing::Values("CD-RW", "DVD+RW"));

// A packet goes to the medium only when its bytes changed: writing again what the medium or the
// packet's last write holds sends nothing, and one changed byte sends that packet alone.
TEST_P(StreamRoundTrip, APacketWhoseBytesDidNotChangeIsNotSentAgain) {
  StartWritable(GetParam());
  const ULONG packet = Volume->PacketSize;
  const ULONG first = 50 * packet;
  std::vector<UCHAR> bytes = Pattern(2 * packet, 0x61);
  const Extent extent = At(first, ULONG(bytes.size()), udf::kNoPartition);
  ASSERT_TRUE(WriteExtent(extent, bytes));
  auto blocksWritten = [&](const std::function<void()>& Change) {
    Recorder()->ResetCounters();
    Change();
    return Recorder()->Counters().BlocksWritten;
  };

  // Read back from the medium, then written with the same bytes; zeros over a blank packet.
  EXPECT_EQ(0u, blocksWritten([&] { ASSERT_TRUE(WriteExtent(extent, bytes)); }));
  EXPECT_EQ(0u, blocksWritten([&] {
    ASSERT_TRUE(WriteExtent(At(first + 4 * packet, kBlockSize, udf::kNoPartition), std::vector<UCHAR>(kBlockSize, 0)));
  }));
  // The same bytes written again while the packet's write is still on its way.
  const std::vector<UCHAR> block = Pattern(1, 0x62);
  const Extent kept = At(first + 8 * packet + 1, kBlockSize, udf::kNoPartition);
  EXPECT_EQ(ULONGLONG(packet), blocksWritten([&] {
    auto writeBlock = [&] {
      InCore([&] {
        PacketBuffer* p = Writer()->GetPacketForUpdate(kept, udfm::PACKET_FILE, kFileNode);
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(p->Write(kBlockSize, kBlockSize, block.data()));
        p->Release();
        Writer()->Finish();
      });
    };
    CloseGate();
    writeBlock();
    ASSERT_TRUE(WaitUntil([&] { return HeldWrites() == 1; }, "the first write to reach the drive"));
    writeBlock();
    OpenGate();
    InCore([&] { Writer()->WaitAll(); });
  }));
  EXPECT_EQ(block, ImageBlocks(kept.Block, 1));
  // One changed byte in the second packet: that packet only.
  bytes[packet * kBlockSize + 7] ^= 0xFF;
  EXPECT_EQ(ULONGLONG(packet), blocksWritten([&] { ASSERT_TRUE(WriteExtent(extent, bytes)); }));
  EXPECT_EQ(bytes, ImageBlocks(first, 2 * packet));
  EXPECT_FALSE(InCore([&] { return Writer()->HoldsUnwrittenData(); }));
}

TEST_F(BlockWriterTest, WriteNowAnswersTrueOnceThePacketIsOnTheMedium) {
  StartWritable("DVD+RW");
  const ULONG address = 64 * Volume->PacketSize;
  const std::vector<UCHAR> bytes = Pattern(1, 0x52);
  EXPECT_TRUE(InCore([&] {
    PacketBuffer* p = Writer()->GetPacketForOverwrite(At(address, kBlockSize, udf::kNoPartition), udfm::PACKET_STRUCTURE, 0);
    if (!p || !p->Write(0, kBlockSize, bytes.data())) return false;
    return Writer()->WriteNow(p, address);
  }));
  EXPECT_EQ(bytes, ImageBlocks(address, 1));
}

// The block layer may answer a read with only the start of a packet (its buffers need not
// begin at one): the writer reads the rest rather than fail, and leaves the layer's buffers as
// they were.
TEST_F(BlockWriterTest, APacketReadInPartsReadsWhole) {
  StartWritable("DVD+RW");
  const ULONG packet = Volume->PacketSize;
  const Extent extent = At(96 * packet, 2 * packet * kBlockSize, udf::kNoPartition);
  const std::vector<UCHAR> bytes = Pattern(2 * packet, 0x5A);
  ASSERT_TRUE(WriteExtent(extent, bytes));
  BlockIoTable* real = AnswerReadsInHalves();
  std::vector<UCHAR> out(bytes.size(), 0xEE);
  const bool read = InCore([&] { return Writer()->ReadExtent(extent, 0, ULONG(out.size()), out.data()); });
  InCore([&] {
    Writer()->WaitAll();
    Writer()->Interface = real;
  });
  EXPECT_TRUE(read);
  EXPECT_EQ(bytes, out);
  EXPECT_EQ(bytes, ReadExtent(extent, ULONG(bytes.size())));
}

// A write into a packet whose read comes back in parts and then meets a block that cannot be
// read: the blocks other files hold in the packet are never written back as zeros. A read
// whose span only reaches past the packet into the bad block is made up block by block and the
// write goes through; with a bad block in the packet itself the write fails and the medium
// keeps what it had.
TEST_F(BlockWriterTest, AReadFailureInAPacketNeverWritesItsOtherBlocksAsZeros) {
  StartWritable("DVD+RW");
  const ULONG packet = Volume->PacketSize;
  struct Case {
    ULONG BadFromFirst;
    bool Written;
  } cases[] = {{packet - 3, false}, {packet + 2, true}};
  static ULONG bad, span, answered;
  static decltype(BlockIoTable::Read) whole;
  static BlockIoTable failing;
  span = packet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.BadFromFirst);
    const ULONG first = (c.Written ? 110 : 100) * packet;
    const std::vector<UCHAR> others = Pattern(packet, 0x47);
    ASSERT_TRUE(WriteExtent(At(first, packet * kBlockSize, udf::kNoPartition), others));
    bad = first + c.BadFromFirst;
    answered = 0;
    BlockIoTable* real = InCore([&] {
      Writer()->Finish();
      BlockIoTable* table = Writer()->Interface;
      failing = *table;
      whole = table->Read;
      // The first read answers the first half of the packet (as from the layer's cache); a later
      // read whose span holds the bad block fails.
      failing.Read = [](BoioCache* C, ULONG Partition, ULONG Address, ULONG Frames, PVOID* Data, ULONG* Count) {
        const bool firstRead = !answered++;
        if (!firstRead && bad >= Address && bad < Address + Frames * span) return static_cast<PoolBufferRef*>(nullptr);
        PoolBufferRef* b = whole(C, Partition, Address, Frames, Data, Count);
        if (b && firstRead && *Count > 1) *Count /= 2;
        return b;
      };
      Writer()->Interface = &failing;
      return table;
    });

    const std::vector<UCHAR> mine = Pattern(1, 0x91);
    const bool written = WriteExtent(At(first + 1, kBlockSize, udf::kNoPartition), mine);
    InCore([&] {
      Writer()->WaitAll();
      Writer()->Interface = real;
    });

    EXPECT_EQ(c.Written, written);
    std::vector<UCHAR> expected = others;
    if (c.Written) std::copy(mine.begin(), mine.end(), expected.begin() + kBlockSize);
    EXPECT_EQ(expected, ImageBlocks(first, packet));
  }
}

// A write that finds no buffer for its bytes fails and changes nothing: neither the layer's
// cached copy of the packet it read, nor the packet, which must not go to the medium later.
TEST_F(BlockWriterTest, AWriteThatGetsNoBufferChangesNothing) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  const Extent extent = At(60 * packet, packet * kBlockSize, udf::kNoPartition);
  const std::vector<UCHAR> before = Pattern(packet, 0x71);
  ASSERT_TRUE(WriteExtent(extent, before));
  static BlockIoTable noBuffers;
  BlockIoTable* real = InCore([&] {
    BlockIoTable* r = Writer()->Interface;
    noBuffers = *r;
    noBuffers.GetWriteBuffer = [](BoioCache*, ULONG, ULONG, ULONG, ULONG, PVOID*, ULONG*) -> BlockBufferRecord* {
      return nullptr;
    };
    Writer()->Interface = &noBuffers;
    return r;
  });
  EXPECT_FALSE(WriteExtent(extent, Pattern(packet, 0x72)));
  InCore([&] {
    Writer()->Interface = real;
    Writer()->Finish();
    Writer()->WaitAll();
  });
  EXPECT_EQ(before, ReadExtent(extent, packet * kBlockSize));
  EXPECT_EQ(before, ImageBlocks(extent.Block, packet));
  EXPECT_FALSE(InCore([&] { return Writer()->HoldsUnwrittenData(); }));
}

TEST_F(BlockWriterTest, UnrecordedExtentsReadAsZerosWithoutTouchingTheMedium) {
  StartWritable("DVD+RW");
  for (auto kind : {udf::ExtentAllocated, udf::ExtentUnallocated}) {
    const std::vector<UCHAR> out = ReadExtent(At(5000, 3 * kBlockSize, udf::kNoPartition, kind), 3 * kBlockSize);
    EXPECT_EQ(std::vector<UCHAR>(3 * kBlockSize, 0), out);
  }
  EXPECT_TRUE(SentReads().empty());
}

TEST_F(BlockWriterTest, PacketsAboveTheHighestUsedBlockAreNotReadBeforeWriting) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  InCore([&] {
    ASSERT_TRUE(Volume->AddPartition(0, 10 * packet, 1000 * packet));
    Volume->HighestUsed = 20 * packet;
  });
  // Partial packets at both ends, all above the highest used block.
  const std::vector<UCHAR> bytes = Pattern(2 * packet, 0x44);
  const Extent extent = At(30 * packet + 3, ULONG(bytes.size()), 0);
  ASSERT_TRUE(WriteExtent(extent, bytes));
  EXPECT_TRUE(SentReads().empty());
  EXPECT_EQ(bytes, ImageBlocks(10 * packet + extent.Block, 2 * packet));
  // What was written raised the highest used block to the last block of the last packet.
  EXPECT_EQ(33 * packet - 1, Volume->HighestUsed);
}

// A packet's buffer comes with what it last held. A new packet above the highest used block is
// not read, so the blocks its writes leave open (and the rest of a partly written block) read as
// zeros, in memory and on the medium; a packet read first keeps the medium's bytes there.
TEST_F(BlockWriterTest, APacketsBlocksNoWriteFilledAreZerosOrWhatTheMediumHeld) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize, start = 10 * packet;
  InCore([&] {
    ASSERT_TRUE(Volume->AddPartition(0, start, 1000 * packet));
    Volume->HighestUsed = 20 * packet;
  });
  BlockIoTable* real = StaleWriteBuffers();
  struct Case {
    ULONG Packet;
    bool RecordedBefore;
  } cases[] = {{25, true}, {30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Packet);
    const ULONG first = c.Packet * packet;
    std::vector<UCHAR> expected(packet * kBlockSize, 0);
    if (c.RecordedBefore) {
      expected = Pattern(packet, 0x66);
      ASSERT_TRUE(WriteExtent(At(first, packet * kBlockSize, 0), expected));
    }
    // Blocks 3 and 4, the last one short of its end.
    const std::vector<UCHAR> two = Pattern(2, 0x72), mine(two.begin(), two.end() - 100);
    std::copy(mine.begin(), mine.end(), expected.begin() + 3 * kBlockSize);
    std::vector<UCHAR> held(expected.size(), 0xEE);
    InCore([&] {
      ExtentStream* s = Writer()->OpenStream(At(first + 3, ULONG(mine.size()), 0), false, udfm::PACKET_FILE, kFileNode);
      ASSERT_NE(nullptr, s);
      EXPECT_TRUE(s->Write(0, ULONG(mine.size()), mine.data()));
      EXPECT_TRUE(Writer()->ReadExtent(At(first, packet * kBlockSize, 0), 0, ULONG(held.size()), held.data()));
      s->Close(true);
      Writer()->Finish();
      Writer()->WaitAll();
    });
    EXPECT_TRUE(expected == held) << "read while the packet is held";
    EXPECT_TRUE(expected == ImageBlocks(start + first, packet)) << "on the medium";
  }
  InCore([&] { Writer()->Interface = real; });
}

// A packet reaching past the partition's end holds other blocks (a partition may end inside a
// packet, an anchor behind it): it is read before a write, however high the highest used block.
TEST_F(BlockWriterTest, APacketReachingPastThePartitionIsReadBeforeWriting) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize, half = packet / 2;
  const ULONG start = 10 * packet, length = 100 * packet + half;
  InCore([&] { ASSERT_TRUE(Volume->AddPartition(0, start, length)); });
  const std::vector<UCHAR> beyond = Pattern(half, 0x5C), last = Pattern(half, 0x5D);
  ASSERT_TRUE(WriteExtent(At(start + length, half * kBlockSize, udf::kNoPartition), beyond));
  Volume->HighestUsed = 0;
  ASSERT_TRUE(WriteExtent(At(length - half, half * kBlockSize, 0), last));
  EXPECT_TRUE(last == ImageBlocks(start + length - half, half));
  EXPECT_TRUE(beyond == ImageBlocks(start + length, half)) << "the blocks behind the partition are kept";
}

// A whole write reads a packet first only when the rest of the packet holds used blocks.
TEST_F(BlockWriterTest, WholeWritesReadOnlyPacketsThatHoldOtherUsedBlocks) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  const ULONG freePacket = 40 * packet, sharedPacket = 50 * packet;
  InCore([&] {
    ASSERT_TRUE(Volume->AddPartition(0, 0, 200 * packet));
    udf::PartitionSpace* zero = Volume->Partition0();
    for (ULONG w = 0; w < zero->Length; w += 32) zero->SetBitmapWord(w, 0xFFFFFFFF);
    zero->SetBitmapWord(sharedPacket, 0xFFFFFFFE);  // its first block belongs to someone else
  });
  for (ULONG first : {freePacket, sharedPacket}) {
    InCore([&] {
      ExtentStream* s = Writer()->OpenStream(At(first + 2, 8 * kBlockSize, 0), true, udfm::PACKET_FILE, kFileNode);
      ASSERT_NE(nullptr, s);
      EXPECT_TRUE(s->Write(0, 8 * kBlockSize, nullptr));
      s->Close(true);
      Writer()->Finish();
      Writer()->WaitAll();
    });
  }
  // The block layer reads ahead from the shared packet on; nothing before it was read.
  const std::vector<SentWrite> reads = SentReads();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(sharedPacket, reads.front().Address);
  for (const SentWrite& r : reads) EXPECT_LE(sharedPacket, r.Address);
}

TEST_F(BlockWriterTest, StreamsRefuseBytesOutsideTheirExtent) {
  StartWritable("DVD+RW");
  InCore([&] {
    ExtentStream* s = Writer()->OpenStream(At(100, 2 * kBlockSize, udf::kNoPartition), false, udfm::PACKET_FILE, 1);
    ASSERT_NE(nullptr, s);
    UCHAR byte = 1;
    EXPECT_FALSE(s->Write(2 * kBlockSize, 1, &byte));
    EXPECT_FALSE(s->Write(0xFFFFFFFFFFull, 1, &byte));
    EXPECT_TRUE(s->Write(2 * kBlockSize - 1, 1, &byte));
    s->Close(true);
    // An extent past the end of the medium gets no stream at all.
    EXPECT_EQ(nullptr, Writer()->OpenStream(At(Volume->CapacityBlocks, kBlockSize, udf::kNoPartition), false,
                                            udfm::PACKET_FILE, 1));
  });
}

// --- translation ---------------------------------------------------------------------------

TEST_F(BlockWriterTest, TranslationFollowsTheMetadataAndSparingMaps) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  const ULONG start = 8 * packet, length = 1000 * packet, spare = 2000 * packet;
  SparablePartition(start, length, {spare});
  udf::ExtentList runs;
  runs.PushBack(At(100 * packet, 2 * packet * kBlockSize, 0));
  runs.PushBack(At(0, 0, 0));  // empty extents are skipped
  runs.PushBack(At(300 * packet, packet * kBlockSize, 0));
  InCore([&] {
    ASSERT_TRUE(Writer()->BuildMetadataMap(runs));
    ASSERT_TRUE(Writer()->SpareBlock(5 * packet + 2));
  });
  runs.Clear();
  struct Case {
    ULONG Block;
    SHORT Partition;
    ULONG Expected;
  } cases[] = {
      {17, udf::kNoPartition, 17},
      {3, 0, start + 3},
      {5 * packet, 0, spare},                 // the spared packet's start
      {5 * packet + 7, 0, spare + 7},         // a block inside it
      {6 * packet, 0, start + 6 * packet},    // the packet after it
      {length, 0, udfm::kInvalidAddress},     // past the partition
      {4, 1, start + 100 * packet + 4},       // first metadata run
      {2 * packet + 1, 1, start + 300 * packet + 1},  // second run
      {3 * packet, 1, udfm::kInvalidAddress},  // past the metadata file
      {0, 5, udfm::kInvalidAddress},           // no such partition
  };
  InCore([&] {
    for (const Case& c : cases) {
      EXPECT_EQ(c.Expected, Writer()->Translate(At(c.Block, kBlockSize, c.Partition)))
          << "block " << c.Block << " of partition " << c.Partition;
    }
    EXPECT_EQ(5 * packet + 7, Writer()->ReverseTranslate(spare + 7));
    EXPECT_EQ(9u, Writer()->ReverseTranslate(start + 9));
    EXPECT_EQ(start + 5 * packet + 7, Writer()->ToAbsolute(At(5 * packet + 7, kBlockSize, 0)));
    EXPECT_TRUE(Writer()->InPartition(At(length - 1, kBlockSize, 0)));
    EXPECT_FALSE(Writer()->InPartition(At(length - 1, 2 * kBlockSize, 0)));
  });
}

TEST_F(BlockWriterTest, SparingKeepsTheMapSortedAndRetiresAFailedSpare) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  const ULONG s1 = 3000 * packet, s2 = 3001 * packet, s3 = 3002 * packet;
  SparablePartition(0, 1000 * packet, {s1, s2, s3});
  InCore([&] {
    EXPECT_TRUE(Writer()->SpareBlock(9 * packet + 4));
    EXPECT_TRUE(Writer()->SpareBlock(2 * packet));  // goes before the first entry
    EXPECT_TRUE(Writer()->SpareBlock(2 * packet + 1));  // the same packet: its spare failed
    EXPECT_FALSE(Writer()->SpareBlock(4 * packet));     // no spare left
    EXPECT_FALSE(Writer()->SpareBlock(1000 * packet));  // outside the partition
    EXPECT_EQ(1, Volume->SparingTablesChanged);
  });
  const std::vector<udf::SparingMapEntry> map = SparingMap();
  ASSERT_EQ(3u, map.size());
  EXPECT_EQ(2 * packet, map[0].OriginalLocation);
  EXPECT_EQ(s3, map[0].MappedLocation);
  EXPECT_EQ(9 * packet, map[1].OriginalLocation);
  EXPECT_EQ(s1, map[1].MappedLocation);
  EXPECT_EQ(udfm::kSparingEntryDefective, map[2].OriginalLocation);
  EXPECT_EQ(s2, map[2].MappedLocation);
}

// --- waits -----------------------------------------------------------------------------------

TEST_F(BlockWriterTest, EveryThreadWaitingForWritesWakes) {
  StartWritable("DVD+RW");
  const ULONG address = 64 * Volume->PacketSize;
  CloseGate();
  SendOneBlock(address);
  ASSERT_TRUE(WaitUntil([&] { return HeldWrites() == 1; }, "the write to reach the drive"));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; i++) {
    waiters.emplace_back([&] {
      InCore([&] { Writer()->WaitAll(); });
      woken++;
    });
  }
  ASSERT_TRUE(WaitUntil([&] {
    return InCore([&] { return Writer()->Waiters.Count() == 2; });
  }, "both threads to wait"));
  OpenGate();
  EXPECT_TRUE(WaitUntil([&] { return woken == 2; }, "both waiters to wake"));
  for (std::thread& t : waiters) t.join();
}

// A flush waits for the changes made before it, not for the writes others start while it waits:
// under a writer that never pauses some write is always in flight.
TEST_F(BlockWriterTest, AFlushWaitsOnlyForTheChangesMadeBeforeIt) {
  StartWritable("DVD+RW");
  const ULONG packet = Volume->PacketSize;
  CloseGate();
  SendOneBlock(64 * packet);
  ASSERT_TRUE(WaitUntil([&] { return HeldWrites() == 1; }, "the first write to reach the drive"));
  std::atomic<bool> flushed{false};
  std::thread flush([&] {
    InCore([&] { Writer()->WaitWritten(); });
    flushed = true;
  });
  ASSERT_TRUE(WaitUntil([&] {
    return InCore([&] { return Writer()->Waiters.Count() == 1; });
  }, "the flush to wait"));
  EXPECT_FALSE(flushed);
  SendOneBlock(65 * packet);
  ASSERT_TRUE(WaitUntil([&] { return HeldWrites() == 2; }, "the later write to reach the drive"));
  AnswerFirstHeldWrite();
  EXPECT_TRUE(WaitUntil([&] { return flushed.load(); }, "the flush to end with a later write in flight"));
  OpenGate();
  flush.join();
}

// --- recovery --------------------------------------------------------------------------------

TEST_F(BlockWriterTest, AMediumErrorMovesADataPacketToASpare) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  // The spare area lies before the partition, where the drive's background format has been.
  const ULONG start = 16 * packet, spare = 8 * packet;
  SparablePartition(start, 60 * packet, {spare, spare + packet});
  const Extent extent = At(40 * packet, 2 * packet * kBlockSize, 0);
  Volume->HighestUsed = 0;  // nothing recorded to read first (the defect fails reads too)
  Recorder()->InjectMediumError(start + 41 * packet + 5);
  const std::vector<UCHAR> bytes = Pattern(2 * packet, 0x66);

  ASSERT_TRUE(WriteExtent(extent, bytes));
  ASSERT_EQ(1, Volume->WriteErrorPending);
  InCore([&] {
    EXPECT_TRUE(Writer()->HoldsUnwrittenData());
    Writer()->DrainErrors();
    Writer()->WaitAll();
  });

  EXPECT_FALSE(Volume->ReadOnly());
  EXPECT_EQ(0, Volume->WriteErrorPending);
  const std::vector<udf::SparingMapEntry> map = SparingMap();
  EXPECT_EQ(41 * packet, map[0].OriginalLocation);
  EXPECT_EQ(spare, map[0].MappedLocation);
  const std::vector<UCHAR> second(bytes.begin() + packet * kBlockSize, bytes.end());
  EXPECT_EQ(second, ImageBlocks(spare, packet));
  EXPECT_EQ(bytes, ReadExtent(extent, ULONG(bytes.size())));
  EXPECT_EQ(spare + 5, InCore([&] { return Writer()->Translate(At(41 * packet + 5, kBlockSize, 0)); }));
}

// A sparable map whose packet length holds two of the drive's packets (a UDF 1.50 DVD volume
// says 32 blocks where the drive writes 16-block frames): a failed packet is spared in the map's
// unit, the rest of that unit copied along, so that a reader translating through the sparing
// table with the map's packet length finds every block.
TEST_F(BlockWriterTest, SparingUsesThePacketLengthOfTheMap) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  const ULONG unit = 2 * packet;
  Volume->SparingPacketBlocks = USHORT(unit);  // as the mount reads it from the map
  EXPECT_EQ(unit, InCore([&] { return udfm::SparingPacketBlocks(*Volume); })) << "the map is written back with it";
  const ULONG start = 16 * unit, spare = 8 * unit;
  SparablePartition(start, 60 * unit, {spare, spare + unit});
  const Extent whole = At(40 * unit, unit * kBlockSize, 0);
  const std::vector<UCHAR> before = Pattern(unit, 0x11);
  Volume->HighestUsed = 0;  // nothing recorded to read first
  ASSERT_TRUE(WriteExtent(whole, before));
  // The second half is written again and fails; nothing of it is read first (the defect fails
  // reads too).
  Recorder()->InjectMediumError(start + 40 * unit + packet + 3);
  const std::vector<UCHAR> after = Pattern(packet, 0x22);
  Volume->HighestUsed = 0;
  ASSERT_TRUE(WriteExtent(At(40 * unit + packet, packet * kBlockSize, 0), after));
  ASSERT_EQ(1, Volume->WriteErrorPending);
  InCore([&] {
    Writer()->DrainErrors();
    Writer()->WaitAll();
  });

  EXPECT_FALSE(Volume->ReadOnly());
  const std::vector<udf::SparingMapEntry> map = SparingMap();
  EXPECT_EQ(40 * unit, map[0].OriginalLocation);
  EXPECT_EQ(spare, map[0].MappedLocation);
  std::vector<UCHAR> expected(before.begin(), before.begin() + packet * kBlockSize);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_TRUE(expected == ImageBlocks(spare, unit)) << "the spare holds the whole unit";
  EXPECT_TRUE(expected == ReadExtent(whole, unit * kBlockSize));
  EXPECT_EQ(40 * unit + packet + 3, InCore([&] { return Writer()->ReverseTranslate(spare + packet + 3); }));
}

// A map whose packet length is half the drive's packet (a volume laid out for 16-block units in
// a drive writing 32): a failed packet moves to spares lying one after another from a packet's
// start, each of its units with an entry of its own, so that a reader translating with the
// map's packet length finds every block. The first free spare starts no packet: it is passed.
TEST_F(BlockWriterTest, APacketOfSeveralMapUnitsSparesEachUnit) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  const ULONG unit = packet / 2;
  Volume->SparingPacketBlocks = USHORT(unit);  // as the mount reads it from the map
  EXPECT_EQ(unit, InCore([&] { return udfm::SparingPacketBlocks(*Volume); })) << "the map is written back with it";
  const ULONG start = 16 * packet, spare = 8 * packet;
  SparablePartition(start, 60 * packet, {spare + unit, spare + 2 * unit, spare + 3 * unit, spare + 4 * unit});
  const Extent extent = At(40 * packet, packet * kBlockSize, 0);
  Volume->HighestUsed = 0;  // nothing recorded to read first (the defect fails reads too)
  Recorder()->InjectMediumError(start + 40 * packet + unit + 3);
  const std::vector<UCHAR> bytes = Pattern(packet, 0x77);
  ASSERT_TRUE(WriteExtent(extent, bytes));
  ASSERT_EQ(1, Volume->WriteErrorPending);
  InCore([&] {
    Writer()->DrainErrors();
    Writer()->WaitAll();
  });

  EXPECT_FALSE(Volume->ReadOnly());
  const std::vector<udf::SparingMapEntry> map = SparingMap();
  ASSERT_EQ(4u, map.size());
  EXPECT_EQ(40 * packet, map[0].OriginalLocation);
  EXPECT_EQ(spare + packet, map[0].MappedLocation);
  EXPECT_EQ(40 * packet + unit, map[1].OriginalLocation);
  EXPECT_EQ(spare + packet + unit, map[1].MappedLocation);
  EXPECT_EQ(udf::kSparingEntryFree, map[2].OriginalLocation);
  EXPECT_EQ(spare + unit, map[2].MappedLocation) << "the passed spare stays free";
  EXPECT_TRUE(bytes == ImageBlocks(spare + packet, packet)) << "the spares hold the whole packet";
  EXPECT_TRUE(bytes == ReadExtent(extent, packet * kBlockSize));
  EXPECT_EQ(40 * packet + unit + 3, InCore([&] { return Writer()->ReverseTranslate(spare + packet + unit + 3); }));
}

// A table written elsewhere may spare one unit of a drive's packet and not the other: each
// block reads from where its own unit lies.
TEST_F(BlockWriterTest, EachMapUnitOfAPacketReadsFromWhereItLies) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  const ULONG unit = packet / 2;
  Volume->SparingPacketBlocks = USHORT(unit);
  const ULONG start = 16 * packet, spare = 8 * packet;
  SparablePartition(start, 60 * packet, {spare + unit});
  const std::vector<UCHAR> original = Pattern(packet, 0x31), spared = Pattern(packet, 0x32);
  ASSERT_TRUE(WriteExtent(At(start + 40 * packet, packet * kBlockSize, udf::kNoPartition), original));
  ASSERT_TRUE(WriteExtent(At(spare, packet * kBlockSize, udf::kNoPartition), spared));
  InCore([&] { Volume->Partition0()->SparingMap[0].OriginalLocation = 40 * packet + unit; });

  std::vector<UCHAR> expected(original.begin(), original.begin() + unit * kBlockSize);
  expected.insert(expected.end(), spared.begin() + unit * kBlockSize, spared.end());
  EXPECT_TRUE(expected == ReadExtent(At(40 * packet, packet * kBlockSize, 0), packet * kBlockSize));
}

// Whether this drive can spare as a map says: the units and the drive's packets nest, the
// smaller tiles the larger from the partition's start, and each spare in use lies on whole
// packets (a packet of several units wholly spared, its units in one run of spares from a
// packet's start).
TEST_F(BlockWriterTest, SparingFitsPacketsOnlyWhereSparesCanBeWrittenAsTheMapSays) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize;
  const ULONG half = packet / 2, spare = 8 * packet, p = 40 * packet;
  struct Case {
    const char* What;
    ULONG Unit;
    ULONG Start;
    std::vector<std::pair<ULONG, ULONG>> Spared;  // unit -> spare
    bool Fits;
  } cases[] = {
      {"nothing spared yet", half, 16 * packet, {}, true},
      {"both units of a packet in one run", half, 16 * packet, {{p, spare}, {p + half, spare + half}}, true},
      {"one unit of a packet spared", half, 16 * packet, {{p + half, spare + half}}, false},
      {"a run that starts inside a packet", half, 16 * packet, {{p, spare + half}, {p + half, spare + packet}}, false},
      {"the partition starting inside a packet, on a unit", half, 16 * packet + half, {}, true},
      {"the partition starting inside a unit", half, 16 * packet + 4, {}, false},
      {"a unit of two packets from a partition start inside a packet", 2 * packet, 16 * packet + half, {}, false},
      {"units that do not nest with packets", packet + half, 16 * packet, {}, false},
      {"a unit of two packets", 2 * packet, 16 * packet, {{p, spare}}, true},
      {"a unit of two packets off a packet", 2 * packet, 16 * packet, {{p, spare + half}}, false},
  };
  for (const Case& c : cases) {
    std::vector<udf::SparingMapEntry> map;
    for (const auto& [unit, to] : c.Spared) map.push_back({unit, to});
    map.push_back({udf::kSparingEntryFree, spare + 4 * packet});
    const bool fits = InCore([&] {
      Volume->SparingPacketBlocks = USHORT(c.Unit);
      if (udf::PartitionSpace* old = Volume->Partition0()) old->Start = c.Start;
      else EXPECT_TRUE(Volume->AddPartition(0, c.Start, 60 * packet));
      EXPECT_TRUE(Volume->Partition0()->SetSparingMap(map.data(), USHORT(map.size())));
      return Writer()->SparingFitsPackets();
    });
    EXPECT_EQ(c.Fits, fits) << c.What;
  }
}

// On a CD-RW whose format never started the first packet fails and the block layer aborts
// the ones queued behind it, every time: each is rewritten a bounded number of times, then
// kept as failed for recovery.
TEST_F(BlockWriterTest, AbortedWritesAreRetriedABoundedNumberOfTimes) {
  Start("CD-RW");
  const ULONG packet = Volume->PacketSize, first = 40 * packet;
  InCore([&] {
    for (ULONG i = 0; i < 3; i++) {
      PacketBuffer* p = Writer()->GetPacketForOverwrite(At(first + i * packet, kBlockSize, udf::kNoPartition),
                                                        udfm::PACKET_FILE, kFileNode);
      ASSERT_NE(nullptr, p);
      ASSERT_TRUE(p->Write(0, kBlockSize, nullptr));
      p->Release();
    }
  });
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    InCore([&] { Writer()->WaitAll(); });
    done = true;
  });
  const bool ended = WaitUntil([&] { return done.load(); }, "the writes to stop");
  // A read-only volume writes nothing again: a runaway loop ends and the thread can be joined.
  if (!ended) InCore([&] { Volume->SetFlags(udfm::VOLUME_READ_ONLY); });
  waiter.join();
  ASSERT_TRUE(ended);
  std::map<ULONG, int> attempts;
  for (const SentWrite& w : Sent()) attempts[w.Address]++;
  for (auto [address, count] : attempts) EXPECT_GE(4, count) << "at " << address;
  EXPECT_EQ(1, Volume->WriteErrorPending);
  EXPECT_TRUE(InCore([&] { return Writer()->HoldsUnwrittenData(); }));
}

// File data whose writes keep failing is given up when the volume lets its writer go (a disc
// taken out, say): nobody is left to fail a call to, so the machine log says which drive lost it.
TEST_F(BlockWriterTest, DataGivenUpAsTheWriterEndsIsReported) {
  PopUpsSeen popUps;
  Start("CD-RW");  // its format never started: every write fails
  const ULONG packet = Volume->PacketSize;
  InCore([&] {
    for (ULONG i = 0; i < 2; i++) {
      PacketBuffer* p = Writer()->GetPacketForOverwrite(At((40 + i) * packet, kBlockSize, udf::kNoPartition),
                                                        udfm::PACKET_FILE, kFileNode);
      ASSERT_NE(nullptr, p);
      ASSERT_TRUE(p->Write(0, kBlockSize, nullptr));
      p->Release();
    }
  });
  InCore([&] {
    Volume->Writer->Release();
    Volume->Writer = nullptr;
  });
  ASSERT_TRUE(WaitUntil([&] { return popUps.Count() != 0; }, "the lost data's line"));
  std::lock_guard<std::mutex> g(popUps.Lock);
  EXPECT_EQ(STATUS_LOST_WRITEBEHIND_DATA, popUps.Shown.at(0).first);
  EXPECT_EQ(u"E:", popUps.Shown.at(0).second);
}

// A failed write of the integrity sequence moves it to new blocks of partition 0, written
// there, with both descriptor sequences rewritten to point at it.
TEST_F(BlockWriterTest, AFailedIntegritySequenceMovesToNewBlocks) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize, start = 20 * packet;
  PlaceStructures(start);
  PacketBuffer* held = DefectAfterRead(Volume->IntegrityExtent);
  ASSERT_NE(nullptr, held);
  EXPECT_TRUE(InCore([&] { return udfm::WriteIntegritySequence(*Volume, Volume->IntegrityExtent, udfm::INTEGRITY_OPEN); }));
  LetTheWriteFail(held);
  InCore([&] {
    Writer()->DrainErrors();
    Writer()->WaitAll();
  });
  EXPECT_FALSE(Volume->ReadOnly());
  const ULONG moved = Volume->IntegrityExtent.Block;
  EXPECT_EQ(udf::kNoPartition, Volume->IntegrityExtent.Partition);
  EXPECT_LE(start, moved);
  EXPECT_FALSE(InCore([&] { return Volume->Partition0()->AreBitsSet(moved - start, 1); }));
  EXPECT_EQ(udf::TAG_LOGICAL_VOLUME_INTEGRITY, ImageBlocks(moved, 1)[0]);
  EXPECT_EQ(udf::TAG_PRIMARY_VOLUME, ImageBlocks(8 * packet, 1)[0]);
  EXPECT_EQ(udf::TAG_PRIMARY_VOLUME, ImageBlocks(9 * packet, 1)[0]);
}

// A structure whose write failed as the volume goes is moved by the writer's last release, which
// holds its reference while the recovery's streams take and give back their own: the writer ends
// once, after the integrity sequence reached its new blocks.
TEST_F(BlockWriterTest, AStructureFailedAsTheVolumeGoesMovesBeforeTheWriterEnds) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize, start = 20 * packet;
  PlaceStructures(start);
  PacketBuffer* held = DefectAfterRead(Volume->IntegrityExtent);
  ASSERT_NE(nullptr, held);
  EXPECT_TRUE(InCore([&] { return udfm::WriteIntegritySequence(*Volume, Volume->IntegrityExtent, udfm::INTEGRITY_CLOSED); }));
  LetTheWriteFail(held);
  // As the volume's end lets its writer go.
  InCore([&] {
    Volume->Writer->Release();
    Volume->Writer = nullptr;
  });
  EXPECT_LE(start, Volume->IntegrityExtent.Block);
  EXPECT_EQ(udf::TAG_LOGICAL_VOLUME_INTEGRITY, ImageBlocks(Volume->IntegrityExtent.Block, 1)[0]);
}

// The rewind answers once its closing integrity descriptor is on the medium: a write of it that
// fails is moved before the rewind returns, not left for a volume that may be going.
TEST_F(BlockWriterTest, ARewindAnswersOnceItsClosingDescriptorIsOnTheMedium) {
  StartWritable("CD-RW");
  const ULONG packet = Volume->PacketSize, start = 20 * packet;
  PlaceStructures(start);
  InCore([&] {
    // A whole packet, so that its write needs no read of the defective block first.
    Volume->IntegrityExtent = At(10 * packet, packet * kBlockSize, udf::kNoPartition);
    Volume->SpaceBitmapExtent = At(0, kBlockSize, 0);
    Volume->Partition0()->SetBitmapWord(0, 0xFFFFFFFE);
    Volume->IntegrityType = udfm::INTEGRITY_OPEN;
    SetFormatterSlotData(Drive(), udfm::g_UdfSlot, ULONG_PTR(Volume));
  });
  Recorder()->InjectMediumError(10 * packet);
  const bool rewound = InCore([&] { return udfm::UdfRewind(Drive()) != FALSE; });
  InCore([&] {
    SetFormatterSlotData(Drive(), udfm::g_UdfSlot, 0);
    EXPECT_EQ(0, Volume->WriteErrorPending);
    Writer()->WaitAll();
  });
  EXPECT_TRUE(rewound);
  EXPECT_EQ(0, Volume->WriteErrorPending);
  EXPECT_FALSE(Volume->ReadOnly());
  EXPECT_LE(start, Volume->IntegrityExtent.Block);
  EXPECT_EQ(udf::TAG_LOGICAL_VOLUME_INTEGRITY, ImageBlocks(Volume->IntegrityExtent.Block, 1)[0]);
}

// A descriptor sequence that moved is pointed at by anchors written again: only those at 256
// and 512 while the drive still formats in the background, all four otherwise.
class SequenceRelocation : public BlockWriterTest, public ::testing::WithParamInterface<bool> {
 protected:
  static ULONGLONG StatusWithOpenFormat(DRIVE D, ULONG* Status2) { return SavedStatus(D, Status2) | S1_BG_FORMAT_OPEN; }
  static inline ULONGLONG (*SavedStatus)(DRIVE, ULONG*) = nullptr;
};

TEST_P(SequenceRelocation, RewritesTheAnchorsTheFormatStateAllows) {
  const bool formatOpen = GetParam();
  StartWritable("DVD+RW");  // its end reads and writes at once after the format started
  const ULONG packet = Volume->PacketSize, start = 20 * packet, n = Volume->CapacityBlocks;
  PlaceStructures(start);
  if (formatOpen) {
    InCore([&] {
      SavedStatus = Drive()->GetDriveStatus;
      Drive()->GetDriveStatus = StatusWithOpenFormat;
    });
  }
  PacketBuffer* held = DefectAfterRead(Volume->MainSequence);
  ASSERT_NE(nullptr, held);
  ASSERT_TRUE(WriteExtent(Volume->MainSequence, Pattern(16, 0x5E), udfm::PACKET_STRUCTURE));
  LetTheWriteFail(held);
  const size_t before = Sent().size();
  InCore([&] {
    Writer()->DrainErrors();
    Writer()->Finish();
    Writer()->WaitAll();
    if (formatOpen) Drive()->GetDriveStatus = SavedStatus;
  });
  EXPECT_LE(start, Volume->MainSequence.Block);
  EXPECT_EQ(formatOpen ? 2u : 4u, Volume->GoodAnchors);
  std::set<ULONG> written;
  const std::vector<SentWrite> sent = Sent();
  for (size_t i = before; i < sent.size(); i++) written.insert(sent[i].Address);
  for (ULONG anchor : {256u, 512u}) EXPECT_TRUE(written.count(anchor)) << anchor;
  for (ULONG anchor : {n - 257, n - 1}) EXPECT_EQ(!formatOpen, written.count(anchor - anchor % packet) != 0) << anchor;
}

INSTANTIATE_TEST_SUITE_P(FormatState, SequenceRelocation, ::testing::Bool());

// A failed anchor lowers the count of good anchors; below two the volume is read-only.
TEST_F(BlockWriterTest, LosingAllButOneAnchorLeavesTheVolumeReadOnly) {
  StartWritable("CD-RW");
  constexpr ULONG kAnchor = 256;
  Volume->GoodAnchors = 3;
  Recorder()->InjectMediumError(kAnchor);
  for (ULONG expectedAnchors : {2u, 1u}) {
    InCore([&] {
      PacketBuffer* p = Writer()->GetPacketForOverwrite(At(kAnchor, kBlockSize, udf::kNoPartition),
                                                        udfm::PACKET_STRUCTURE, 0);
      ASSERT_NE(nullptr, p);
      ASSERT_TRUE(p->Write(0, kBlockSize, nullptr));
      p->Release();
      Writer()->Finish();
      Writer()->WaitAll();
      ASSERT_EQ(1, Volume->WriteErrorPending);
      Writer()->DrainErrors();
    });
    EXPECT_EQ(expectedAnchors, Volume->GoodAnchors);
  }
  EXPECT_TRUE(Volume->ReadOnly());
  EXPECT_FALSE(InCore([&] { return Writer()->HoldsUnwrittenData(); }));
}

TEST_F(BlockWriterTest, AFailedWriteOnADriveThatSparesItselfLeavesTheVolumeReadOnly) {
  Start("DVD-RAM");
  ASSERT_TRUE(InCore([&] { return Writer()->DriveSpares(); }));
  const ULONG packet = Volume->PacketSize;
  SparablePartition(0, 1000 * packet, {2000 * packet});
  Volume->HighestUsed = 0;
  Recorder()->InjectMediumError(40 * packet);
  WriteExtent(At(40 * packet, packet * kBlockSize, 0), Pattern(packet, 0x77));
  InCore([&] {
    Writer()->DrainErrors();
    Writer()->WaitAll();
  });
  EXPECT_TRUE(Volume->ReadOnly());
  EXPECT_EQ(udf::kSparingEntryFree, SparingMap()[0].OriginalLocation);
}

}  // namespace
