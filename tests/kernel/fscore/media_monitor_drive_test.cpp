// The media monitor against an emulated recorder: the CD-ROM class polls the drive through the
// hook service, and the drive's status words follow what the polls' answers say of the medium.
#include <fscore/callback_record.h>
#include <nt/loader.h>
#include <storage/class_driver.h>
#include <storage/medium.h>
#include <storage/port.h>
#include <storage/recorder.h>
#include <nt/scsi.h>
#include <pass_through_block.h>
#include <stdlib.h>

#include <filesystem>

#include "control_device_fixture.h"
#include "control/media_monitor.h"
#include "media_presence.h"

namespace {

constexpr UCHAR kPortNumber = 6, kTargetId = 1;
constexpr ULONG kPollMs = 100;
constexpr uint32_t kDiscBlocks = 2000;

struct EmulatedDriveMonitorTest : ControlDeviceTest {
  PDRIVER_OBJECT service = nullptr;
  std::unique_ptr<storage::ScsiPort> port;
  storage::Recorder* recorder = nullptr;
  PDEVICE_OBJECT classDevice = nullptr;
  std::string folder;
  ULONG pollMs = kPollMs;
  virtual void BeforeEnable() {}

  void SetUp() override {
    ControlDeviceTest::SetUp();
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
    ControlDeviceTest::TearDown();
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

// A disc swapped in a closed drive is told of only by the drive's unit attention: the old
// medium goes (its volume let go) and the new one arrives, as after an empty drive. The same
// attention when the tray opens is a removal alone, with no arrival of a medium not there.
TEST_F(EmulatedDriveMonitorTest, ADiscSwappedWithoutAnEmptyDriveIsANewMedium) {
  const struct {
    const char* What;
    bool Swap;
  } rows[] = {{"the disc taken out", false}, {"a disc put in the place of another", true}};  // each from empty
  for (const auto& r : rows) {
    Insert();
    ASSERT_TRUE(PresentBecomes(true)) << r.What;
    ASSERT_TRUE(WaitInCore([&] { return !(D->LastStatus3 & (S3_MOUNTING | S3_AUTOMOUNTING)); }, "the arrival's mount"));
    CallbackRecord watch{};
    watch.Letter = 'E';
    watch.Kind = CallbackKindDriveStatus;
    watch.Watch.Masks.Status1Low = static_cast<ULONG>(S1_MEDIAPRESENT);
    DriveStatus now{};
    GetDriveStatusWords(T, &now);
    watch.Snapshot.Status.Status1Low = static_cast<ULONG>(now.Status1);
    const ULONG callback = RegisterCallbackRecord(&watch);
    ASSERT_NE(0u, callback);
    const ULONG unmounts = fake.Unmounts;
    if (r.Swap)
      Insert();
    else
      WithoutLock([&] { return recorder->RemoveMedium(), 0; });
    EXPECT_TRUE(WaitInCore([&] { return fake.Unmounts > unmounts; }, "the old medium's volume to go")) << r.What;
    CallbackRecord fired{};
    EXPECT_TRUE(GetCallbackRecord(callback, &fired) && fired.Fired) << r.What << ": the medium's presence changed";
    EXPECT_TRUE(PresentBecomes(r.Swap)) << r.What;
    ThreadSleep(5 * kPollMs);
    EXPECT_EQ(r.Swap, (Status1() & S1_MEDIAPRESENT) != 0) << r.What << ": nothing more came of it";
    // (The new disc's failed mount lets go of the drive again; a removal has nothing to mount.)
    if (!r.Swap) {
      EXPECT_EQ(unmounts + 1, fake.Unmounts) << r.What << ": no medium arrived that is not there";
    }
    CancelCallback(callback);
  }
}

// A remount after a failed mount has Windows verify the volume of the letter's device.
TEST_F(EmulatedDriveMonitorTest, ARemountAsksForTheVolumeToBeVerified) {
  Insert();
  ASSERT_TRUE(PresentBecomes(true));
  classDevice->Flags &= ~DO_VERIFY_VOLUME;
  MediaMonitorRemount(D->Monitor, 0);
  EXPECT_TRUE(classDevice->Flags & DO_VERIFY_VOLUME);
  classDevice->Flags &= ~DO_VERIFY_VOLUME;
}

// The label of a disc another file system has mounted on the letter is what the core shows for
// the drive while it holds no volume there itself; a VPB left from an earlier volume says nothing.
TEST_F(EmulatedDriveMonitorTest, ADiscMountedByAnotherFileSystemShowsItsLabel) {
  ControlClient kernel(nullptr);
  CommandPacket noAutoMount = Packet(core::MekDisableAutoMount, 'E');
  ASSERT_EQ(1, kernel.Run(&noAutoMount)) << "no mount of the core's own while the labels are read";
  Insert();
  ASSERT_TRUE(PresentBecomes(true));
  fake.Status1 |= S1_PHYSFORMATTED;
  PVPB vpb = classDevice->Vpb;
  const struct {
    const char* What;
    USHORT Flags;
    std::u16string Label;
    std::string Shown;
  } rows[] = {
      {"a mounted volume", VPB_MOUNTED, u"FOREIGN", "FOREIGN"},
      {"a label as long as a VPB holds", VPB_MOUNTED, std::u16string(32, u'L'), std::string(32, 'L')},
      {"a mounted volume without a label", VPB_MOUNTED, u"", ""},
      {"a VPB left from an earlier volume", 0, u"STALE", ""},
  };
  for (const auto& r : rows) {
    vpb->Flags = r.Flags;
    vpb->VolumeLabelLength = static_cast<USHORT>(r.Label.size() * sizeof(WCHAR));
    r.Label.copy(reinterpret_cast<char16_t*>(vpb->VolumeLabel), r.Label.size());
    CommandPacket info = Packet(core::MekGetMediaInfo, 'E');
    EXPECT_EQ(1, kernel.Run(&info)) << r.What;
    EXPECT_EQ(r.Shown, info.Payload.MediaInfo.Label) << r.What;
  }
  vpb->Flags = 0;
  vpb->VolumeLabelLength = 0;
}

// A forced remount gives the letter's device an empty VPB at once: a mounted one stays with the
// file system that holds it, one not mounted is emptied in place. A locked volume of the core
// keeps its VPB whichever way it is asked, and so does a mount under way.
TEST_F(EmulatedDriveMonitorTest, AForcedRemountGivesTheDeviceAnEmptyVpb) {
  const auto isEmptyVpbOfTheDevice = [&](PVPB V) {
    return V->Type == IO_TYPE_VPB && V->Size == sizeof(VPB) && V->RealDevice == classDevice && V->Flags == 0 &&
           V->VolumeLabelLength == 0 && V->SerialNumber == 0 && V->DeviceObject == nullptr;
  };
  PVPB first = classDevice->Vpb;
  first->SerialNumber = 7;
  first->VolumeLabelLength = 2;
  first->VolumeLabel[0] = u'X';
  MediaMonitorRemount(D->Monitor, 1);
  EXPECT_EQ(first, classDevice->Vpb) << "a VPB no file system holds is kept";
  EXPECT_TRUE(isEmptyVpbOfTheDevice(first));
  EXPECT_FALSE(classDevice->Flags & DO_VERIFY_VOLUME);

  first->DeviceObject = classDevice;  // a mount is filling it in
  first->SerialNumber = 7;
  MediaMonitorRemount(D->Monitor, 1);
  EXPECT_EQ(first, classDevice->Vpb);
  EXPECT_EQ(7u, first->SerialNumber) << "a VPB a mount is filling in is left to it";

  first->Flags = VPB_MOUNTED;
  MediaMonitorRemount(D->Monitor, 1);
  PVPB fresh = classDevice->Vpb;
  ASSERT_NE(first, fresh);
  EXPECT_TRUE(isEmptyVpbOfTheDevice(fresh));
  EXPECT_EQ(VPB_MOUNTED, first->Flags) << "the file system's VPB is left as it holds it";
  EXPECT_EQ(7u, first->SerialNumber);
  ExFreePool(first);  // as the file system would when it lets the volume go

  PDEVICE_OBJECT volume = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(core, sizeof(VolumeDeviceObject), nullptr, FILE_DEVICE_CD_ROM_FILE_SYSTEM,
                                           0, FALSE, &volume));
  ::Vcb& vcb = static_cast<VolumeDeviceObject*>(volume->DeviceExtension)->Vcb;
  vcb.VcbState = VCB_STATE_LOCKED;
  fresh->Flags = VPB_MOUNTED;
  fresh->DeviceObject = volume;
  for (BOOLEAN force : {1, 0}) {
    MediaMonitorRemount(D->Monitor, force);
    EXPECT_EQ(fresh, classDevice->Vpb) << "force " << int(force);
    EXPECT_FALSE(classDevice->Flags & DO_VERIFY_VOLUME) << "force " << int(force);
  }
  vcb.VcbState = 0;
  MediaMonitorRemount(D->Monitor, 0);
  EXPECT_EQ(fresh, classDevice->Vpb);
  EXPECT_TRUE(classDevice->Flags & DO_VERIFY_VOLUME) << "an unlocked volume is verified";
  classDevice->Flags &= ~DO_VERIFY_VOLUME;
  fresh->Flags = 0;
  fresh->DeviceObject = nullptr;
  IoDeleteDevice(volume);
}

// A disc that is ready before the drive is watched, with no polls to tell of it: the monitor's
// own probe at the start reports it. Polls fall where the test sends them.
struct UnpolledDriveTest : EmulatedDriveMonitorTest {
  UnpolledDriveTest() { pollMs = 0; }
  void BeforeEnable() override {
    Insert();
    // The recorder becomes ready a while after the tray closes.
    ASSERT_TRUE(WaitInCore([&] { return Ready(); }, "the recorder to become ready"));
  }
  // A TEST UNIT READY down the drive's stack, past the hook.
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
  // A program's TEST UNIT READY through the SCSI pass-through: the port runs it itself, so no
  // filter of the stack sees its answer. The SCSI status.
  UCHAR ProgramTestUnitReady() {
    testtools::PassThroughBlock b = testtools::TestUnitReadyPassThrough();
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb = {};
    PIRP irp =
        IoBuildDeviceIoControlRequest(IOCTL_SCSI_PASS_THROUGH, classDevice, &b, sizeof(b), &b, sizeof(b), FALSE, &done, &iosb);
    if (!irp) return 0xFF;
    if (IoCallDriver(classDevice, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return NT_SUCCESS(iosb.Status) ? b.Header.ScsiStatus : 0xFF;
  }
  // One round of the class driver's polling, with the system lock held: the monitor's thread
  // cannot act on what the hook learnt until the test lets go of it. Whether a swap was learnt.
  bool PollSeesASwap() {
    EXPECT_TRUE(storage::CdRomPollNow(classDevice));
    return (MediaMonitorFlags(D->Monitor) & MONITOR_SWAPPED) != 0;
  }
  ::testing::AssertionResult MountSettles() {
    return WaitInCore([&] { return !(D->LastStatus3 & (S3_MOUNTING | S3_AUTOMOUNTING)); }, "the arrival's mount");
  }
};

TEST_F(UnpolledDriveTest, AMediumReadyAtTheStartIsReportedAtOnce) {
  EXPECT_TRUE(PresentBecomes(true));
}

// A disc swapped between two polls of the class driver is a new medium whoever took the drive's
// unit attentions: the poll itself (they tell of the change), or a program's pass-through, which
// leaves the poll only the drive's "new medium" event. Either way the old medium goes (its volume
// let go) and the new one arrives, and the event of a swap already told is no second one. The
// first event after the start, which is the disc already seen, is no swap.
TEST_F(UnpolledDriveTest, ADiscSwappedBetweenTwoPollsIsANewMedium) {
  ASSERT_TRUE(PresentBecomes(true));
  ASSERT_TRUE(MountSettles());
  EXPECT_FALSE(PollSeesASwap()) << "the start's event is the disc already seen";
  const struct {
    const char* What;
    bool ProgramTakesTheAttentions;
  } rows[] = {{"the poll took the attentions", false}, {"a program's pass-through took them", true}};
  for (const auto& r : rows) {
    const ULONG unmounts = fake.Unmounts;
    WithoutLock([&] { return recorder->RemoveMedium(), 0; });
    Insert();
    if (r.ProgramTakesTheAttentions) {
      ASSERT_TRUE(WaitInCore([&] { return ProgramTestUnitReady() == SCSISTAT_GOOD; }, "the program to see the disc ready"))
          << r.What;
    }
    EXPECT_TRUE(PollSeesASwap()) << r.What;
    EXPECT_TRUE(WaitInCore([&] { return fake.Unmounts > unmounts; }, "the old medium's volume to go")) << r.What;
    EXPECT_TRUE(PresentBecomes(true)) << r.What << ": the new disc arrives";
    ASSERT_TRUE(MountSettles()) << r.What;
    EXPECT_TRUE(WaitInCore([&] { return Status1() & S1_PHYSMOUNTED; }, "the new disc to be ready")) << r.What;
    EXPECT_FALSE(PollSeesASwap()) << r.What << ": the next poll tells of nothing new";
    EXPECT_TRUE(MountSettles()) << r.What;
  }
}

}  // namespace
