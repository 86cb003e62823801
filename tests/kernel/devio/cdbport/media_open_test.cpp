// QOPENMEDIA through the engine's queue on the emulated recorder: each recordable profile opens
// in its working class with the MEDIA_INFO its kind needs; discs that answer nonsense give a
// clear result instead of a writable blank.
#include <cstring>

#include <cdbport/media_info.h>
#include "cdb/quirks.h"

#include "cdb_test_fixture.h"
#include "medium_client.h"

namespace {

// Opens discs on an emulated recorder with QOPENMEDIA and compares the MEDIA_INFO record, the
// engine's state and, where the order or kind of command matters, the log of what was sent. A test
// loads a disc, may write to it or override the drive's replies through Log.Answer, then opens it.
// An override that returns true stands in for the drive's own answer; several capture locals by
// reference, so they are cleared soon after the open. Log.Take empties the log, which keeps
// earlier commands out of a later check.
class MediaOpen : public MediumClient {
 protected:
  UCHAR WorkingClass() { return C->Engine()->Context.Command.DeviceClass; }
};

TEST_F(MediaOpen, EachBlankProfileOpensInItsClassWithItsRecord) {
  using namespace storage;
  constexpr USHORT kBlankRecorder = MI_FORMATTED | MI_WRITEABLE | MI_UNREADABLE | MI_EXTENDED_VALID | MI_HIDDEN_ECC;
  // A write-once disc is written at its end only, blank or not.
  constexpr USHORT kBlankWriteOnce = kBlankRecorder | MI_EOD;
  // Media ready for writing in place can also be read, so MI_UNREADABLE is absent here, unlike in
  // the blank recorder set.
  constexpr USHORT kInPlace = MI_FORMATTED | MI_WRITEABLE | MI_EXTENDED_VALID | MI_HIDDEN_ECC;
  // Blank media written in place must be formatted before they take a write.
  constexpr USHORT kUnformatted = MI_FORMATTED | MI_FORMATTABLE | MI_EXTENDED_VALID | MI_HIDDEN_ECC | MI_HIDDEN_DEFECT;
  // Status is compared whole, so an extra bit fails a row just as a missing one does. The
  // sequential rewritables, CD-RW and DVD-RW, add MI_FORMATTABLE and MI_REWRITES and leave out the
  // MI_EOD that the write-once rows carry.
  const struct {
    uint16_t Profile;
    UCHAR WorkingClass;
    USHORT Status;
    USHORT Kind;
    USHORT Packet;
  } rows[] = {
      {kProfileCdR, DEVCLASS_WORM, kBlankWriteOnce, MK_CD | MK_WRITE_ONCE, 32},
      {kProfileCdRw, DEVCLASS_WORM, kBlankRecorder | MI_FORMATTABLE | MI_REWRITES, MK_CD | MK_REWRITABLE, 32},
      {kProfileDvdR, DEVCLASS_WORM, kBlankWriteOnce, MK_DVD | MK_WRITE_ONCE, 32},
      {kProfileDvdRDl, DEVCLASS_WORM, kBlankWriteOnce, MK_DVD | MK_WRITE_ONCE | MK_DL, 32},
      {kProfileDvdRwSequential, DEVCLASS_WORM, kBlankRecorder | MI_FORMATTABLE | MI_REWRITES, MK_DVD | MK_REWRITABLE, 32},
      {kProfileDvdPlusR, DEVCLASS_WORM, kBlankWriteOnce, MK_DVD | MK_PLUS_R | MK_WRITE_ONCE, 32},
      {kProfileDvdPlusRDl, DEVCLASS_WORM, kBlankWriteOnce, MK_DVD | MK_PLUS_R | MK_WRITE_ONCE | MK_DL, 32},
      {kProfileBdRSrm, DEVCLASS_WORM, kBlankWriteOnce, MK_BD | MK_WRITE_ONCE, 32},
      {kProfileHdDvdR, DEVCLASS_WORM, kBlankWriteOnce, MK_HDDVD | MK_WRITE_ONCE, 32},
      {kProfileDvdRam, DEVCLASS_RWOPTICAL, kUnformatted, MK_DVD | MK_REWRITABLE | MK_RAM, 32},
      {kProfileDvdRwRestricted, DEVCLASS_RWOPTICAL, kInPlace | MI_FORMATTABLE | MI_REWRITES, MK_DVD | MK_REWRITABLE, 32},
      {kProfileDvdPlusRw, DEVCLASS_RWOPTICAL, kUnformatted, MK_DVD | MK_PLUS_R | MK_REWRITABLE, 32},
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
    // Write capabilities describe the drive and not the disc, so a CD write bit is expected even
    // with a BD or HD DVD loaded.
    EXPECT_NE(0u, caps & (WC_CDR | WC_CDRW)) << "a recorder that writes CDs";
    EXPECT_EQ(Q_SUCCESS, Close());
  }
}

}  // namespace

