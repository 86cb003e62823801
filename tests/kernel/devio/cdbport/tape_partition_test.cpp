// Partitions of the emulated tape through the engine: a cartridge divided in two with each
// partition holding its own data, and the answers of a drive without a way to partition.
#include "cdb_test_fixture.h"
#include "tape_client.h"
#include "tape/tape_engine.h"

namespace {

class TapePartitions : public TapeClient {};

TEST_F(TapePartitions, TwoPartitionsHoldTheirOwnFiles) {
  ASSERT_EQ(Q_SUCCESS, Open());
  ASSERT_EQ(Q_SUCCESS, Simple(QPARTITION, 2));
  EXPECT_EQ(2, TapeState().PartitionCount);
  ASSERT_EQ(Q_SUCCESS, Write(3, 0x40));
  ASSERT_EQ(Q_SUCCESS, Simple(QWRITEFILEMARK, 0, 1));
  ASSERT_EQ(Q_SUCCESS, Simple(QSELPARTITION, 1));
  EXPECT_EQ(0u, Position()) << "a selected partition starts at its beginning";
  ASSERT_EQ(Q_SUCCESS, Write(2, 0x50));

  std::vector<UCHAR> d;
  ASSERT_EQ(Q_SUCCESS, Simple(QSELPARTITION, 0));
  EXPECT_EQ(Q_SUCCESS, Read(3, &d, POS_BOT));
  EXPECT_EQ((std::vector<UCHAR>{0x40, 0x41, 0x42}), Seeds(d, 3));
  ASSERT_EQ(Q_SUCCESS, Simple(QSELPARTITION, 1));
  EXPECT_EQ(Q_SUCCESS, Read(2, &d, POS_ABS, 0));
  EXPECT_EQ((std::vector<UCHAR>{0x50, 0x51}), Seeds(d, 2));
  EXPECT_EQ(QResult(Q_BLANK_BLOCK, 2, CDB_DETAIL_SENSE), Read(1, &d)) << "partition 1 ends after its own data";

  // The cartridge the drive holds is divided too: both partitions are half of it.
  Drive->WithCartridge([](storage::TapeCartridge* t) {
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(2u, t->State().Partitions.size());
    EXPECT_EQ(kBlocks / 2, t->State().Partitions[1].Size);
  });
  // Closing goes back to the first partition.
  EXPECT_EQ(Q_SUCCESS, Simple(QCLOSEMEDIA));
  EXPECT_EQ(0, TapeState().CurrentPartition);
}

TEST_F(TapePartitions, WithoutAWayToPartitionTheRequestsSaySo) {
  // A drive without the medium partition page (and without the vendor command).
  Log.Answer = [](const storage::ScsiCommand& c, storage::ScsiResult* r) {
    if (!(c.Cdb[0] == scsiop::kModeSense6 && (c.Cdb[2] & 0x3F) == 0x11)) return false;
    *r = cdb_test::Sense(5, 0x24);
    return true;
  };
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  EXPECT_FALSE(info.FeatureBits & MF_QFA);
  EXPECT_EQ(QR_TAPE_NO_PARTITIONS, Simple(QPARTITION, 2));
  EXPECT_EQ(QR_TAPE_NO_PARTITION_METHOD, Simple(QSELPARTITION, 1));
  // The failed selection still counts: asking again only rewinds.
  Log.Take();
  EXPECT_EQ(Q_SUCCESS, Simple(QSELPARTITION, 1));
  EXPECT_EQ(1u, Sent(0x01));
  EXPECT_EQ(QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE), Simple(QPARTITION, 0)) << "no partitions at all";
}

}  // namespace
