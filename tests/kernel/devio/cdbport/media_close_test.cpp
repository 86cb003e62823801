// QCLOSEMEDIA on an MMC recorder: the medium released (another program's persistent lock too),
// the eject with and without waiting, the open session closed, defect reporting switched off,
// the working class back to the drive's own.
#include "cdb_test_fixture.h"
#include "recorder_client.h"

namespace {

class MediaClose : public RecorderClient {
 protected:
  void SetUp() override {
    RecorderClient::SetUp();
    Settle();
  }
  // Waits until the drive is ready and past the unit attention of the disc just loaded.
  void Settle() {
    ASSERT_EQ(Q_SUCCESS, CheckTwice());
    Log.Take();
  }
  void Reload() {
    Rec->InsertMedium(Rec->RemoveMedium());
    Settle();
  }

  // Another program locks the medium in, persistently and plainly.
  void LockedByAnotherProgram() {
    for (uint8_t how : {uint8_t(0x03), uint8_t(0x01)}) {
      uint8_t cdb[6] = {scsiop::kPreventAllow, 0, 0, 0, how, 0};
      storage::ScsiCommand cmd{};
      cmd.Cdb = cdb;
      cmd.CdbLength = 6;
      ASSERT_EQ(SCSISTAT_GOOD, Rec->Execute(cmd).Status);
    }
  }
  QRESULT Close(USHORT Options) {
    IOREQ close = Request(QCLOSEMEDIA, Options);
    return RunRequest(*C, close);
  }
  // The commands of the close, as opcode and CDB byte 4 (or byte 2 for mode pages).
  static std::vector<std::pair<uint8_t, uint8_t>> Steps(const std::vector<CdbLog::Entry>& Sent) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (const auto& e : Sent) {
      if (e.Cdb[0] == scsiop::kTestUnitReady || e.Cdb[0] == scsiop::kGetEventStatus) continue;  // the class driver's polling
      out.emplace_back(e.Cdb[0], e.Cdb[0] == scsiop::kModeSense10 ? e.Cdb[2] : e.Cdb[e.Cdb[0] == scsiop::kModeSelect10 ? 1 : 4]);
    }
    return out;
  }
};

using StepList = std::vector<std::pair<uint8_t, uint8_t>>;

TEST_F(MediaClose, EjectReleasesEveryLockAndWaitsUnlessAsked) {
  const struct {
    const char* name;
    USHORT options;
    bool immediate;
  } rows[] = {
      {"eject and wait", EJECT_MEDIA, false},
      {"eject without waiting", EJECT_MEDIA | ASYNC_CLOSEMEDIA, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (Rec->TrayOpen()) Reload();
    LockedByAnotherProgram();
    Log.Take();
    EXPECT_EQ(Q_SUCCESS, Close(row.options));
    EXPECT_TRUE(Rec->TrayOpen());
    std::vector<CdbLog::Entry> sent = Log.Take();
    EXPECT_EQ((StepList{{0x1E, 0x02}, {0x1E, 0x00}, {0x1B, 0x02}}), Steps(sent));
    for (const auto& e : sent) {
      if (e.Cdb[0] == scsiop::kStartStopUnit) {
        EXPECT_EQ(row.immediate, (e.Cdb[1] & 1) != 0);
      }
    }
  }
}

TEST_F(MediaClose, WithoutEjectTheMediumStaysButIsReleased) {
  LockedByAnotherProgram();
  Log.Take();
  EXPECT_EQ(Q_SUCCESS, Close(0));
  EXPECT_FALSE(Rec->TrayOpen());
  EXPECT_EQ((StepList{{0x1E, 0x02}, {0x1E, 0x00}}), Steps(Log.Take()));
  Rec->PressEjectButton();
  EXPECT_TRUE(Rec->TrayOpen()) << "nothing holds the medium any more";
}

// A packet-written disc still open gets its session closed; when that fails, the failure is the
// result and the medium is released and ejected all the same.
TEST_F(MediaClose, OpenPacketSessionIsClosedAndAFailureStillReleasesTheMedium) {
  CdbMediaState& m = C->Engine()->Context.Media;
  m.Flags = CDB_MEDIA_INCREMENTAL;
  m.DiscState = 1;
  EXPECT_EQ(Q_SUCCESS, Close(0));
  EXPECT_EQ((StepList{{0x51, 0x00}, {0x1E, 0x02}, {0x1E, 0x00}}), Steps(Log.Take())) << "the session asked after";

  m.Flags = CDB_MEDIA_INCREMENTAL;
  Log.Answer = [](const storage::ScsiCommand& Cmd, storage::ScsiResult* R) {
    if (Cmd.Cdb[0] != scsiop::kReadDiscInformation) return false;
    *R = cdb_test::Sense(3, 0x11);
    return true;
  };
  EXPECT_EQ(Q_BAD_BLOCK, QCode(Close(EJECT_MEDIA)));
  Log.Answer = nullptr;
  EXPECT_TRUE(Rec->TrayOpen());
  EXPECT_EQ(0u, m.Flags);

  // A closed disc has no session to close.
  Reload();
  m.Flags = CDB_MEDIA_INCREMENTAL;
  m.DiscState = 2;
  EXPECT_EQ(Q_SUCCESS, Close(0));
}

TEST_F(MediaClose, DefectReportingIsSwitchedOffAndTheWorkingClassRestored) {
  CdbClient* engine = C->Engine();
  engine->Context.Media.Flags = CDB_MEDIA_DEFECT_REPORTING;
  engine->Context.Command.DeviceClass = DEVCLASS_RWOPTICAL;  // as a rewritable medium's open leaves it
  EXPECT_EQ(Q_SUCCESS, Close(0));
  std::vector<CdbLog::Entry> sent = Log.Take();
  EXPECT_EQ((StepList{{0x5A, 0x01}, {0x55, 0x10}, {0x1E, 0x02}, {0x1E, 0x00}}), Steps(sent));
  for (const auto& e : sent) {
    if (e.Cdb[0] != scsiop::kModeSelect10) continue;
    ASSERT_GT(e.DataOut.size(), 10u);
    EXPECT_EQ(0x01, e.DataOut[8] & 0x3F);
    EXPECT_EQ(0, e.DataOut[10] & 0x04) << "recovered errors no longer reported";
  }
  EXPECT_EQ(DEVCLASS_WORM, engine->Context.Command.DeviceClass);
  EXPECT_EQ(0, engine->Context.Command.RecorderClass);
}

}  // namespace
