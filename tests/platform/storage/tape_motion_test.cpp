// Tape motion as the engine drives it: the position after each SPACE, REWIND and LOCATE with
// the filemark, beginning-of-partition and blank-check reports and their residues, and the
// physical addresses of the vendor seek and block address request.
#include "tape_test_fixture.h"

namespace storage::test {
namespace {

using namespace tapecdb;

// Blocks 0-4, a filemark at 5, blocks 6-9, filemarks at 10 and 11, blocks 12-13; end of data 14.
class TapeMotion : public TapeTest {
 protected:
  // Each Write passes the block number where the tape already stands, so the data pattern matches
  // the address: 5 blocks, 1 mark, 4 blocks, 2 marks and 2 blocks add up to 14. The step table
  // below depends on this layout, and a fatal failure here keeps the test body from running.
  void SetUp() override {
    TapeTest::SetUp();
    Load();
    ASSERT_GOOD(Write(0, 5));
    ASSERT_GOOD(Run(WriteFilemarks(1)));
    ASSERT_GOOD(Write(6, 4));
    ASSERT_GOOD(Run(WriteFilemarks(2)));
    ASSERT_GOOD(Write(12, 2));
    ASSERT_EQ(14u, Block());
  }
};

// The steps form one journey on one tape: each starts where the one before it stopped. Removing or
// reordering a row changes the expected residue and position of the rows after it.
TEST_F(TapeMotion, EachMotionCommandLeavesTheTapeWhereSscSays) {
  struct Step {
    const char* What;
    std::vector<uint8_t> Cdb;
    int Key, Asc, Ascq;  // -1: GOOD
    bool Filemark, EndOfMedium;
    int32_t Residue;
    uint32_t Position;
  } Steps[] = {
      {"rewind", Rewind(), -1, 0, 0, false, false, 0, 0},
      {"3 blocks", Space(kBlocks, 3), -1, 0, 0, false, false, 0, 3},
      {"5 blocks meet the filemark", Space(kBlocks, 5), 0, 0x00, 0x01, true, false, 3, 6},
      {"1 block back meets it at once", Space(kBlocks, -1), 0, 0x00, 0x01, true, false, -1, 5},
      {"1 filemark from on it", Space(kFilemarks, 1), -1, 0, 0, false, false, 0, 6},
      {"2 filemarks", Space(kFilemarks, 2), -1, 0, 0, false, false, 0, 12},
      {"2 filemarks back", Space(kFilemarks, -2), -1, 0, 0, false, false, 0, 10},
      {"2 filemarks back find one", Space(kFilemarks, -2), 0, 0x00, 0x04, false, true, -1, 0},
      {"end of data", Space(kEndOfData, 0), -1, 0, 0, false, false, 0, 14},
      {"a block past the end of data", Space(kBlocks, 1), 8, 0x00, 0x05, false, false, 1, 14},
      {"a filemark past it", Space(kFilemarks, 1), 8, 0x00, 0x05, false, false, 1, 14},
      {"3 blocks back meet filemark 11", Space(kBlocks, -3), 0, 0x00, 0x01, true, false, -1, 11},
      {"locate 7", Locate(0, 7), -1, 0, 0, false, false, 0, 7},
      {"locate past the end of data", Locate(0, 15), 8, 0x00, 0x05, false, false, 0, 14},
      {"locate partition 0", Locate(kChangePartition, 0, 0), -1, 0, 0, false, false, 0, 0},
      {"1 block back at the beginning", Space(kBlocks, -1), 0, 0x00, 0x04, false, true, -1, 0},
      {"0 blocks", Space(kBlocks, 0), -1, 0, 0, false, false, 0, 0},
      {"4 filemarks find 3", Space(kFilemarks, 4), 8, 0x00, 0x05, false, false, 1, 14},
      {"rewind, immediate", Rewind(true), -1, 0, 0, false, false, 0, 0},
  };
  // Worked example: from 3, a space of 5 passes blocks 3 and 4, then crosses the filemark at 5, so
  // it stops at 6 with residue 5 - 2 = 3. Backwards from 14, a space of -3 passes 13 and 12 and
  // stops on the near side of filemark 11, with residue -3 + 2 = -1.
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.What);
    Answer A = Run(S.Cdb);
    if (S.Key < 0) {
      EXPECT_GOOD(A);
    } else {
      EXPECT_SENSE(A, S.Key, S.Asc, S.Ascq);
      EXPECT_EQ(S.Filemark, Filemark(A));
      EXPECT_EQ(S.EndOfMedium, EndOfMedium(A));
      // A residue of 0 in the table means the information field is not checked, as for the LOCATE
      // past the end of data.
      if (S.Residue) {
        EXPECT_TRUE(InformationValid(A));
        EXPECT_EQ(S.Residue, Residue(A));
      }
    }
    // READ POSITION is a new command, so it comes after the checks on A. It also shows where a
    // step that ended in CHECK CONDITION left the tape.
    Position P = Where();
    EXPECT_EQ(S.Position, P.Block);
    // The beginning-of-partition bit has to be set at block 0 and clear elsewhere, however the
    // tape got there.
    EXPECT_EQ(S.Position == 0, P.Bop);
  }
}

