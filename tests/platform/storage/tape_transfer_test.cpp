// Tape data as the engine moves it: fixed-block reads with filemark and blank-check residues,
// the variable read that probes the block size, early warning and the end of the partition,
// write protection, a block size changed on a blank cartridge, and medium errors.
#include "tape_test_fixture.h"

namespace storage::test {
namespace {

using namespace tapecdb;

TEST_F(TapeTest, FixedReadsStopAtFilemarksAndTheEndOfDataWithTheBlocksNotRead) {
  Load();
  ASSERT_GOOD(Write(0, 5));
  ASSERT_GOOD(Run(WriteFilemarks(1)));
  ASSERT_GOOD(Write(6, 2));
  ASSERT_GOOD(Run(Rewind()));

  // Eight blocks are asked for from 0, five arrive before the filemark at 5, and the residue is 8
  // - 5 = 3.
  Answer A = Read(8);
  EXPECT_SENSE(A, 0, 0x00, 0x01);
  EXPECT_TRUE(Filemark(A));
  EXPECT_EQ(3, Residue(A));
  EXPECT_EQ(TapeBlocks(0, 5), A.Data) << "the blocks before the filemark arrive";
  EXPECT_EQ(6u, Block()) << "past the filemark";

  // Blocks 6 and 7 arrive and the third is blank, which leaves residue 1. The end-of-medium bit
  // stays clear because the data ended, not the partition.
  A = Read(3);
  EXPECT_SENSE(A, 8, 0x00, 0x05);
  EXPECT_FALSE(EndOfMedium(A));
  EXPECT_EQ(1, Residue(A));
  EXPECT_EQ(TapeBlocks(6, 2), A.Data);

  // The sense stays for REQUEST SENSE until another command.
  A = Run(RequestSense(), 26);
  ASSERT_GOOD(A);
  ASSERT_EQ(26u, A.Data.size());
  EXPECT_EQ(8, A.Data[2] & 0x0F);
  // Bytes 3 to 6 hold the information field, here the residue of the failed read.
  EXPECT_EQ(1u, Be32(A.Data, 3));
  EXPECT_EQ(18, A.Data[7]) << "bytes 8 to 25";
  // The tape stands at 8, so (256 - 8) * 512 / 1024 = 124 kilobytes remain.
  EXPECT_EQ((kCartridgeBlocks - 8) * 512 / 1024, uint32_t(A.Data[23] << 16 | A.Data[24] << 8 | A.Data[25]))
      << "remaining kilobytes at 23 to 25";
  // The first REQUEST SENSE used up the sense, so the second one finds key 0. Neither of them
  // moves the tape.
  A = Run(RequestSense(), 26);
  EXPECT_EQ(0, A.Data[2] & 0x0F) << "consumed";
  EXPECT_EQ(8u, Block());

  EXPECT_SENSE(Run({0x08, 0x03, 0, 0, 1, 0}, 512), 5, 0x24, 0) << "SILI with fixed blocks";
  // A count of 0 is valid and reads nothing, even here at the end of data.
  EXPECT_GOOD(Run(Read6(0), 0));
  EXPECT_EQ(8u, Block());
}

// With the fixed bit clear the count is in bytes, and the residue is the length asked for minus
// the block's real length: 1024 - 512 = 512, and 100 - 512 = -412. The data moved is the smaller
// of the two.
TEST_F(TapeTest, AVariableReadReportsTheBlockLengthThroughTheResidue) {
  Load();
  ASSERT_GOOD(Write(0, 3));
  ASSERT_GOOD(Run(Rewind()));
  struct {
    uint32_t Asked;
    bool Sili;
    bool Ili;
    int32_t Residue;
    uint32_t Moved;
  } Cases[] = {
      {512, false, false, 0, 512},
      {1024, false, true, 512, 512},   // the engine's probe: 1024 - 512
      {100, false, true, -412, 100},   // a longer block: negative
      {1024, true, false, 0, 512},     // shorter blocks suppressed
  };
  // At mirrors the tape position. Three blocks were written, so the fourth case has to rewind
  // first or it would read blank tape.
  uint32_t At = 0;
  for (const auto& C : Cases) {
    if (At == 3) {
      ASSERT_GOOD(Run(Rewind()));
      At = 0;
    }
    Answer A = Run({0x08, uint8_t(C.Sili ? 2 : 0), uint8_t(C.Asked >> 16), uint8_t(C.Asked >> 8), uint8_t(C.Asked), 0},
                   C.Asked);
    EXPECT_EQ(C.Ili, IncorrectLength(A)) << C.Asked;
    EXPECT_EQ(C.Ili ? SCSISTAT_CHECK_CONDITION : SCSISTAT_GOOD, A.Status);
    if (C.Ili) {
      EXPECT_EQ(C.Residue, Residue(A)) << C.Asked;
    }
    EXPECT_EQ(C.Moved, A.Data.size());
    // One read uses up one block, even when only 100 of its 512 bytes were transferred.
    EXPECT_EQ(++At, Block());
  }
}

TEST_F(TapeTest, WritesReportEarlyWarningThenOverflowAtTheEndOfThePartition) {
  Load();  // 256 blocks: the early-warning zone is the last 16
  ASSERT_GOOD(Write(0, 240));
  EXPECT_FALSE(Where().Eop);
  // Early warning is a CHECK CONDITION with sense key 0: the command did its work, as the residue
  // of 0 and the full transfer count show.
  Answer A = Write(240, 2);
  EXPECT_SENSE(A, 0, 0x00, 0x02);
  EXPECT_TRUE(EndOfMedium(A));
  EXPECT_EQ(0, Residue(A)) << "everything was written";
  EXPECT_EQ(2u * 512, A.Transferred);
  EXPECT_TRUE(Where().Eop);

  // The filemark is also written despite the warning. It takes block 242, which is why the next
  // write begins at 243.
  A = Run(WriteFilemarks(1));
  EXPECT_SENSE(A, 0, 0x00, 0x02);
  EXPECT_TRUE(EndOfMedium(A));

  // Only 256 - 243 = 13 blocks fit, so 20 - 13 = 7 are left over. Sense key 0xD marks real
  // overflow, unlike the warning above.
  A = Write(243, 20);
  EXPECT_SENSE(A, 0xD, 0x00, 0x02);
  EXPECT_TRUE(EndOfMedium(A));
  EXPECT_EQ(7, Residue(A));
  EXPECT_EQ(13u * 512, A.Transferred);
  EXPECT_EQ(256u, Block());
  // No block is left, so neither filemark is written and the residue is the full count of 2.
  A = Run(WriteFilemarks(2));
  EXPECT_SENSE(A, 0xD, 0x00, 0x02);
  EXPECT_EQ(2, Residue(A));

  // The log page tells the engine there is no room left (kilobytes; it shifts bytes 8-10).
  A = Run(LogSense(0x31), 36);
  ASSERT_GOOD(A);
  ASSERT_EQ(36u, A.Data.size());
  EXPECT_EQ(0u, Be32(A.Data, 8));
  // The capacity is 256 * 512 / 1024 = 128 kilobytes.
  EXPECT_EQ(128u, Be32(A.Data, 24)) << "the whole partition";
}

TEST_F(TapeTest, AWriteProtectedCartridgeRefusesEveryChangeAndRaisesTheTapeAlert) {
  Load();
  ASSERT_GOOD(Write(0, 4));
  ASSERT_GOOD(Run(Locate(0, 2)));
  // Protection is switched on in the cartridge's state after the data is written, since the write
  // above needs it off.
  Drive->WithCartridge([](TapeCartridge* T) { T->State().WriteProtected = true; });
  EXPECT_TRUE(Sense(0x00)[2] & 0x80) << "the mode header says so";
  EXPECT_SENSE(Write(2, 1), 7, 0x27, 0);
  EXPECT_SENSE(Run(WriteFilemarks(1)), 7, 0x27, 0);
  EXPECT_SENSE(Run(Erase(false, true)), 7, 0x27, 0);
  EXPECT_GOOD(Run(WriteFilemarks(0))) << "a flush writes nothing";
  // The end of data is still at 4, which shows that the refused write, filemark and erase at block
  // 2 left the recording whole.
  ASSERT_GOOD(Run(Space(kEndOfData, 0)));
  EXPECT_EQ(4u, Block());

  Answer A = Run(LogSense(0x2E), 324);
  ASSERT_GOOD(A);
  ASSERT_EQ(324u, A.Data.size());
  // A 4-byte page header is followed by 5-byte parameters with the flag in their last byte, so
  // flag n is at 8 + 5 * (n - 1). That puts flag 9 at byte 48 and flag 1 at byte 8.
  EXPECT_EQ(1, A.Data[8 + 5 * 8] & 1) << "flag 9, write protect";
  EXPECT_EQ(0, A.Data[8] & 1);
  A = Run(LogSense(0x2E), 324);
  EXPECT_EQ(0, A.Data[8 + 5 * 8] & 1) << "read once, then cleared";
}

TEST_F(TapeTest, ABlockSizeChangeIsTakenOnlyWhereNothingRecordedRemains) {
  Load();
  std::vector<uint8_t> Mode = Sense(0x00);
  // Bytes 9 to 11 are the block length in the descriptor, high byte first: 00 04 00 is 1024.
  Mode[9] = 0, Mode[10] = 0x04, Mode[11] = 0;  // 1024
  ASSERT_GOOD(Select(Mode));
  ASSERT_GOOD(Send(Write6(2), TapeBlocks(0, 2, 1024)));
  ASSERT_GOOD(Run(Rewind()));
  Answer A = Run(Read6(2), 2048);
  ASSERT_GOOD(A);
  EXPECT_EQ(TapeBlocks(0, 2, 1024), A.Data);

  Mode[10] = 0x02;  // back to 512
  // The drive accepts the new size although the cartridge still holds 1024-byte blocks. The
  // mismatch surfaces in the read and write that follow.
  ASSERT_GOOD(Select(Mode));
  ASSERT_GOOD(Run(Rewind()));
  A = Read(2);
  EXPECT_SENSE(A, 0, 0x00, 0x00);
  EXPECT_TRUE(IncorrectLength(A));
  // The whole count of 2 is left over because block 0 has the wrong length, yet the tape moves
  // past it to block 1.
  EXPECT_EQ(2, Residue(A)) << "nothing of the longer block";
  EXPECT_EQ(1u, Block());
  EXPECT_SENSE(Write(1, 1), 5, 0x30, 0x05) << "block 0 stays 1024 bytes";
  // A write from block 0 replaces the whole recording, so no 1024-byte block is left to conflict
  // with the new size.
  ASSERT_GOOD(Run(Rewind()));
  ASSERT_GOOD(Write(0, 1));
  uint32_t Size = 0;
  Drive->WithCartridge([&](TapeCartridge* T) { Size = T->State().BlockSize; });
  EXPECT_EQ(512u, Size) << "the cartridge took the new size";
}

// Reading and writing stop on different sides of the bad block. The read delivers blocks 0 and 1
// and ends past block 2, at 3, while the write ends in front of it, at 2.
TEST_F(TapeTest, MediumErrorsStopReadsAndWritesAtTheBadBlock) {
  Load();
  ASSERT_GOOD(Write(0, 6));
  Drive->InjectMediumError(0, 2);
  ASSERT_GOOD(Run(Rewind()));
  Answer A = Read(5);
  EXPECT_SENSE(A, 3, 0x11, 0x00);
  EXPECT_EQ(3, Residue(A));
  EXPECT_EQ(2u * 512, A.Data.size());
  EXPECT_EQ(3u, Block());

  ASSERT_GOOD(Run(Rewind()));
  A = Write(0, 5);
  EXPECT_SENSE(A, 3, 0x0C, 0x00);
  EXPECT_EQ(3, Residue(A));
  EXPECT_EQ(2u, Block());
  // The failed write also cut the recording: blocks 3 to 5 of the first write are gone and the
  // data ends at 2.
  ASSERT_GOOD(Run(Space(kEndOfData, 0)));
  EXPECT_EQ(2u, Block());
}

}  // namespace
}  // namespace storage::test
