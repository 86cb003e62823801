// The media monitor against an emulated recorder: the CD-ROM class polls the drive through the
// hook service, and the drive's status words follow what the polls' answers say of the medium.
#include <nt/loader.h>
#include <storage/class_driver.h>
#include <storage/medium.h>
#include <storage/port.h>
#include <storage/recorder.h>
#include <nt/scsi.h>
#include <stdlib.h>

#include <filesystem>

#include "control_device_fixture.h"
#include "media_monitor.h"
#include "media_presence.h"

namespace {

constexpr UCHAR kPortNumber = 6, kTargetId = 1;
constexpr ULONG kPollMs = 100;
constexpr uint32_t kDiscBlocks = 2000;

struct EmulatedDriveMonitorTest : FakeDriveTest {
  PDRIVER_OBJECT service = nullptr;
  std::unique_ptr<storage::ScsiPort> port;
  storage::Recorder* recorder = nullptr;
  PDEVICE_OBJECT classDevice = nullptr;
  std::string folder;
  ULONG pollMs = kPollMs;
  virtual void BeforeEnable() {}

  void SetUp() override {
    FakeDriveTest::SetUp();
    if (HasFatalFailure()) return;
    char pattern[] = "/tmp/monitor_drive_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
    WithoutLock([&] {
      EXPECT_EQ(STATUS_SUCCESS, NtLoadDriverImage(CDBHOOK_DRIVER_PATH, u"ZEVCDBHM", u"", &service));
      storage::PortConfig c;
      c.PortNumber = kPortNumber;
      EXPECT_EQ(STATUS_SUCCESS, storage::ScsiPort::Create(c, &port));
      storage::RecorderModel model = storage::RecorderModel::CdRecorder({5, true, "ZEV", "TEST RECORDER", "1"});
      model.BecomingReadyMs = 200;
      auto device = std::make_unique<storage::Recorder>(model);
      recorder = device.get();
      PDEVICE_OBJECT target = nullptr;
      EXPECT_EQ(STATUS_SUCCESS, port->AddTarget(0, kTargetId, 0, std::move(device), &target));
      storage::CdRomOptions o;
      o.DriveLetter = 'E';
      o.PollIntervalMs = pollMs;
      EXPECT_EQ(STATUS_SUCCESS, storage::CdRomAddDrive(target, {service}, o, &classDevice));
      return 0;
    });
    ASSERT_NE(nullptr, classDevice);
    BeforeEnable();
    if (HasFatalFailure()) return;
    Enable();
    ASSERT_NE(nullptr, D->Monitor) << "the drive's stack has the hook service";
  }
  void TearDown() override {
    FakeDriveTest::TearDown();
    WithoutLock([&] {
      if (classDevice) storage::CdRomRemoveDrive(classDevice);
      port.reset();
      if (service) {
        EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(u"ZEVCDBHM"));
      }
      return 0;
    });
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  ULONGLONG Status1() { return Status1Of(T); }
  ::testing::AssertionResult PresentBecomes(bool Present) { return MediumPresentBecomes(T, Present); }
  void Insert() {
    std::string error;
    auto disc = storage::Medium::CreateBlank(folder + "/disc", storage::kProfileCdRw, kDiscBlocks, &error);
    ASSERT_NE(nullptr, disc) << error;
    WithoutLock([&] { return recorder->InsertMedium(std::move(disc)), 0; });
  }
};

TEST_F(EmulatedDriveMonitorTest, InsertionsAndRemovalsShowInTheStatusWords) {
  EXPECT_TRUE(PresentBecomes(false));
  for (int round = 0; round < 2; ++round) {
    Insert();
    EXPECT_TRUE(PresentBecomes(true)) << "round " << round;
    EXPECT_TRUE(Status1() & S1_PHYSMOUNTED);
    WithoutLock([&] { return recorder->RemoveMedium(), 0; });
    EXPECT_TRUE(PresentBecomes(false)) << "round " << round;
  }
}

// A remount after a failed mount has Windows verify the letter's volume: the monitor found the
// drive's stack from the class's polls.
TEST_F(EmulatedDriveMonitorTest, ARemountAsksForTheVolumeToBeVerified) {
  Insert();
  ASSERT_TRUE(PresentBecomes(true));
  classDevice->Flags &= ~DO_VERIFY_VOLUME;
  MediaMonitorRemount(D->Monitor, 0);
  EXPECT_TRUE(classDevice->Flags & DO_VERIFY_VOLUME);
  classDevice->Flags &= ~DO_VERIFY_VOLUME;
}

// A disc that is ready before the drive is watched, with no polls to tell of it: the monitor's
// own probe at the start reports it.
struct UnpolledDriveTest : EmulatedDriveMonitorTest {
  UnpolledDriveTest() { pollMs = 0; }
  void BeforeEnable() override {
    Insert();
    // The recorder becomes ready a while after the tray closes.
    ASSERT_TRUE(WaitInCore([&] { return Ready(); }, "the recorder to become ready"));
  }
  bool Ready() {
    UCHAR sense[18];
    SCSI_REQUEST_BLOCK srb = {};
    srb.Length = sizeof(srb);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 6;
    srb.SenseInfoBuffer = sense;
    srb.SenseInfoBufferLength = sizeof(sense);
    srb.SrbFlags = SRB_FLAGS_NO_QUEUE_FREEZE;  // the attentions of power-on and the new disc
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(classDevice->StackSize + 1), FALSE);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_SCSI;
    sp->Parameters.Scsi.Srb = &srb;
    srb.OriginalRequest = irp;
    NtCallDriverAndWait(classDevice, irp, nullptr);
    return srb.ScsiStatus == SCSISTAT_GOOD && SRB_STATUS(srb.SrbStatus) == SRB_STATUS_SUCCESS;
  }
};

TEST_F(UnpolledDriveTest, AMediumReadyAtTheStartIsReportedAtOnce) {
  EXPECT_TRUE(PresentBecomes(true));
}

}  // namespace