// The tape is parked at 3, away from both ends, so that a refused command that moved it anyway
// would show in the last check.
TEST_F(TapeMotion, SetmarksAndSequentialFilemarksAreRefusedWithoutMoving) {
  ASSERT_GOOD(Run(Locate(0, 3)));
  for (uint8_t Code : {2, 4, 5, 7}) EXPECT_SENSE(Run(Space(Code, 1)), 5, 0x24, 0);
  EXPECT_SENSE(Run(Locate(kChangePartition, 0, 1)), 5, 0x24, 0) << "there is one partition";
  EXPECT_SENSE(Run({0x34, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 32), 5, 0x24, 0) << "only the short form";
  EXPECT_EQ(3u, Block());
}

// Writing or erasing in the middle of a recording makes that point the new end of data, and blocks
// and filemarks behind it are lost.
TEST_F(TapeMotion, TheTapePositionFollowsAWriteAndAnErase) {
  ASSERT_GOOD(Run(Locate(0, 3)));
  ASSERT_GOOD(Write(3, 1));
  EXPECT_EQ(4u, Block());
  ASSERT_GOOD(Run(Space(kEndOfData, 0)));
  EXPECT_EQ(4u, Block()) << "what followed the write is gone";
  ASSERT_GOOD(Run(Rewind()));
  // The filemark at 5 lay beyond the new end of data at 4, so a search from the beginning runs
  // into blank tape.
  EXPECT_SENSE(Run(Space(kFilemarks, 1)), 8, 0x00, 0x05);

  ASSERT_GOOD(Run(Locate(0, 2)));
  // The short erase at 2 leaves the position alone but ends the data there, so the next block is
  // already blank.
  ASSERT_GOOD(Run(Erase(false, false)));
  EXPECT_EQ(2u, Block());
  EXPECT_SENSE(Run(Space(kBlocks, 1)), 8, 0x00, 0x05);
  ASSERT_GOOD(Run(Rewind()));
  // A long erase from block 0 empties the partition, which puts the end of data at 0.
  ASSERT_GOOD(Run(Erase(true, true)));
  ASSERT_GOOD(Run(Space(kEndOfData, 0)));
  EXPECT_EQ(0u, Block());
}

TEST_F(TapeTest, VendorSeekAndBlockAddressUsePhysicalBlocksOfQicFormats) {
  Load("QIC-525");
  ASSERT_GOOD(Write(0, 30));
  ASSERT_GOOD(Run(Locate(0, 29)));
  Answer A = Run(ReadPosition(true), 20);
  ASSERT_GOOD(A);
  // Block 29 is the second half of data block 14. That is the first of group 1, so its address is
  // 16 + 1 * 16 + 0 = 32.
  EXPECT_EQ(32u, Be32(A.Data, 4)) << "16 leading blocks, 14 + 2 ECC per group, two 512-byte blocks each";
  A = Run(RequestBlockAddress(), 3);
  ASSERT_GOOD(A);
  ASSERT_EQ(3u, A.Data.size());
  EXPECT_EQ(32u, uint32_t(A.Data[0] << 16 | A.Data[1] << 8 | A.Data[2]));

  // Blocks 28 and 29 share physical block 32, so the way back can't return to 29.
  ASSERT_GOOD(Run(Locate(kBlockType, 32)));
  EXPECT_EQ(28u, Block()) << "the even block of the pair";
  ASSERT_GOOD(Run(SeekBlock(16)));
  EXPECT_EQ(0u, Block());
  // Physical block 100 maps to 148, far past the 30 blocks written, so the seek ends at the end of
  // data with a blank check.
  EXPECT_SENSE(Run(SeekBlock(100)), 8, 0x00, 0x05);
  EXPECT_EQ(30u, Block());
}

}  // namespace
}  // namespace storage::test
