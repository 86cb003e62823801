// Files of fixed blocks and filemarks written to and read back from the emulated SCSI tape
// through the engine's queue: the position modes, early warning and the end of the medium, the
// write budget, and the results of injected faults.
#include "cdb_test_fixture.h"
#include "tape_client.h"
#include "tape/tape_engine.h"

namespace {

constexpr QRESULT kFilemark = QResult(Q_FILEMARK_ENCOUNTERED, 0, CDB_DETAIL_SENSE);
constexpr QRESULT kBlank = QResult(Q_BLANK_BLOCK, 2, CDB_DETAIL_SENSE);
constexpr QRESULT kNearEnd = QResult(Q_NEAR_END_OF_MEDIA, 1, CDB_DETAIL_SENSE);
constexpr QRESULT kEndOfMedium = QResult(Q_END_OF_MEDIA, 2, CDB_DETAIL_SENSE);

class TapeTransfer : public TapeClient {
 protected:
  void SetUp() override {
    TapeClient::SetUp();
    ASSERT_EQ(Q_SUCCESS, Open());
  }
  // Two files: three blocks from 0x10, a filemark, two blocks from 0x20, a filemark.
  void WriteTwoFiles() {
    ASSERT_EQ(Q_SUCCESS, Write(3, 0x10));
    ASSERT_EQ(Q_SUCCESS, Simple(QWRITEFILEMARK, 0, 1));
    ASSERT_EQ(Q_SUCCESS, Write(2, 0x20));
    ASSERT_EQ(Q_SUCCESS, Simple(QWRITEFILEMARK, 0, 1));
  }
};

TEST_F(TapeTransfer, FilesOfFixedBlocksReadBackAfterEachKindOfPositioning) {
  WriteTwoFiles();
  EXPECT_EQ(7u, Position());
  std::vector<UCHAR> d;
  struct Row {
    const char* what;
    USHORT mode;
    ULONG block;
    USHORT count;
    QRESULT result;
    std::vector<UCHAR> seeds;
  };
  const Row rows[] = {
      {"from the beginning", POS_BOT, 0, 3, Q_SUCCESS, {0x10, 0x11, 0x12}},
      {"into the filemark", POS_NONE, 0, 1, kFilemark, {}},
      {"the second file", POS_NONE, 0, 2, Q_SUCCESS, {0x20, 0x21}},
      {"locate a block", POS_ABS, 1, 2, Q_SUCCESS, {0x11, 0x12}},
      {"locate past a filemark", POS_ABS, 5, 1, Q_SUCCESS, {0x21}},
      {"back two blocks", POS_RLBK, ULONG(-2), 1, Q_SUCCESS, {0x20}},
      {"one block on", POS_RLBK, 1, 1, kFilemark, {}},
      {"past one filemark from the start", POS_BOT, 0, 0, Q_SUCCESS, {}},
      {"", POS_RLFM, 1, 2, Q_SUCCESS, {0x20, 0x21}},
      {"past the end of data", POS_NONE, 0, 1, kFilemark, {}},
      {"nothing after it", POS_NONE, 0, 1, kBlank, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.result, Read(row.count, &d, row.mode, row.block));
    EXPECT_EQ(row.seeds, Seeds(d, row.seeds.size()));
    if (row.result == kFilemark) {
      EXPECT_EQ(row.count, Last.Remaining) << "the filemark ends the read";
    }
  }
  // Appending at the end of data keeps both files.
  ASSERT_EQ(Q_SUCCESS, Write(1, 0x30, POS_EOD));
  EXPECT_EQ(Q_SUCCESS, Read(1, &d, POS_ABS, 7));
  EXPECT_EQ(std::vector<UCHAR>{0x30}, Seeds(d, 1));
  EXPECT_EQ(Q_SUCCESS, Read(2, &d, POS_ABS, 4));
  EXPECT_EQ((std::vector<UCHAR>{0x20, 0x21}), Seeds(d, 2));
}

TEST_F(TapeTransfer, RelativeSeekBelowTheFirstBlockIsRefusedWithoutMoving) {
  ASSERT_EQ(Q_SUCCESS, Write(6, 0));
  std::vector<UCHAR> d;
  ASSERT_EQ(Q_SUCCESS, Read(1, &d, POS_ABS, 3));
  Log.Take();
  EXPECT_EQ(QR_TAPE_BAD_SEEK, Read(1, &d, POS_RLBK, ULONG(-10)));
  EXPECT_EQ(0u, Sent(0x2B) + Sent(0x11)) << "neither LOCATE nor SPACE";
  EXPECT_EQ(4u, Position());
  EXPECT_EQ(QR_TAPE_BAD_SEEK, Read(1, &d, 9)) << "no such position mode";
  EXPECT_EQ(QR_TAPE_BAD_SEEK, Read(1, &d, POS_RLFM, 0x1000000)) << "more than SPACE can say";
  EXPECT_EQ(4u, Position());
}

TEST_F(TapeTransfer, EarlyWarningOnceThenWritesGoOnUntilTheEndOfTheMedium) {
  // Up to the early-warning point (125 blocks before the end), in runs the port takes.
  ASSERT_EQ(Q_SUCCESS, Write(1000, 0));
  ASSERT_EQ(Q_SUCCESS, Write(875, 0));
  EXPECT_EQ(kNearEnd, Write(10, 0)) << "the write that crosses the point tells the client";
  EXPECT_EQ(Q_SUCCESS, Write(10, 0)) << "told once, the client may go on appending";
  EXPECT_EQ(Q_SUCCESS, Simple(QWRITEFILEMARK, 0, 1));
  EXPECT_EQ(kEndOfMedium, Write(200, 0));
  EXPECT_EQ(200 - (kBlocks - 1896), Last.Remaining) << "what did not fit";
  EXPECT_EQ(kTapeNoPosition, TapeState().Position);
  // Reading back near the end needs no warning.
  std::vector<UCHAR> d;
  EXPECT_EQ(Q_SUCCESS, Read(10, &d, POS_ABS, 1880));
}

TEST_F(TapeTransfer, WriteBudgetTellsTheClientWhenItIsSpentAndStartsAgain) {
  C->Engine()->WriteSpaceBytes = 512;  // as if set to half a megabyte
  EXPECT_EQ(Q_SUCCESS, Write(1024, 0));
  EXPECT_EQ(QR_TAPE_WRITE_SPACE, Write(2, 0));
  EXPECT_EQ(Q_SUCCESS, Write(2, 0)) << "counted from 0 again";
}

TEST_F(TapeTransfer, OlderClientsWriteOneFilemarkWhateverTheCount) {
  C->Engine()->Config.ApiVersion = 2;
  EXPECT_EQ(Q_SUCCESS, Simple(QWRITEFILEMARK, 0, 5));
  EXPECT_EQ(1u, Position());
  C->Engine()->Config.ApiVersion = 16;
  EXPECT_EQ(Q_SUCCESS, Simple(QWRITEFILEMARK, 0, 5));
  EXPECT_EQ(6u, Position());
}

TEST_F(TapeTransfer, InjectedFaultsEndTheRequestWithTheirResult) {
  ASSERT_EQ(Q_SUCCESS, Write(8, 0));
  Drive->InjectMediumError(0, 5);
  std::vector<UCHAR> d;
  const QRESULT r = Read(8, &d, POS_BOT);
  EXPECT_EQ(Q_BAD_BLOCK, QCode(r));
  EXPECT_EQ(3u, Last.Remaining) << "five blocks came before the bad one";
  EXPECT_EQ(kTapeNoPosition, TapeState().Position);
  EXPECT_EQ(Q_BAD_BLOCK, QCode(Write(8, 0, POS_BOT))) << "writing over it";

  // A drive that stays not ready: the request ends once the drive has had its time.
  Log.Answer = [](const storage::ScsiCommand& c, storage::ScsiResult* r) {
    if (c.Cdb[0] != scsiop::kRead6) return false;
    *r = cdb_test::Sense(2, 4, 0);
    return true;
  };
  EXPECT_EQ(Q_NOT_READY, QCode(Read(1, &d, POS_BOT)));
  Log.Answer = nullptr;

  // The cartridge taken out: the drive settles from its unit attention at "no medium".
  auto gone = Drive->RemoveCartridge();
  EXPECT_EQ(Q_NO_MEDIA, QCode(Read(1, &d, POS_BOT)));
  EXPECT_EQ(Q_NO_MEDIA, QCode(Read(1, &d, POS_BOT)));
  EXPECT_EQ(Q_NO_MEDIA, QCode(Write(1, 0)));
}

}  // namespace
