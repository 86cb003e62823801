// The drive command library's packet commands: no transport carries them, so each reports that
// it is not supported rather than a success that did nothing; bad arguments are refused first.
#include <gtest/gtest.h>

#include <disc/ccilib.h>

#include <cstring>
#include <vector>

namespace {

// Calls the command library directly and compares return codes, in two groups. Well-formed calls
// must give kCciNotSupported and leave the caller's memory alone, which shows because records and
// results are filled with 0x5A beforehand. Malformed calls must give kCciInvalidArgument instead,
// so the argument checks have to come before the support answer. Drives are counted from A as 0,
// which makes E: number 4.
constexpr int kDrive = 'E' - 'A';

TEST(CciPackets, EveryPacketCommandReportsNotSupported) {
  // Sized for the largest transfer allowed, so the read of kCciMaxTransferBlocks below sits
  // exactly on the accepted limit.
  std::vector<uint8_t> buffer(kCciMaxTransferBlocks * kCciBlockSize, 0x5A);
  uint8_t record[kCciTrackInfoSize];
  std::memset(record, 0x5A, sizeof record);
  uint32_t result = 0x5A5A5A5A;
  EXPECT_EQ(kCciNotSupported, CCI_GetSessionInfo(kDrive, 1, record));
  EXPECT_EQ(kCciNotSupported, CCI_GetTrackInfo(kDrive, 1, record));
  EXPECT_EQ(0x5A, record[0]) << "a failed query leaves the record";
  EXPECT_EQ(kCciNotSupported, CCI_ReadData(kDrive, 0, kCciMaxTransferBlocks, buffer.data()));
  EXPECT_EQ(kCciNotSupported, CCI_WriteData(kDrive, 0, 0, 1, buffer.data(), &result));
  EXPECT_EQ(kCciNotSupported, CCI_FlushCache(kDrive, &result));
  EXPECT_EQ(kCciNotSupported, CCI_ReserveTrack(kDrive, 1, 2, 3, &result));
  EXPECT_EQ(0x5A5A5A5Au, result) << "no result is made up";
  EXPECT_EQ(kCciNotSupported, CCI_CloseTrack(kDrive));
  EXPECT_EQ(kCciNotSupported, CCI_CloseSession(kDrive));
  EXPECT_EQ(kCciNotSupported, CCI_FormatUnit(kDrive, 0, 0, 0));
  EXPECT_EQ(kCciNotSupported, CCI_Blank(kDrive, kCciBlankFull, 0, kCciMaxTransferBlocks));
  EXPECT_EQ(0, BlankDisc(kDrive, 1)) << "the disc was not blanked";
  EXPECT_EQ(0, BlankDisc(kDrive, 0));
}

TEST(CciPackets, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  // One block above the limit, so the oversized transfers are refused for their count and not for
  // want of memory behind the pointer.
  std::vector<uint8_t> buffer((kCciMaxTransferBlocks + 1) * kCciBlockSize, 0x5A);
  uint32_t result = 0;
  EXPECT_EQ(kCciInvalidArgument, CCI_ReadData(kDrive, 0, kCciMaxTransferBlocks + 1, buffer.data()));
  EXPECT_EQ(kCciInvalidArgument, CCI_ReadData(kDrive, 0, 1, nullptr));
  EXPECT_EQ(kCciInvalidArgument, CCI_WriteData(kDrive, 0, 0, kCciMaxTransferBlocks + 1, buffer.data(), &result));
  EXPECT_EQ(kCciInvalidArgument, CCI_WriteData(kDrive, 0, 0, 1, buffer.data(), nullptr));
  EXPECT_EQ(kCciInvalidArgument, CCI_GetSessionInfo(kDrive, 1, nullptr));
  EXPECT_EQ(kCciInvalidArgument, CCI_GetTrackInfo(kDrive, 1, nullptr));
  EXPECT_EQ(kCciInvalidArgument, CCI_FlushCache(kDrive, nullptr));
  EXPECT_EQ(kCciInvalidArgument, CCI_ReserveTrack(kDrive, 0, 0, 0, nullptr));
  EXPECT_EQ(kCciInvalidArgument, CCI_GetMediaInfo(kDrive, nullptr));
  EXPECT_EQ(kCciInvalidArgument, CCI_QueryDrive(kDrive, nullptr, nullptr));
  EXPECT_EQ(kCciInvalidArgument, ScsiCommand(kDrive, CCI_DATA_IN, 8, buffer.data(), 10, nullptr));
  const uint8_t cdb[6] = {};
  // Eight bytes are asked for with no buffer to take them, while the command block itself is
  // valid.
  EXPECT_EQ(kCciInvalidArgument, ScsiCommand(kDrive, CCI_DATA_IN, 8, nullptr, sizeof cdb, cdb));
  // Drives run from 0 to 25, so 26 is the first number past Z:. No data is asked for, which leaves
  // the drive as the reason for the refusal.
  EXPECT_EQ(kCciInvalidArgument, ScsiCommand(26, 0, 0, nullptr, sizeof cdb, cdb));
}

}  // namespace
