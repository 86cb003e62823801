// QOPENMEDIA, QREOPENMEDIA and QREADPOS on the emulated tapes through the engine: what each
// format and each kind of drive reports, TapeAlert flags in the open's result, the block size
// probe after a read of the wrong size, and the addressing of translated densities.
#include "cdb_test_fixture.h"
#include "tape_client.h"
#include "tape/tape_engine.h"

namespace {

constexpr USHORT kScsiTapeStatus = 0x7B90 | MI_FORMATTED | MI_WRITEABLE;

class TapeOpen : public TapeClient {
 protected:
  // Sends a record that is zero except for the block size. It goes through Transfer, so the
  // request carries CLEAR_ERROR and a refused size does not stop the requests after it.
  QRESULT Reopen(ULONG BlockSize) {
    std::vector<UCHAR> record(sizeof(MEDIA_INFO), 0);
    MEDIA_INFO info = {};
    info.BlockSize = BlockSize;
    std::memcpy(record.data(), &info, sizeof(info));
    return Transfer(QREOPENMEDIA, record, 0, POS_NONE, 0);
  }
};

TEST_F(TapeOpen, EachFormatReportsItsCapacityAndFeatures) {
  constexpr USHORT kAlways = MF_HW_COMPRESS | MF_QFA | MF_ABS_SEEKS | MF_REL_SEEKS | MF_REM_CAP;
  const struct {
    const char* format;
    ULONG capacityMB;
    USHORT features;
  } rows[] = {
      {"DDS", 1300, kAlways | MF_HW_ECC | MF_REVERSE_SEEKS},
      {"DDS-3", 12000, kAlways | MF_HW_ECC | MF_REVERSE_SEEKS},
      {"QIC-525", 525, kAlways | MF_HW_ECC},  // ECC groups, no reverse seeks
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    Insert(row.format);
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    const ULONG capacity = info.CapacityMB;
    const USHORT status = info.StatusBits, features = info.FeatureBits;
    EXPECT_EQ(row.capacityMB, capacity);
    // MI_CHANGED is masked out, so the comparison does not depend on whether this open reports the
    // inserted cartridge as a change.
    EXPECT_EQ(kScsiTapeStatus, status & ~MI_CHANGED);
    EXPECT_EQ(row.features, features);
  }
}

TEST_F(TapeOpen, TapeAlertFlagsGoIntoTheOpensResult) {
  const struct {
    std::vector<UCHAR> flags;
    QRESULT result;
    ULONG detail;
  } rows[] = {
      {{4, 20}, Q_SUCCESS, 0x10414},          // two critical flags: the lower first
      {{3, 20, 10}, Q_SUCCESS, 0x11403},      // critical before warnings
      {{11}, QR_TAPE_ALERT_MEDIA, 0x10B00},   // the cartridge cannot be used
      {{13, 2}, QR_TAPE_ALERT_DESPOOLED, 0x10D02},
  };
  for (const auto& row : rows) {
    // Rows share one drive and rely on an open using up the flags it reports: the third row
    // expects flag 11 alone, with nothing left of 3, 20 and 10.
    for (UCHAR f : row.flags) Drive->SetTapeAlert(f);
    std::vector<UCHAR> record(sizeof(MEDIA_INFO), 0);
    // Transfer is used because it keeps the finished request in Last, which Open does not.
    EXPECT_EQ(row.result, Transfer(QOPENMEDIA, record, 0, POS_NONE, 0));
    // ExtDetail holds the first flag in its high byte and the second in its low byte, and the high
    // nibble of ClassByte goes above them. Flags 4 and 20 give 0x04 and 0x14, which with a nibble
    // of 1 make 0x10414. With 3, 20 and 10 only two fit, and the warning 10 is left out.
    EXPECT_EQ(row.detail, Last.ExtDetail | ULONG(Last.ClassByte >> 4) << 16) << int(row.flags[0]);
  }
}

TEST_F(TapeOpen, ReadOfTheWrongBlockSizeMakesTheNextOpenProbeIt) {
  ASSERT_EQ(Q_SUCCESS, Open());
  ASSERT_EQ(Q_SUCCESS, Reopen(1024));
  std::vector<UCHAR> data(2 * 1024);
  // The first block is filled with 7 and the second with 8, so blocks that are split or swapped
  // show up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i / 1024 + 7);
  ASSERT_EQ(Q_SUCCESS, Transfer(QWRITE, data, 2, POS_BOT, 0));
  ASSERT_EQ(Q_SUCCESS, Reopen(512));
  std::vector<UCHAR> d;
  EXPECT_EQ(Q_WRONG_BLOCK_SIZE, QCode(Read(1, &d, POS_BOT)));
  EXPECT_TRUE(TapeState().ReprobeBlockSize);

  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const ULONG probed = info.BlockSize;
  EXPECT_EQ(1024u, probed);
  EXPECT_FALSE(TapeState().ReprobeBlockSize);
  std::vector<UCHAR> back(2 * 1024);
  // No reopen comes before this read: the open itself must have put the probed 1024 bytes into
  // use.
  ASSERT_EQ(Q_SUCCESS, Transfer(QREAD, back, 2, POS_BOT, 0));
  EXPECT_EQ(data, back);
  EXPECT_EQ(QResult(Q_BAD_REQUEST, 0, CDB_DETAIL_SENSE), Reopen(0)) << "no fixed blocks without a size";
}

// QIC densities record 1024-byte physical blocks in groups of 14 data and 2 ECC blocks after 16
// leading ones; with 512-byte blocks two share one physical block.
TEST_F(TapeOpen, TranslatedDensityLocatesAndReportsPhysicalBlocks) {
  UCHAR half = 0;
  // Block 29 is the second half of data block 14 (29 / 2, remainder 1). Data block 14 is the first
  // of the second group, so 2 ECC blocks and the 16 leading ones come before it: 14 + 2 + 16 = 32.
  EXPECT_EQ(32u, CdbLogicalToPhysical(29, 512, 17, 0, &half));
  EXPECT_EQ(1, half);
  EXPECT_EQ(29u, CdbPhysicalToLogical(32, 1, 512, 17, 0));
  EXPECT_EQ(29u, CdbLogicalToPhysical(29, 512, 17, 8000, &half)) << "8 mm drives use no groups on it";

  Insert("QIC-525");
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const ULONG blockSize = info.BlockSize;
  EXPECT_EQ(1024u, blockSize) << "a new cartridge takes the density's own block size";
  // Only 512-byte blocks make two share a physical one, so the size is changed before writing;
  // block 29 then starts in the middle of physical block 32.
  ASSERT_EQ(Q_SUCCESS, Reopen(512));
  ASSERT_EQ(Q_SUCCESS, Write(40, 0));
  std::vector<UCHAR> d;
  Log.Take();
  ASSERT_EQ(Q_SUCCESS, Read(2, &d, POS_ABS, 29));
  // Write(40, 0) filled each block with its own number, so the first bytes tell which blocks were
  // really read.
  EXPECT_EQ((std::vector<UCHAR>{29, 30}), Seeds(d, 2));
  EXPECT_EQ(TAPE_POSITION_PHYSICAL, TapeState().PositionMethod);
  EXPECT_EQ(31u, Position());
  EXPECT_EQ(POS_PBA, Last.PositionMode);
}

TEST_F(TapeOpen, DriveRefusingReadPositionEndsWithoutAPosition) {
  ASSERT_EQ(Q_SUCCESS, Open());
  Log.Answer = [](const storage::ScsiCommand& c, storage::ScsiResult* r) {
    // Returning false leaves the command to the emulated drive.
    if (c.Cdb[0] != scsiop::kReadPosition) return false;
    *r = cdb_test::Sense(5, 0x20);
    return true;
  };
  // The first refusal is passed on as it came and also sets the method to none; the second request
  // is then answered without sending READ POSITION again.
  EXPECT_EQ(Q_INVALID_COMMAND, QCode(Simple(QREADPOS)));
  EXPECT_EQ(TAPE_POSITION_NONE, TapeState().PositionMethod);
  Log.Take();
  EXPECT_EQ(QR_TAPE_NO_POSITION, Simple(QREADPOS));
  const auto sent = Log.Take();
  for (const auto& e : sent) EXPECT_TRUE(e.Cdb[0] == scsiop::kModeSense6 || e.Cdb[0] == scsiop::kLogSense) << "only the density and alerts are read";
}

// A drive that answers the capabilities page: the open takes its features from there.
class CapabilitiesTape : public TapeOpen {
 protected:
  bool Capabilities() const override { return true; }
};

TEST_F(CapabilitiesTape, OpensFromThePageAndKeepsFilesInBothPartitions) {
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const USHORT status = info.StatusBits, features = info.FeatureBits;
  EXPECT_EQ(kScsiTapeStatus, status & ~MI_CHANGED);
  EXPECT_EQ(MF_HW_ECC | MF_HW_COMPRESS | MF_QFA | MF_ABS_SEEKS | MF_REL_SEEKS | MF_REVERSE_SEEKS | MF_REM_CAP, features);
  EXPECT_EQ(128, TapeState().MaxBlocksPerTransfer) << "what the page says one transfer takes";
  EXPECT_TRUE(C->Engine()->Context.Command.TapePositionFlag);

  ASSERT_EQ(Q_SUCCESS, Simple(QPARTITION, 2));
  for (UCHAR p = 0; p < 2; ++p) {
    ASSERT_EQ(Q_SUCCESS, Simple(QSELPARTITION, p));
    // 300 blocks are more than the 128 that one transfer takes, so the write has to be split. The
    // fill byte wraps at 256: block 298 holds 42 in partition 0 and 170 in partition 1, which
    // tells the partitions apart.
    ASSERT_EQ(Q_SUCCESS, Write(300, UCHAR(p * 0x80)));
    ASSERT_EQ(Q_SUCCESS, Simple(QWRITEFILEMARK, 0, 2));
    ASSERT_EQ(Q_SUCCESS, Write(1, 0x7F));
  }
  std::vector<UCHAR> d;
  for (UCHAR p = 0; p < 2; ++p) {
    SCOPED_TRACE(int(p));
    ASSERT_EQ(Q_SUCCESS, Simple(QSELPARTITION, p));
    EXPECT_EQ(Q_SUCCESS, Read(2, &d, POS_ABS, 298));
    EXPECT_EQ((std::vector<UCHAR>{UCHAR(p * 0x80 + 298), UCHAR(p * 0x80 + 299)}), Seeds(d, 2));
    // The read before ended at block 300, in front of the two filemarks; passing both lands on the
    // single 0x7F block.
    EXPECT_EQ(Q_SUCCESS, Read(1, &d, POS_RLFM, 2));
    EXPECT_EQ(std::vector<UCHAR>{0x7F}, Seeds(d, 1));
  }
  std::vector<UCHAR> estimate(12, 0);
  EXPECT_EQ(Q_SUCCESS, Transfer(QESTIMATE, estimate, 0, POS_NONE, 0));
  EXPECT_EQ(1024, estimate[0] | estimate[1] << 8) << "the page's rate";
}

}  // namespace

namespace {

// A DAT drive of a family the configuration report marks; it opens like any SCSI tape.
class DatFamilyTape : public TapeOpen {
 protected:
  const char* Vendor() const override { return "SONY"; }
  const char* Product() const override { return "SDT-9000"; }
};

TEST_F(DatFamilyTape, ConfigurationMarksTheFamilyFromTheModelPredicates) {
  const DRIVER_CONFIG& cfg = C->Engine()->Config;
  EXPECT_TRUE(cfg.Flags & DCF_NORESET);
  EXPECT_FALSE(cfg.Flags & DCF_SAFE);
  EXPECT_EQ(2, cfg.DriveKind) << "tape kind 0";
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  // Checked only after the open, unlike the configuration flags above, which are there before any
  // medium is opened.
  EXPECT_EQ(TAPE_REMAINING_LOG, TapeState().RemainingMethod) << "the capacity log page comes first";
}

}  // namespace
