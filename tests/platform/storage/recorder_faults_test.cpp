// Injected faults and the counters benchmarks read.
#include "recorder_test_fixture.h"

namespace storage::test {
namespace {

class FaultsTest : public RecorderTest {};

TEST_F(FaultsTest, MediumErrorStopsTheTransferAtTheBadBlock) {
  Load(kProfileDvdPlusRw, 50000);
  ASSERT_GOOD(Send(cdb::FormatUnit(), FormatList(0x26, 0xFFFFFFFF, 0, false)));
  ASSERT_GOOD(Write(0, 32));
  Drive->InjectMediumError(10);
  Answer R = Read(0, 32);
  EXPECT_SENSE(R, 3, 0x11, 0x00);
  EXPECT_EQ(R.Raw.Sense[0], 0xF0);  // information valid
  EXPECT_EQ(Be32(std::vector<uint8_t>(R.Raw.Sense, R.Raw.Sense + 18), 3), 10u);
  EXPECT_EQ(R.Transferred, 10 * kBlockSize);
  EXPECT_SENSE(Write(0, 32), 3, 0x0C, 0x00);
  EXPECT_SENSE(Run(cdb::Verify10(8, 4)), 3, 0x11, 0x00);
  Drive->ClearMediumErrors();
  EXPECT_GOOD(Read(0, 32));
}

TEST_F(FaultsTest, NotReadySpanAndBusyAnswers) {
  Load(kProfileCdR);
  Drive->InjectNotReady(3000);
  EXPECT_SENSE(Run(cdb::TestUnitReady()), 2, 0x04, 0x01);
  NtClockAdvance(3000);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
  Drive->InjectBusy(2);
  EXPECT_EQ(Run(cdb::TestUnitReady()).Status, SCSISTAT_BUSY);
  EXPECT_EQ(Run(cdb::Inquiry(), 36).Status, SCSISTAT_BUSY);
  EXPECT_GOOD(Run(cdb::TestUnitReady()));
}

TEST_F(FaultsTest, RemovalDuringAWriteKeepsWhatWasWritten) {
  Load(kProfileCdR, 50000);
  Drive->InjectRemovalDuringWrite(20);
  Answer W = Write(0, 64);
  EXPECT_SENSE(W, 2, 0x3A, 0x00);
  EXPECT_EQ(W.Transferred, 20 * kBlockSize);
  EXPECT_FALSE(Drive->HasMedium());
  auto M = Medium::Load(Base(), nullptr);
  ASSERT_TRUE(M);
  Drive->InsertMedium(std::move(M));
  SettleReady();
  EXPECT_EQ(TrackInfo(1).Next, 27u);  // the interrupted packet was closed with link blocks
  Answer R = Read(0, 20);
  ASSERT_GOOD(R);
  EXPECT_EQ(R.Data, Pattern(0, 20));
}

// The blocks until the removal count down across writes: it comes inside a later write.
TEST_F(FaultsTest, RemovalComesAfterTheBlocksOfSeveralWrites) {
  Load(kProfileCdR, 50000);
  Drive->InjectRemovalDuringWrite(20);
  ASSERT_GOOD(Write(0, 16));
  Answer W = Write(16, 16);
  EXPECT_SENSE(W, 2, 0x3A, 0x00);
  EXPECT_EQ(W.Transferred, 4 * kBlockSize);
  EXPECT_FALSE(Drive->HasMedium());
}

TEST_F(FaultsTest, CountersFollowTransfersAndSeeks) {
  Load(kProfileCdR, 50000);
  Drive->ResetCounters();
  ASSERT_GOOD(Write(0, 100));
  ASSERT_GOOD(Read(0, 50));
  ASSERT_GOOD(Read(50, 50));
  RecorderCounters C = Drive->Counters();
  EXPECT_EQ(C.Commands, 3u);
  EXPECT_EQ(C.BlocksWritten, 100u);
  EXPECT_EQ(C.BlocksRead, 100u);
  EXPECT_EQ(C.Seeks, 1u);  // back to 0 for the first read only
  // 200 blocks of 2352 bytes at 48x CD speed plus one access.
  uint64_t Transfer = 200ull * 2352 * 1000000 / (176 * 48 * 1000);
  EXPECT_NEAR(double(C.DeviceTimeUs), double(Transfer + 80000), 200.0);
  // A slower write speed makes writing take longer.
  ASSERT_GOOD(Run({0xBB, 0, 0xFF, 0xFF, 0x02, 0xC0, 0, 0, 0, 0, 0, 0}));  // 704 kB/s = 4x
  Drive->ResetCounters();
  ASSERT_GOOD(Write(100, 100));
  EXPECT_NEAR(double(Drive->Counters().DeviceTimeUs), 100.0 * 2352 * 1000000 / 704000, 200.0);
  EXPECT_EQ(Drive->Counters().Seeks, 0u);  // the head was already there
}

}  // namespace
}  // namespace storage::test
