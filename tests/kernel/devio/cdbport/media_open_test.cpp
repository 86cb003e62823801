// QOPENMEDIA through the engine's queue on the emulated recorder: each recordable profile opens
// in its working class with the MEDIA_INFO its kind needs; discs that answer nonsense give a
// clear result instead of a writable blank.
#include <cstring>

#include <cdbport/media_info.h>

#include "cdb_test_fixture.h"
#include "recorder_client.h"

namespace {

class MediaOpen : public RecorderClient {
 protected:
  UCHAR WorkingClass() { return C->Engine()->Context.Command.DeviceClass; }
};

TEST_F(MediaOpen, EachBlankProfileOpensInItsClassWithItsRecord) {
  using namespace storage;
  constexpr USHORT kBlankRecorder = MI_FORMATTED | MI_WRITEABLE | MI_UNREADABLE | MI_EXTENDED_VALID | MI_HIDDEN_ECC;
  constexpr USHORT kInPlace = MI_FORMATTED | MI_WRITEABLE | MI_EXTENDED_VALID | MI_HIDDEN_ECC;
  // Blank media written in place must be formatted before they take a write.
  constexpr USHORT kUnformatted = MI_FORMATTED | MI_FORMATTABLE | MI_EXTENDED_VALID | MI_HIDDEN_ECC | MI_HIDDEN_DEFECT;
  const struct {
    uint16_t Profile;
    UCHAR WorkingClass;
    USHORT Status;
    USHORT Kind;
    USHORT Packet;
  } rows[] = {
      {kProfileCdR, DEVCLASS_WORM, kBlankRecorder, MK_CD | MK_WRITE_ONCE, 32},
      {kProfileCdRw, DEVCLASS_WORM, kBlankRecorder | MI_FORMATTABLE | MI_REWRITES, MK_CD | MK_REWRITABLE, 32},
      {kProfileDvdR, DEVCLASS_WORM, kBlankRecorder, MK_DVD | MK_WRITE_ONCE, 32},
      {kProfileDvdRDl, DEVCLASS_WORM, kBlankRecorder, MK_DVD | MK_WRITE_ONCE | MK_DL, 32},
      {kProfileDvdRwSequential, DEVCLASS_WORM, kBlankRecorder | MI_FORMATTABLE | MI_REWRITES, MK_DVD | MK_REWRITABLE, 32},
      {kProfileDvdPlusR, DEVCLASS_WORM, kBlankRecorder, MK_DVD | MK_PLUS_R | MK_WRITE_ONCE, 32},
      {kProfileDvdPlusRDl, DEVCLASS_WORM, kBlankRecorder, MK_DVD | MK_PLUS_R | MK_WRITE_ONCE | MK_DL, 32},
      {kProfileBdRSrm, DEVCLASS_WORM, kBlankRecorder, MK_BD | MK_WRITE_ONCE, 32},
      {kProfileHdDvdR, DEVCLASS_WORM, kBlankRecorder, MK_HDDVD | MK_WRITE_ONCE, 32},
      {kProfileDvdRam, DEVCLASS_RWOPTICAL, kUnformatted, MK_DVD | MK_REWRITABLE | MK_RAM, 32},
      {kProfileDvdRwRestricted, DEVCLASS_RWOPTICAL, kInPlace | MI_FORMATTABLE, MK_DVD | MK_REWRITABLE, 32},
      {kProfileDvdPlusRw, DEVCLASS_RWOPTICAL, kInPlace | MI_FORMATTABLE | MI_HIDDEN_DEFECT, MK_DVD | MK_PLUS_R | MK_REWRITABLE, 32},
      {kProfileBdRe, DEVCLASS_RWOPTICAL, kUnformatted, MK_BD | MK_REWRITABLE, 32},
      {kProfileHdDvdRam, DEVCLASS_RWOPTICAL, kUnformatted, MK_HDDVD | MK_REWRITABLE | MK_RAM, 32},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "profile 0x" << std::hex << row.Profile);
    Insert(row.Profile);
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info));
    EXPECT_EQ(row.WorkingClass, WorkingClass());
    // Copies: the record's fields are packed.
    const ULONG blockSize = info.BlockSize, capacity = info.CapacityBlocks, caps = info.WriteCaps;
    const USHORT status = info.StatusBits, kind = info.MediaKind, packet = info.BlocksPerPacket;
    EXPECT_EQ(2048u, blockSize);
    EXPECT_GT(capacity, 0u);
    EXPECT_EQ(row.Status, status);
    EXPECT_EQ(row.Kind, kind);
    EXPECT_EQ(row.Packet, packet);
    EXPECT_NE(0u, caps & (WC_CDR | WC_CDRW)) << "a recorder that writes CDs";
    EXPECT_EQ(Q_SUCCESS, Close());
  }
}

}  // namespace

