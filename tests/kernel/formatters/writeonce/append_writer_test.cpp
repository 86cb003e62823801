// The append writer on emulated write-once media: packets gathered before a commit, reads of
// what is still pending, the move of packets to the recorder's real append point with the
// repairs it needs, the bounded retries of a failing medium, and reading back from the medium.
#include <fscore/wire/status_words.h>
#include <udf/descriptor_reader.h>

#include "append_machine.h"

namespace {

using udfa::AppendWrite;

constexpr ULONG kNode = 7;
constexpr ULONG kFileEntryTag = 261;
constexpr ULONG kAnchorTag = 2;
constexpr ULONG kAnchorBytes = 512;

class AppendWriterTest : public AppendMachine, public testing::WithParamInterface<const char*> {
 protected:
  AppendWrite FileData(ULONG Block, const std::vector<UCHAR>& Bytes, ULONG_PTR Node = kNode, ULONG Key = 0) {
    AppendWrite w;
    w.At = Absolute(Block, ULONG(Bytes.size()));
    w.Source = Bytes.data();
    w.Length = ULONG(Bytes.size());
    w.Kind = udfa::KIND_FILE_DATA;
    w.Owner = Node;
    w.Key = Key;
    return w;
  }
  // Virtual blocks from First, at blocks the owner hands out.
  AppendWrite VatBlocks(ULONG First, const std::vector<UCHAR>& Bytes) {
    const ULONG blocks = ULONG(Bytes.size()) / kBlockSize;
    const ULONG at = Owner->Allocate(blocks);
    for (ULONG i = 0; i < blocks; i++) Owner->Vat[First + i] = at + i;
    AppendWrite w;
    w.At = Virtual(First, ULONG(Bytes.size()));
    w.Source = Bytes.data();
    w.Length = ULONG(Bytes.size());
    w.Kind = udfa::KIND_VIRTUAL;
    return w;
  }
  // One unit and a block from First, committed while the unit is on its way with the recorder
  // answering Answer for its append point: where the commit put the last block.
  ULONG AppendPointAnswered(ULONG First, ULONG Answer) {
    static ULONG answer;
    answer = Answer;
    auto* real = Table()->GetAppendAddress;
    const auto bytes = Pattern(Writer->UnitBlocks() + 1, 0x63);
    InCore([&] {
      Table()->GetAppendAddress = [](BoioCache*, ULONG, ULONG* Next, ULONG* Written) -> BOOLEAN {
        *Next = answer;
        if (Written) *Written = answer;
        return 1;
      };
      EXPECT_TRUE(Writer->Write(FileData(First, bytes)));
      Writer->Commit(true);
      Table()->GetAppendAddress = real;
    });
    return Owner->Reserved.size() == 1 ? Owner->Reserved[0] : udfa::kNoBlock;
  }
  // Commits and waits until no packet is left, for at most twice the attempts a packet gets.
  void CommitUntilSettled() {
    for (ULONG round = 0; round < 2 * udfa::kPacketAttempts && Writer->PacketCount(); round++) {
      InCore([&] {
        Writer->Commit(true);
        Writer->WaitAll(true);
      });
    }
    EXPECT_EQ(0u, Writer->PacketCount()) << "packets left after the rounds";
  }
  // Where block Block of node Node's data, written at First, lies after the repairs.
  ULONG FileBlockAt(ULONG_PTR Node, ULONG First, ULONG Block) {
    ULONG at = First + Block;
    for (const ExtentRepair& r : Owner->ExtentRepairs)
      if (r.Node == Node && Block >= r.FileBlock && Block - r.FileBlock < r.Count) at = r.NewBlock + (Block - r.FileBlock);
    return at;
  }
};

TEST_P(AppendWriterTest, TwoWritesIntoOneUnitMakeOneDeviceWrite) {
  Start(GetParam());
  const ULONG first = Owner->Allocate(2);
  const auto a = Pattern(1, 0x10), b = Pattern(1, 0x20);
  ASSERT_TRUE(InCore([&] { return Writer->Write(FileData(first, a, kNode, 0)); }));
  ASSERT_TRUE(WriteAndCommit(FileData(first + 1, b, kNode, 1)));
  EXPECT_EQ(1u, SentAtOrAfter(first));
  EXPECT_EQ(a, ImageBlocks(first, 1));
  EXPECT_EQ(b, ImageBlocks(first + 1, 1));
  EXPECT_TRUE(Owner->ExtentRepairs.empty());
  EXPECT_TRUE(Owner->Notices.empty());
}

// More than one unit, so that packets go out before the commit and the last is moved by it.
TEST_P(AppendWriterTest, WrittenBytesReadBackBeforeAndAfterTheCommitAndFromANewWriter) {
  Start(GetParam());
  const ULONG blocks = Writer->UnitBlocks() + 8, firstVirtual = 100;
  const auto bytes = Pattern(blocks, 0x31);
  const AppendWrite w = VatBlocks(firstVirtual, bytes);
  ASSERT_TRUE(InCore([&] { return Writer->Write(w); }));
  EXPECT_EQ(bytes, ReadBack(w.At, ULONG(bytes.size())));
  for (const SentWrite& r : SentReads()) EXPECT_LT(r.Address, w.At.Block) << "a pending block read from the medium";

  ASSERT_TRUE(InCore([&] {
    const bool committed = Writer->Commit(true);
    Writer->WaitAll(true);
    return committed;
  }));
  EXPECT_EQ(bytes, ReadBack(w.At, ULONG(bytes.size())));
  ULONG start = 0, length = 0;
  EXPECT_TRUE(Writer->Recorded().Find(Owner->Vat[firstVirtual + blocks - 1], &start, &length));

  Restart();
  EXPECT_EQ(bytes, ReadBack(w.At, ULONG(bytes.size())));
}

// Another writer appended after the provisional blocks were handed out: the commit moves the
// packet to the recorder's append point and everything that names its blocks follows.
TEST_P(AppendWriterTest, CommitMovesPacketsToTheAppendPointAndRepairsWhatPointsIntoThem) {
  Start(GetParam());
  const ULONG provisional = Owner->Allocate(4);
  QueueWrites({{0, provisional, 1, 0x55}});
  ASSERT_TRUE(WaitForResults(2));

  const auto vatBlock = Pattern(1, 0x41), data = Pattern(1, 0x42);
  Owner->Vat[100] = provisional;
  AppendWrite viaVat;
  viaVat.At = Virtual(100, kBlockSize);
  viaVat.Source = vatBlock.data();
  viaVat.Length = kBlockSize;
  viaVat.Kind = udfa::KIND_VIRTUAL;
  std::vector<UCHAR> entry(kBlockSize);
  udf::SealDescriptor(entry.data(), 176, kFileEntryTag, 2, 1, provisional + 2);
  AppendWrite fixed;
  fixed.At = Absolute(provisional + 2, kBlockSize);
  fixed.Source = entry.data();
  fixed.Length = kBlockSize;
  fixed.Kind = udfa::KIND_FIXED_PLACE | udfa::KIND_DESCRIPTOR;
  std::vector<UCHAR> anchor(kBlockSize);
  udf::SealDescriptor(anchor.data(), kAnchorBytes, kAnchorTag, 2, 1, provisional + 3);
  AppendWrite anchorWrite;
  anchorWrite.At = Absolute(provisional + 3, kBlockSize);
  anchorWrite.Source = anchor.data();
  anchorWrite.Length = kBlockSize;
  anchorWrite.Kind = udfa::KIND_DESCRIPTOR;
  ASSERT_TRUE(InCore([&] {
    return Writer->Write(viaVat) && Writer->Write(FileData(provisional + 1, data, kNode, 3)) && Writer->Write(fixed);
  }));
  ASSERT_TRUE(WriteAndCommit(anchorWrite));

  ASSERT_EQ(1u, Owner->Reserved.size());
  const ULONG moved = Owner->Reserved[0];
  ASSERT_GT(moved, provisional);
  EXPECT_EQ((std::vector<VatRepair>{{100, 1, moved}}), Owner->VatRepairs);
  EXPECT_EQ((std::vector<ExtentRepair>{{kNode, 3, 1, provisional + 1, moved + 1}}), Owner->ExtentRepairs);
  EXPECT_EQ((std::vector<ULONG>{moved + 2}), Owner->Retagged);
  EXPECT_EQ(1u, Owner->VatWrites) << "the packet with the fixed-place descriptor was recorded";
  EXPECT_EQ(vatBlock, ImageBlocks(moved, 1));
  EXPECT_EQ(data, ImageBlocks(moved + 1, 1));
  const auto onDisc = ImageBlocks(moved + 2, 1);
  ASSERT_EQ(size_t{kBlockSize}, onDisc.size());
  EXPECT_EQ(udf::DESCRIPTOR_OK, udf::CheckDescriptor(onDisc.data(), kBlockSize, moved + 2, kFileEntryTag));
  const auto anchorOnDisc = ImageBlocks(moved + 3, 1);
  ASSERT_EQ(size_t{kBlockSize}, anchorOnDisc.size());
  EXPECT_EQ(udf::DESCRIPTOR_OK, udf::CheckDescriptor(anchorOnDisc.data(), kAnchorBytes, moved + 3, kAnchorTag));
  EXPECT_EQ(vatBlock, ReadBack(viaVat.At, kBlockSize));
}

// A file whose map cannot follow the moved packet loses its blocks there, and the user hears of
// it; the packet still goes out, so the files whose maps did follow find their data.
TEST_P(AppendWriterTest, PacketMovedWhenOneFilesMapCannotFollowKeepsTheOthersData) {
  Start(GetParam());
  const ULONG provisional = Owner->Allocate(3);
  QueueWrites({{0, provisional, 1, 0x55}});
  ASSERT_TRUE(WaitForResults(2));
  Owner->Unmovable = kNode + 1;
  const auto before = Pattern(1, 0x61), lost = Pattern(1, 0x62), after = Pattern(1, 0x63);
  ASSERT_TRUE(InCore([&] {
    return Writer->Write(FileData(provisional, before, kNode)) &&
           Writer->Write(FileData(provisional + 1, lost, kNode + 1));
  }));
  ASSERT_TRUE(WriteAndCommit(FileData(provisional + 2, after, kNode + 2)));

  ASSERT_EQ(1u, Owner->Reserved.size());
  const ULONG moved = Owner->Reserved[0];
  ASSERT_NE(moved, provisional);
  EXPECT_EQ((std::vector<ExtentRepair>{{kNode, 0, 1, provisional, moved}, {kNode + 2, 0, 1, provisional + 2, moved + 2}}),
            Owner->ExtentRepairs);
  EXPECT_EQ(before, ImageBlocks(moved, 1));
  EXPECT_EQ(after, ImageBlocks(moved + 2, 1));
  EXPECT_EQ((std::vector<ULONG_PTR>{kNode + 1}), Owner->Damaged);
  EXPECT_EQ((std::vector<ULONG>{NOTIFY_MEDIADAMAGED}), Owner->Notices);
  EXPECT_FALSE(Layout.WritingStopped());
}

// A packet on its way holds only the blocks it writes: the block handed out right behind it
// takes a write at once, and both read back.
TEST_P(AppendWriterTest, BlockBehindAPacketInFlightTakesAWrite) {
  Start(GetParam());
  const auto a = Pattern(1, 0x71), b = Pattern(1, 0x72);
  ULONG first = 0, second = 0;
  ASSERT_TRUE(InCore([&] {
    first = Owner->Allocate(1);
    if (!Writer->Write(FileData(first, a, kNode, 0)) || !Writer->Commit(false)) return false;
    second = Owner->Allocate(1);
    return Writer->Write(FileData(second, b, kNode + 1, 0));
  }));
  CommitUntilSettled();
  // Each block where its last repair put it.
  ULONG at[2] = {first, second};
  for (const ExtentRepair& r : Owner->ExtentRepairs) at[r.Node - kNode] = r.NewBlock;
  EXPECT_EQ(a, ImageBlocks(at[0], 1));
  EXPECT_EQ(b, ImageBlocks(at[1], 1));
  EXPECT_TRUE(Owner->Notices.empty());
}

// A file block whose packet went to the recorder is no longer pending: a write of that block
// again takes a new block, as the packet on its way cannot change any more.
TEST_P(AppendWriterTest, BlockOfAPacketSentIsNoLongerPending) {
  Start(GetParam());
  const auto a = Pattern(1, 0x73);
  ULONG block = udfa::kNoBlock;
  bool before = false, after = true;
  ASSERT_TRUE(InCore([&] {
    if (!Writer->Write(FileData(Owner->Allocate(1), a, kNode, 0))) return false;
    before = Writer->FindPending(kNode, 0, &block);
    Writer->FlushCurrent();
    after = Writer->FindPending(kNode, 0, &block);
    return true;
  }));
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
  CommitUntilSettled();
}

// With writes still in flight, and a recorder that does not say where it appends, the next
// packet goes behind the last one written and the link the recorder puts after it, on the
// medium's packet grid; once written, the moved data reads back where the repair says.
TEST_P(AppendWriterTest, AppendPointAfterWritesInFlightLeavesRoomForTheLink) {
  Start(GetParam());
  const ULONG unit = Writer->UnitBlocks(), first = Owner->Allocate(unit + 1), packet = Layout.PacketBlocks;
  const ULONG end = first + unit;
  const ULONG expected = packet > 1 ? (end + 8 + packet - 1) / packet * packet : end + 1;
  const auto bytes = Pattern(unit + 1, 0x61);
  auto* real = Table()->GetAppendAddress;
  InCore([&] {
    Table()->GetAppendAddress = [](BoioCache*, ULONG, ULONG*, ULONG*) -> BOOLEAN { return 0; };
    ASSERT_TRUE(Writer->Write(FileData(first, bytes)));
    Writer->Commit(true);
    Table()->GetAppendAddress = real;
  });
  ASSERT_EQ(1u, Owner->Reserved.size());
  EXPECT_EQ(expected, Owner->Reserved[0]);
  EXPECT_EQ((std::vector<ExtentRepair>{{kNode, unit, 1, end, expected}}), Owner->ExtentRepairs);
  CommitUntilSettled();
  const ULONG last = Owner->ExtentRepairs.back().NewBlock;
  EXPECT_EQ(std::vector<UCHAR>(bytes.end() - kBlockSize, bytes.end()), ImageBlocks(last, 1));
  EXPECT_TRUE(Owner->Notices.empty());
}

// The recorder's answer once the writes in flight are done: one past their end has its own
// links counted (a CD track of variable packets puts 7 there) and is taken; one at their end
// exactly may still get them, and the link is left room for on the packet grid.
TEST_P(AppendWriterTest, AppendPointAfterWritesInFlightTakesARecorderAnswerPastThem) {
  Start(GetParam());
  const ULONG unit = Writer->UnitBlocks(), first = Owner->Allocate(unit + 1);
  EXPECT_EQ(first + unit + 7, AppendPointAnswered(first, first + unit + 7));
}

TEST_P(AppendWriterTest, AppendPointAfterWritesInFlightLeavesTheLinkWhenTheRecorderSaysTheirEnd) {
  Start(GetParam());
  const ULONG unit = Writer->UnitBlocks(), first = Owner->Allocate(unit + 1), packet = Layout.PacketBlocks;
  const ULONG end = first + unit;
  EXPECT_EQ(packet > 1 ? (end + 8 + packet - 1) / packet * packet : end + 1, AppendPointAnswered(first, end));
}

// The recorder writes out its packet between two commits, as it does when anyone else asks the
// drive something then (the core's idle flush asks where it appends): a CD's track moves on by
// the link blocks, and the unit already sent to the old append point is refused. The commit
// asks the recorder again and places the units and the block behind them there, not behind the
// refused ones (too far past the recorder for a filler); nothing is lost.
TEST_P(AppendWriterTest, UnitsRefusedAfterTheRecorderMovedOnArePlacedWhereItAppendsNow) {
  StartOnOpenDisc(GetParam(), 100);
  const ULONG blocks = 3 * Writer->UnitBlocks() + 1;
  const auto first = Pattern(1, 0x41), second = Pattern(blocks, 0x42);
  ASSERT_TRUE(WriteAndCommit(FileData(Owner->Allocate(1), first, kNode)));
  const ULONG planned = Owner->Allocate(blocks);
  ULONG next = 0, written = 0;
  ASSERT_TRUE(InCore([&] { return Table()->GetAppendAddress(Cache(), 0, &next, &written) != 0; }));
  ASSERT_GE(next, planned);
  InCore([&] {
    // Each unit goes to the block layer as the block behind it opens the next packet; they
    // are still on their way when the commit starts.
    ASSERT_TRUE(Writer->Write(FileData(planned, second, kNode + 1)));
    Writer->Commit(true);
  });
  CommitUntilSettled();
  EXPECT_TRUE(Owner->Notices.empty());
  EXPECT_TRUE(Owner->Damaged.empty());
  for (ULONG b = 0; b < blocks; b++) {
    const auto expected = std::vector<UCHAR>(second.begin() + b * kBlockSize, second.begin() + (b + 1) * kBlockSize);
    ASSERT_EQ(expected, ImageBlocks(FileBlockAt(kNode + 1, planned, b), 1)) << "file block " << b;
  }
}

// A block the recorder never takes: each packet is tried eight times and then given up; the
// user hears of damaged data once and of a failed structure once, and file data is refused
// after that.
TEST_P(AppendWriterTest, PacketThatKeepsFailingIsGivenUpWithOneNoticePerKind) {
  Start(GetParam());
  const ULONG bad = Layout.NextWritable;
  Recorder()->InjectMediumError(bad);

  ASSERT_TRUE(InCore([&] { return Writer->Write(FileData(Owner->Allocate(1), Pattern(1, 1), kNode)); }));
  CommitUntilSettled();
  EXPECT_EQ(size_t{udfa::kPacketAttempts}, SentTo(bad));
  EXPECT_EQ((std::vector<ULONG>{NOTIFY_MEDIADAMAGED}), Owner->Notices);
  EXPECT_EQ((std::vector<ULONG_PTR>{kNode}), Owner->Damaged);
  EXPECT_FALSE(Layout.WritingStopped());

  ASSERT_TRUE(InCore([&] { return Writer->Write(FileData(Owner->Allocate(1), Pattern(1, 2), kNode + 1)); }));
  CommitUntilSettled();
  EXPECT_EQ((std::vector<ULONG>{NOTIFY_MEDIADAMAGED}), Owner->Notices);
  EXPECT_EQ((std::vector<ULONG_PTR>{kNode, kNode + 1}), Owner->Damaged);

  for (ULONG structure = 0; structure < 2; structure++) {
    ASSERT_TRUE(InCore([&] { return Writer->Write(VatBlocks(200 + structure, Pattern(1, 3))); }));
    CommitUntilSettled();
  }
  EXPECT_EQ(size_t{4 * udfa::kPacketAttempts}, SentTo(bad));
  EXPECT_EQ((std::vector<ULONG>{NOTIFY_MEDIADAMAGED, NOTIFY_WRITEFAILED}), Owner->Notices);
  EXPECT_TRUE(Layout.WritingStopped());
  EXPECT_FALSE(InCore([&] { return Writer->Write(FileData(Owner->Allocate(1), Pattern(1, 4))); }));
  EXPECT_EQ(0u, Layout.PendingPackets);
  EXPECT_EQ(0u, Layout.PacketsInFlight);
}

INSTANTIATE_TEST_SUITE_P(Media, AppendWriterTest, testing::Values("CD-R", "DVD+R"));

// Answers of the block interface the writer must not believe or follow for ever.
class DeviceAnswers : public AppendMachine {
 protected:
  void SetUp() override {
    AppendMachine::SetUp();
    Told = 0;
    WritesSeen = 0;
  }
  static BOOLEAN Answer(BoioCache*, ULONG, ULONG* First, ULONG* Second) {
    *First = *Second = Told;
    return 1;
  }
  // Every write ends at once, aborted with nothing written.
  static VOID AbortWrite(BoioCache*, BlockBufferRecord* R, ULONG Frames, BLOCK_WRITE_COMPLETION Routine,
                         PVOID Context) {
    WritesSeen++;
    Routine(Context, R, 0, 0, R->Address, Frames * R->Cache->FrameBlocks, 0, 1, 0, 0);
  }
  static ULONG Told, WritesSeen;
};
ULONG DeviceAnswers::Told = 0;
ULONG DeviceAnswers::WritesSeen = 0;

// An append address the recorder cannot mean is not taken, and the commit keeps the
// provisional blocks rather than follow it.
TEST_F(DeviceAnswers, AppendAddressBehindTheRecordedEndOrPastTheCapacityIsRefused) {
  Start("DVD+R");
  auto* real = Table()->GetAppendAddress;
  const ULONG recorded = Layout.RecordedEnd, capacity = Layout.Capacity;
  struct Case {
    const char* What;
    ULONG Told;
    bool Taken;
  };
  const Case cases[] = {{"behind the recorded end", recorded - 1, false},
                        {"past the capacity", capacity + 1, false},
                        {"far past the capacity", udfa::kNoBlock - 1, false},
                        {"at the capacity", capacity, true},
                        {"at the recorded end", recorded, true}};
  InCore([&] { Table()->GetAppendAddress = Answer; });
  for (const Case& c : cases) {
    Told = c.Told;
    Layout.NextWritable = recorded;
    EXPECT_EQ(c.Taken, InCore([&] { return Writer->QueryAppendAddress(); })) << c.What;
    EXPECT_EQ(c.Taken ? c.Told : recorded, Layout.NextWritable) << c.What;
  }

  Told = recorded - 1;
  Layout.NextWritable = recorded;
  const ULONG provisional = Owner->Allocate(1);
  InCore([&] {
    ASSERT_TRUE(Writer->Write([&] {
      AppendWrite w;
      w.At = Absolute(provisional, kBlockSize);
      w.Length = kBlockSize;
      w.Kind = udfa::KIND_FILE_DATA;
      w.Owner = kNode;
      return w;
    }()));
    Writer->Commit(true);
    Table()->GetAppendAddress = real;
    Writer->WaitAll(true);
  });
  EXPECT_EQ((std::vector<ULONG>{provisional}), Owner->Reserved);
  EXPECT_TRUE(Owner->ExtentRepairs.empty());
}

// A write aborted every time is not sent again at once for ever: it waits for the next commit
// and is given up after as many attempts as a failed one.
TEST_F(DeviceAnswers, WriteAbortedEveryTimeIsGivenUpAfterItsAttempts) {
  Start("CD-R");
  auto* real = Table()->Write;
  InCore([&] { Table()->Write = AbortWrite; });
  AppendWrite w;
  w.At = Virtual(300, kBlockSize);
  w.Length = kBlockSize;
  w.Kind = udfa::KIND_VIRTUAL;
  Owner->Vat[300] = Owner->Allocate(1);
  ASSERT_TRUE(InCore([&] { return Writer->Write(w); }));
  for (ULONG round = 0; round < 2 * udfa::kPacketAttempts && Writer->PacketCount(); round++)
    InCore([&] { Writer->Commit(true); });
  InCore([&] { Table()->Write = real; });
  EXPECT_EQ(0u, Writer->PacketCount());
  EXPECT_EQ(udfa::kPacketAttempts, WritesSeen);
  EXPECT_EQ((std::vector<ULONG>{NOTIFY_WRITEFAILED}), Owner->Notices);
  EXPECT_TRUE(Layout.WritingStopped());
}

// Packets refused one after another keep their buffers until a commit places them again. Written
// a unit at a time as the file slots write, with every write aborted, they are committed before
// they fill the block layer's share of the pool: the writes do not wait for a buffer for ever.
TEST_F(DeviceAnswers, RefusedPacketsAreCommittedBeforeTheyFillThePool) {
  Start("DVD+R");
  auto* real = Table()->Write;
  InCore([&] { Table()->Write = AbortWrite; });
  const ULONG unit = Writer->UnitBlocks();
  const std::vector<UCHAR> bytes(size_t(unit) * kBlockSize, 0x71);
  ULONG most = 0;
  for (ULONG i = 0; i < 120; i++) {
    InCore([&] {
      Writer->LimitHeldPackets();
      AppendWrite w;
      w.At = Absolute(Owner->Allocate(unit), unit * kBlockSize);
      w.Source = bytes.data();
      w.Length = unit * kBlockSize;
      w.Kind = udfa::KIND_FILE_DATA;
      w.Owner = kNode;
      w.Key = i * unit;
      EXPECT_TRUE(Writer->Write(w)) << i;
      most = std::max(most, Layout.PacketsInFlight + Layout.PendingPackets);
    });
  }
  InCore([&] { Table()->Write = real; });
  // Refused again at every commit, a packet is held through its attempts at most.
  EXPECT_LE(most, udfa::kMostHeldPackets + udfa::kPacketAttempts);
  for (ULONG round = 0; round < 2 * udfa::kPacketAttempts && Writer->PacketCount(); round++) {
    InCore([&] {
      Writer->Commit(true);
      Writer->WaitAll(true);
    });
  }
  EXPECT_EQ(0u, Writer->PacketCount());
}

}  // namespace
