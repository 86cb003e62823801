// The engine's drive-wide commands sent through its control requests to drives on real
// stacks: the drive list, opening a drive, media checks, the drive check, the drive letter.
#include "engine_stack.h"

namespace {

const storage::DeviceIdentity kRecorder = {5, true, "YAMAHA", "CRW2200E", "1.0"};  // command-set class 3

class DriveCommands : public EngineStack {};

// The drive check's record; the first answer may be the disc's unit attention.
::testing::AssertionResult CheckDrive(ExClient& C, CHECKDRIVE_INFO* Info) {
  std::vector<UCHAR> info(sizeof(CHECKDRIVE_INFO), 0);
  IOREQ check = Request(QCHECKDRIVE);
  check.Data = info.data();
  QRESULT q = RunRequest(C, check);
  if (q != Q_SUCCESS) q = RunRequest(C, check);
  if (q != Q_SUCCESS) return ::testing::AssertionFailure() << "QCHECKDRIVE answered " << int(q);
  std::memcpy(Info, info.data(), sizeof(*Info));
  return ::testing::AssertionSuccess();
}

TEST_F(DriveCommands, DriveListReportsServedDrivesWithTheirClassAndCommands) {
  AddRecorder(1, u'E', kRecorder);
  AddFiltered(Port.get(), 2, {0, false, "EMUL", "FIXED", "1"});      // no filter: not listed
  AddFiltered(Port.get(), 3, {6, true, "EMUL", "SCANNER", "1"});     // not served
  AddFiltered(Port.get(), 4, {0, true, "EMUL", "REMOVABLE", "1"});
  DRIVER_CONFIG mine = ClientConfig();
  mine.ApiVersion = 12;
  ExClient c(mine);

  DRIVER_CONFIG cfg;
  ASSERT_EQ(Q_SUCCESS, ConfigRequest(c, QCONFIGFIRST, &cfg));
  EXPECT_EQ(DEVCLASS_WORM, cfg.DeviceClass);
  EXPECT_EQ(0xFCF051FEu, cfg.CmdsAvail);
  EXPECT_EQ(2, cfg.DriveKind);
  EXPECT_EQ(0x7000, cfg.Rates);
  EXPECT_EQ(kPort, cfg.HostAdapter);
  EXPECT_EQ(1, cfg.TargetId);
  EXPECT_STREQ("YAMAHA", cfg.Vendor);
  EXPECT_STREQ("CRW2200E", cfg.Product);
  EXPECT_EQ(0, std::memcmp(cfg.Revision, "1.0", 3));
  EXPECT_STREQ("SCSI PORT", cfg.InterfaceName);
  EXPECT_EQ(DCF_PERIPHERAL_VALID | DCF_MODEL_TABLE, cfg.Flags & (DCF_PERIPHERAL_VALID | DCF_MODEL_TABLE | DCF_TESTED));
  EXPECT_EQ(12, cfg.ApiVersion) << "the API fields are the client's own";

  ASSERT_EQ(Q_SUCCESS, ConfigRequest(c, QCONFIGNEXT, &cfg));
  EXPECT_EQ(DEVCLASS_DISK, cfg.DeviceClass);
  EXPECT_EQ(0x9C2011FEu, cfg.CmdsAvail);
  EXPECT_EQ(4, cfg.TargetId);
  EXPECT_EQ(QCode(0x38D5), QCode(ConfigRequest(c, QCONFIGNEXT, nullptr)));
  // The list starts over.
  ASSERT_EQ(Q_SUCCESS, ConfigRequest(c, QCONFIGFIRST, &cfg));
  EXPECT_EQ(1, cfg.TargetId);
}

TEST_F(DriveCommands, InterfaceKindsOtherThanTheScsiPortAreRefused) {
  AddRecorder(1, u'E', kRecorder);
  DRIVER_CONFIG ide = ClientConfig();
  ide.InterfaceKind = 10;
  ExClient c(ide);
  EXPECT_EQ(0x385A, OpenDrive(c));
  EXPECT_EQ(0x385A, ConfigRequest(c, QCONFIGFIRST, nullptr));
}

TEST_F(DriveCommands, OpenDriveThenCheckMediaReportsTheNewMediumOnce) {
  AddRecorder(1, u'E', kRecorder);
  auto c = ClientForFirstDrive();
  ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
  CdbClient* engine = c->Engine();
  EXPECT_EQ(3, engine->Context.Command.RecorderClass);
  EXPECT_EQ(DEVCLASS_WORM, engine->Context.Command.DeviceClass);
  EXPECT_EQ(CDB_STATE_UNREAD, engine->Context.Media.DiscStateByte);

  IOREQ check = Request(QCHECKMEDIA);
  EXPECT_EQ(QR_NEW_MEDIA, RunRequest(*c, check));
  check = Request(QCHECKMEDIA);
  EXPECT_EQ(Q_SUCCESS, RunRequest(*c, check));
  // Opening again starts the medium over.
  ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
  check = Request(QCHECKMEDIA);
  EXPECT_EQ(QR_NEW_MEDIA, RunRequest(*c, check));
}

// Another program holds the medium in: the drive's operational-change event says so, and the
// media check then follows the drive's media events instead of testing the unit.
TEST_F(DriveCommands, CheckMediaFollowsMediaEventsWhileAnotherProgramHoldsTheMedium) {
  storage::Recorder* rec = AddRecorder(1, u'E', kRecorder);
  auto c = ClientForFirstDrive();
  ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
  CdbClient* engine = c->Engine();
  IOREQ check = Request(QCHECKMEDIA);
  EXPECT_EQ(QR_NEW_MEDIA, RunRequest(*c, check));

  uint8_t prevent[6] = {0x1E, 0, 0, 0, 0x03, 0};  // persistent prevent, as another program sends it
  storage::ScsiCommand cmd{};
  cmd.Cdb = prevent;
  cmd.CdbLength = 6;
  ASSERT_EQ(SCSISTAT_GOOD, rec->Execute(cmd).Status);
  EXPECT_EQ(0x2157, CdbGetEventStatus(&engine->Context.Command, 0x02)) << "held by another program";
  engine->Context.Media.PreventedByOther = TRUE;  // what the media open records from that answer

  check = Request(QCHECKMEDIA);
  EXPECT_EQ(Q_SUCCESS, RunRequest(*c, check)) << "the new-medium event is asked past";
  std::unique_ptr<storage::Medium> taken = rec->RemoveMedium();
  check = Request(QCHECKMEDIA);
  EXPECT_EQ(0x2154, RunRequest(*c, check)) << "medium gone";
}

TEST_F(DriveCommands, CheckMediaReadsTheAtipForAnAsynchronousClose) {
  AddRecorder(1, u'E', kRecorder);
  auto c = ClientForFirstDrive();
  ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
  NtClockAdvance(1000);
  std::vector<UCHAR> atip(20, 0xAA);
  IOREQ check = Request(QCHECKMEDIA, ASYNC_CLOSEMEDIA);
  check.Data = atip.data();
  // The first command after the disc went in meets its unit attention and settles.
  QRESULT q = RunRequest(*c, check);
  if (q != Q_SUCCESS) q = RunRequest(*c, check);
  ASSERT_EQ(Q_SUCCESS, q);
  LONG leadIn;
  std::memcpy(&leadIn, atip.data() + 4, 4);
  EXPECT_EQ(-11634, leadIn);  // a blank CD-RW's lead-in
  EXPECT_EQ(0, atip[1]) << "only the documented fields are written";
}

TEST_F(DriveCommands, CheckDriveReportsAWriterOfAClass5Drive) {
  AddRecorder(1, u'E', {5, true, "EMUL", "RECORDER", "1.00"});  // no command-set class: CD-ROM
  auto c = ClientForFirstDrive();
  ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
  EXPECT_EQ(DEVCLASS_CDROM, c->Engine()->Context.Command.DeviceClass);
  NtClockAdvance(1000);
  CHECKDRIVE_INFO got;
  ASSERT_TRUE(CheckDrive(*c, &got));
  // The drive knows no vendor speed query; its capabilities page says it writes CDs.
  EXPECT_EQ(CHECKDRIVE_WRITER, got.Flags);
}

// The media-dependent flags of the drive check on an MMC recorder (a blank CD-RW in it), for
// media flags as the media open records them.
TEST_F(DriveCommands, CheckDriveReportsTheMediumsFormatMrwAndDefectFlags) {
  AddRecorder(1, u'E', kRecorder);
  auto c = ClientForFirstDrive();
  ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
  NtClockAdvance(1000);
  const USHORT mediaBits = CHECKDRIVE_FORMAT_PENDING | CHECKDRIVE_MRW_WRITE | CHECKDRIVE_MRW_FORMATTING |
                           CHECKDRIVE_DEFECT_REPORTING;
  const struct {
    const char* name;
    ULONG flags;
    USHORT expected;
  } rows[] = {
      {"no media flags", 0, 0},
      {"incremental: the drive writes MRW", CDB_MEDIA_INCREMENTAL, CHECKDRIVE_MRW_WRITE},
      {"dual-layer HD DVD waits for its format", CDB_MEDIA_HDDVD | CDB_MEDIA_HDDVD_DUAL_LAYER,
       CHECKDRIVE_FORMAT_PENDING},
      {"enhanced defect reporting", CDB_MEDIA_DEFECT_REPORTING, CHECKDRIVE_DEFECT_REPORTING},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    c->Engine()->Context.Media.Flags = row.flags;
    CHECKDRIVE_INFO got;
    ASSERT_TRUE(CheckDrive(*c, &got));
    EXPECT_EQ(row.expected, got.Flags & mediaBits);
    EXPECT_TRUE(got.Flags & CHECKDRIVE_WRITER);
  }
}

TEST_F(DriveCommands, DrivePathFindsTheLetterOfTheDrive) {
  AddRecorder(1, u'E', kRecorder);
  AddRecorder(2, u'F', {5, true, "EMUL", "OTHER", "1.00"});
  auto c = ClientForFirstDrive();
  ASSERT_EQ(Q_SUCCESS, OpenDrive(*c));
  struct Row { USHORT Index; USHORT Room; QRESULT Result; const char* Path; };
  for (Row row : {Row{0, 8, Q_SUCCESS, "E:\\"}, Row{1, 8, Q_SUCCESS, ""}, Row{0, 3, Q_BAD_REQUEST, ""}}) {
    std::vector<char> path(row.Room + 1u, 'x');
    IOREQ r = Request(QDRIVEPATH);
    r.Block = row.Index;
    r.Count = row.Room;
    r.Data = path.data();
    EXPECT_EQ(row.Result, RunRequest(*c, r)) << row.Index;
    EXPECT_STREQ(row.Path, path.data()) << row.Index;
    EXPECT_EQ('x', path[row.Room]) << "nothing past the room given";
  }
}

TEST_F(DriveCommands, TestedFlagAndDiagnosticsNeedNoDrive) {
  ExClient c;
  IOREQ tested = Request(QTESTED);
  tested.Block = 1;
  EXPECT_EQ(Q_SUCCESS, RunRequest(c, tested));
  EXPECT_TRUE(c.Engine()->Config.Flags & DCF_TESTED);
  tested.Block = 0;
  EXPECT_EQ(Q_SUCCESS, RunRequest(c, tested));
  EXPECT_FALSE(c.Engine()->Config.Flags & DCF_TESTED);
  std::vector<UCHAR> buffer(0x8000);
  IOREQ diag = Request(QDIAG);
  diag.Data = buffer.data();
  EXPECT_EQ(QR_DIAG_REFUSED, RunRequest(c, diag));
  IOREQ close = Request(QCLOSEDRIVE);
  EXPECT_EQ(Q_SUCCESS, RunRequest(c, close));
}

}  // namespace