namespace {

class MediaOpenCases : public MediaOpen {
 protected:
  // Sends one command straight to the recorder, as another program would.
  uint8_t Raw(std::vector<uint8_t> Cdb, std::vector<uint8_t>* Data = nullptr, bool Out = false) {
    storage::ScsiCommand cmd{};
    cmd.Cdb = Cdb.data();
    cmd.CdbLength = uint8_t(Cdb.size());
    if (Data) {
      cmd.Data = Data->data();
      cmd.DataLength = uint32_t(Data->size());
      cmd.Direction = Out ? storage::DataDirection::Out : storage::DataDirection::In;
    }
    return Rec->Execute(cmd).Status;
  }
};

TEST_F(MediaOpenCases, AnEmptyDriveWithNoAutoStartIsNotLoaded) {
  Rec->RemoveMedium();
  CheckTwice();
  Log.Take();
  MEDIA_INFO info;
  EXPECT_EQ(QResult(Q_NO_MEDIA, 2, 0x28), Open(&info, NO_AUTO_START));
  for (const auto& e : Log.Take()) EXPECT_NE(0x1B, e.Cdb[0]) << "no START STOP UNIT";
}

TEST_F(MediaOpenCases, WriteSpaceCapsTheCapacityOfABlankDisc) {
  Insert(storage::kProfileDvdR);
  C->Engine()->WriteSpaceBytes = 3 * 1024;  // WRITE_SPACE of 3
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const ULONG capacity = info.CapacityBlocks;
  EXPECT_EQ(3u * 512, capacity);
  C->Engine()->WriteSpaceBytes = 0;
}

TEST_F(MediaOpenCases, AWrittenDiscIsReadableAndAppendsAfterItsData) {
  Insert(storage::kProfileDvdR);
  std::vector<uint8_t> data(32 * 2048, 0x5A);
  ASSERT_EQ(storage::kStatusGood, Raw({0x2A, 0, 0, 0, 0, 0, 0, 0, 32, 0}, &data, true));
  ASSERT_EQ(storage::kStatusGood, Raw({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const USHORT status = info.StatusBits;
  EXPECT_EQ(MI_WRITEABLE | MI_EOD, status & (MI_WRITEABLE | MI_EOD | MI_UNREADABLE));
  const CdbMediaState& m = C->Engine()->Context.Media;
  EXPECT_EQ(1u, m.DiscState);
  EXPECT_GE(m.NextWritable, 32u);
  EXPECT_LT(m.NextWritable, m.Capacity);
}

TEST_F(MediaOpenCases, ADiscWhoseLayoutCannotBeReadIsNeitherReadNorWritten) {
  Insert(storage::kProfileCdRw);
  // Disc information and ATIP answer medium errors once the probe has classified the disc.
  int discInfoReads = 0;
  Log.Answer = [&discInfoReads](const storage::ScsiCommand& C, storage::ScsiResult* R) {
    const bool layout = (C.Cdb[0] == 0x51 && ++discInfoReads > 1) || C.Cdb[0] == 0x43;
    if (layout) *R = cdb_test::Sense(3, 0x11);
    return layout;
  };
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  Log.Answer = nullptr;
  const USHORT status = info.StatusBits;
  const ULONG capacity = info.CapacityBlocks;
  EXPECT_EQ(MI_UNREADABLE, status & (MI_UNREADABLE | MI_WRITEABLE)) << "never an invented blank disc";
  EXPECT_EQ(0u, capacity);
}

TEST_F(MediaOpenCases, APressedDiscOpensReadOnly) {
  Insert(storage::kProfileDvdRom);
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const USHORT status = info.StatusBits, kind = info.MediaKind;
  EXPECT_EQ(MI_CLOSED, status & (MI_CLOSED | MI_WRITEABLE));
  EXPECT_EQ(MK_DVD, kind & (MK_DVD | MK_CD));
}

}  // namespace