namespace {

class MediaOpenCases : public MediaOpen {
 protected:
  // A CD-R with 16 blocks written in its first track, left open.
  void InsertWrittenCd() {
    Insert(storage::kProfileCdR);
    WriteBlocks(0, 16);
  }
};

TEST_F(MediaOpenCases, AnEmptyDriveWithNoAutoStartIsNotLoaded) {
  Rec->RemoveMedium();
  CheckTwice();
  // Drops the commands sent so far, so that the search below sees only those of the open.
  Log.Take();
  MEDIA_INFO info;
  EXPECT_EQ(QResult(Q_NO_MEDIA, 2, 0x28), Open(&info, NO_AUTO_START));
  for (const auto& e : Log.Take()) EXPECT_NE(scsiop::kStartStopUnit, e.Cdb[0]) << "no START STOP UNIT";
}

TEST_F(MediaOpenCases, WriteSpaceCapsTheCapacityOfABlankDisc) {
  Insert(storage::kProfileDvdR);
  // The setting counts in units of 1024 bytes despite its name: 3 * 1024 of them are 3 MiB, which
  // is 1536 blocks of 2048 bytes, the 3 * 512 expected below.
  C->Engine()->WriteSpaceBytes = 3 * 1024;  // WRITE_SPACE of 3
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const ULONG capacity = info.CapacityBlocks;
  EXPECT_EQ(3u * 512, capacity);
  C->Engine()->WriteSpaceBytes = 0;
}

TEST_F(MediaOpenCases, AWrittenDiscIsReadableAndAppendsAfterItsData) {
  Insert(storage::kProfileDvdR);
  WriteBlocks(0, 32);
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  const USHORT status = info.StatusBits;
  // The mask includes MI_UNREADABLE to prove it is clear: a blank DVD-R has all three bits, and
  // written data takes that one away.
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
    // The counter moves only on READ DISC INFORMATION, because && stops at a different opcode. The
    // first such read therefore reaches the drive and the second and later ones fail.
    const bool layout = (C.Cdb[0] == scsiop::kReadDiscInformation && ++discInfoReads > 1) || C.Cdb[0] == scsiop::kReadTocPmaAtip;
    if (layout) *R = cdb_test::Sense(3, 0x11);
    return layout;
  };
  MEDIA_INFO info;
  // The open itself still succeeds; the unreadable layout shows only in the status bits and in a
  // capacity of 0.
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

TEST_F(MediaOpenCases, QuirkDrivesGetTheirCacheAndSpeedProbeBeforeTheDiscIsRead) {
  // Block 0 has to hold data, since in the first row below the emulated drive answers the probe
  // read itself.
  InsertWrittenCd();
  // The caching page with the write cache as it is, and switched off.
  auto writeCacheOn = [this] {
    // MODE SENSE(10) puts an 8-byte header before the page, so page[10] is byte 2 of the caching
    // page, where bit 0x04 enables the write cache.
    std::vector<uint8_t> page(8 + 20, 0);
    EXPECT_EQ(SCSISTAT_GOOD, Raw({0x5A, 0, 0x08, 0, 0, 0, 0, 0, uint8_t(page.size()), 0}, &page));
    return (page[10] & 0x04) != 0;
  };
  std::vector<uint8_t> page(8 + 20, 0);
  ASSERT_EQ(SCSISTAT_GOOD, Raw({0x5A, 0, 0x08, 0, 0, 0, 0, 0, uint8_t(page.size()), 0}, &page));
  // Sends back just what the drive returned: 8 header bytes, 2 bytes of page code and length, then
  // the length in page[9]. A length of 18 would give 28 bytes.
  page.resize(8 + 2 + page[9]);
  // The mode data length is reserved in MODE SELECT and must go out as zero.
  page[0] = page[1] = 0;
  page[10] &= ~0x04;
  ASSERT_EQ(SCSISTAT_GOOD, Raw({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(page.size()), 0}, &page, true));
  // Without this check the last expectation could pass on a cache that had been on all along.
  ASSERT_FALSE(writeCacheOn());

  CdbCommandState& s = C->Engine()->Context.Command;
  const ULONG quirks = s.Quirks;
  s.Quirks |= CDB_QUIRK_SPEED_PROBE_AT_OPEN | CDB_QUIRK_WRITE_CACHE_AT_OPEN;
  // The probe read's answers: a medium error does not matter, a failing drive does.
  const struct {
    bool Fails;
    storage::ScsiResult ProbeRead;
  } rows[] = {
      {false, cdb_test::Status(SCSISTAT_GOOD)},
      {false, cdb_test::Sense(3, 0x11)},
      {true, cdb_test::Sense(4, 0x44)},
  };
  for (const auto& row : rows) {
    Log.Take();
    Log.Answer = [&row](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
      // Recognises the probe read as a READ(10) of one block at address 0, going by the low bytes
      // of address and length. Other reads go to the drive.
      const bool probeRead = Cmd.Cdb[0] == scsiop::kRead10 && Cmd.Cdb[5] == 0 && Cmd.Cdb[8] == 1;
      if (probeRead && row.ProbeRead.Status != SCSISTAT_GOOD) *R = row.ProbeRead;
      return probeRead && row.ProbeRead.Status != SCSISTAT_GOOD;
    };
    MEDIA_INFO info;
    const QRESULT r = Open(&info);
    Log.Answer = nullptr;
    EXPECT_EQ(row.Fails, r != Q_SUCCESS) << std::hex << r;
    // The speed command is expected in the failing row too, so it must have been sent by the time
    // the open gives up. 0x0161 is 353, given once for reading and once for writing.
    bool speed = false;
    for (const auto& e : Log.Take())
      if (e.Cdb[0] == scsiop::kSetCdSpeed) speed = speed || (e.Cdb[2] == 0x01 && e.Cdb[3] == 0x61 && e.Cdb[4] == 0x01 && e.Cdb[5] == 0x61);
    EXPECT_TRUE(speed) << "SET CD SPEED 353/353";
  }
  s.Quirks = quirks;
  EXPECT_TRUE(writeCacheOn());
}

TEST_F(MediaOpenCases, PacketOptionsGiveARewritableCdItsPacketCapacity) {
  // On CD-RW either packet mode gives the packet capacity, and 0x2000 does so even when the drive
  // refuses its format capacities. PROPRIETARY_MODE leaves a CD-R at its full size, and on a blank
  // CD-RW it alone reports disc state 1.
  const struct {
    uint16_t Profile;
    USHORT Options;
    bool RefuseFormatCapacities;
    bool Packets;  // the capacity in 32-block packets of 39 written blocks
    ULONG DiscState;
  } rows[] = {
      {storage::kProfileCdRw, 0, false, false, 0},
      {storage::kProfileCdRw, PROPRIETARY_MODE, false, true, 1},
      {storage::kProfileCdRw, COMPATIBLE_MODE, false, true, 0},
      {storage::kProfileCdRw, 0x2000, true, true, 0},
      {storage::kProfileCdR, PROPRIETARY_MODE, false, false, 0},
      {storage::kProfileDdcdRw, 0, false, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "profile " << row.Profile << " options " << std::hex << row.Options);
    Insert(row.Profile);
    const ULONG blank = storage::FindProfile(row.Profile)->DefaultBlocks;
    Log.Answer = [&row](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
      const bool refuse = row.RefuseFormatCapacities && Cmd.Cdb[0] == scsiop::kReadFormatCapacities;
      if (refuse) *R = cdb_test::Sense(5, 0x20);
      return refuse;
    };
    MEDIA_INFO info;
    ASSERT_EQ(Q_SUCCESS, Open(&info, row.Options));
    Log.Answer = nullptr;
    const ULONG capacity = info.CapacityBlocks;
    // Dividing first drops a part packet: 39,020 blocks hold 1000 whole packets of 39, so 32,000
    // remain for data. The DDCD-RW is held only to a multiple of 16.
    if (row.Profile == storage::kProfileDdcdRw) EXPECT_EQ(0u, capacity % 16);
    else EXPECT_EQ(row.Packets ? blank / 39 * 32 : blank, capacity);
    EXPECT_EQ(row.DiscState, C->Engine()->Context.Media.DiscState);
  }
}

TEST_F(MediaOpenCases, RecoveredErrorsAreReportedWhileADefectReportingMediumIsOpen) {
  Insert(storage::kProfileDvdRam);
  auto reporting = [this] {
    std::vector<uint8_t> page(8 + 12, 0);
    EXPECT_EQ(SCSISTAT_GOOD, Raw({0x5A, 0, 0x01, 0, 0, 0, 0, 0, uint8_t(page.size()), 0}, &page));
    // Byte 2 of the error recovery page follows the 8-byte header, and its bit 0x04 asks the drive
    // to report recovered errors.
    return (page[10] & 0x04) != 0;
  };
  ASSERT_FALSE(reporting());
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  EXPECT_TRUE(reporting());
  ASSERT_EQ(Q_SUCCESS, Close());
  EXPECT_FALSE(reporting());
}

TEST_F(MediaOpenCases, AnOpticalDriveNamingItsMediumWriteOnceIsNotWritten) {
  Insert(storage::kProfileDvdPlusRw);
  // The drive's vendor page (asked as page 0x21) with medium type 2.
  Log.Answer = [](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
    if (Cmd.Cdb[0] != scsiop::kModeSense6 || (Cmd.Cdb[2] & 0x3F) != 0x21) return false;
    // The first byte is the length after itself, 23 of 24, and the fourth announces an 8-byte
    // block descriptor. The page therefore starts at 4 + 8 = 12, and its 2 + 10 bytes fill the
    // array exactly.
    uint8_t page[24] = {23, 2, 0, 8};
    page[12] = 0x21;
    page[13] = 10;
    // The copy is cut to the caller's buffer, which may be shorter than the 24 bytes.
    const uint32_t n = std::min<uint32_t>(Cmd.DataLength, sizeof(page));
    std::memcpy(Cmd.Data, page, n);
    *R = storage::ScsiResult{};
    R->Transferred = n;
    return true;
  };
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  Log.Answer = nullptr;
  const USHORT status = info.StatusBits, kind = info.MediaKind;
  EXPECT_EQ(0, status & MI_WRITEABLE);
  // The medium type outweighs the profile here: in the table of blank profiles the same kind of
  // disc opens as MK_REWRITABLE.
  EXPECT_EQ(MK_WRITE_ONCE, kind & (MK_WRITE_ONCE | MK_REWRITABLE));
}

TEST_F(MediaOpenCases, ADriveThatNeedsItReadsItsTracksAgainOnceSetForTrackAtOnce) {
  InsertWrittenCd();
  CdbCommandState& s = C->Engine()->Context.Command;
  const ULONG quirks = s.Quirks;
  s.Quirks |= CDB_QUIRK_REREAD_FIRST_TRACK;
  Log.Take();
  MEDIA_INFO info;
  ASSERT_EQ(Q_SUCCESS, Open(&info));
  s.Quirks = quirks;
  bool trackAtOnce = false, readAfter = false;
  for (const auto& e : Log.Take()) {
    // Looks for the write parameters page, code 0x05, behind the 8-byte header, with write type 1
    // in the low nibble of its byte 2. The size test comes first because DataOut may be too short
    // to index.
    if (e.Cdb[0] == scsiop::kModeSelect10 && e.DataOut.size() > 10 && (e.DataOut[8] & 0x3F) == 0x05 && (e.DataOut[10] & 0x0F) == 1)
      trackAtOnce = true;
    // Counts a track read only once the mode select has been seen, as the open may read the tracks
    // before it as well.
    if (trackAtOnce && e.Cdb[0] == scsiop::kReadTrackInformation) readAfter = true;
  }
  EXPECT_TRUE(trackAtOnce) << "write parameters for track at once";
  EXPECT_TRUE(readAfter) << "tracks read again after them";
}

}  // namespace
