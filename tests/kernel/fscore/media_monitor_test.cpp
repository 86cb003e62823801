// The media monitor: what it learns from the answers to other software's commands, as the hook
// service hands them over, how the drive's status words follow, and its own answers while the
// system owns the drive.
#include <cdbhook/hook_table.h>
#include <nt/scsi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "fake_optical_layer.h"
#include "control/media_monitor.h"
#include "media_presence.h"

namespace {

constexpr ULONG kPort = 1, kPath = 0, kTarget = 2, kLun = 0;

// A hook service of the test's own: drive E: sits at one SCSI address, and the test sends the
// commands of the CD-ROM class's polls through the registered hook.
struct FakeHookService {
  static inline CDB_HOOK Hook = nullptr;
  static inline ULONG Claims = 0;
  static inline PDEVICE_OBJECT Device = nullptr;

  static BOOLEAN RegisterHook(CDB_HOOK H) { return Hook = H, 1; }
  static VOID UnregisterHook(CDB_HOOK) { Hook = nullptr; }
  static BOOLEAN GetScsiAddress(UCHAR Letter, PULONG Port, PULONG Path, PULONG Target, PULONG Lun) {
    if (Letter != 'E') return 0;
    *Port = kPort, *Path = kPath, *Target = kTarget, *Lun = kLun;
    return 1;
  }
  static BOOLEAN FindDevice(UCHAR, PDEVICE_OBJECT*) { return 0; }
  static BOOLEAN Claim() { return ++Claims, 1; }
  static VOID Release() { --Claims; }
  static BOOLEAN SetRemovalCallback(CDB_REMOVAL_CALLBACK) { return 1; }
  static BOOLEAN SetServiceFlag() { return 1; }
  static BOOLEAN IsDeviceAsleep(ULONG) { return 0; }

  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  static NTSTATUS Init(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
    for (auto& f : Driver->MajorFunction) f = Dispatch;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, CDB_HOOK_DEVICE_NAME);
    NTSTATUS s = IoCreateDevice(Driver, sizeof(CdbHookTable), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &Device);
    if (!NT_SUCCESS(s)) return s;
    *static_cast<CdbHookTable*>(Device->DeviceExtension) = {
        kCdbHookTableTag, kCdbHookTableVersion, RegisterHook, UnregisterHook,     GetScsiAddress, FindDevice,
        Claim,            Release,              SetRemovalCallback, SetServiceFlag, IsDeviceAsleep};
    Device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
  }
};

struct MediaMonitorTest : FakeDriveTest {
  PDRIVER_OBJECT service = nullptr;
  void SetUp() override {
    FakeDriveTest::SetUp();
    if (HasFatalFailure()) return;
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, u"\\Driver\\FakeCdbHook");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, FakeHookService::Init));
    service = FakeHookService::Device->DriverObject;
    BeforeEnable();
    Enable();
    ASSERT_NE(nullptr, D->Monitor) << "a drive on a stack with the hook service is watched";
    ASSERT_NE(nullptr, FakeHookService::Hook);
  }
  virtual void BeforeEnable() {}
  void TearDown() override {
    FakeDriveTest::TearDown();
    EXPECT_EQ(nullptr, FakeHookService::Hook) << "the hook came off at teardown";
    EXPECT_EQ(0u, FakeHookService::Claims);
    if (service) IoDeleteDriver(service);
  }

  // A command to drive E: as the hook service reports it, with DataLength bytes of data; the
  // hook's claim.
  BOOLEAN Hooked(ULONG Phase, std::vector<UCHAR> Cdb, UCHAR* Status, UCHAR* Sense, PVOID Data = nullptr,
                 ULONG DataLength = 0) {
    return FakeHookService::Hook(nullptr, Phase, nullptr, kPort, kPath, kTarget, kLun, Cdb.data(),
                                 static_cast<ULONG>(Cdb.size()), Status, Sense, 18, Data, DataLength);
  }
  // A TEST UNIT READY answered GOOD, or CHECK CONDITION with this additional sense code.
  void TestUnitReady(int Asc = -1) {
    UCHAR status = Asc < 0 ? SCSISTAT_GOOD : SCSISTAT_CHECK_CONDITION;
    UCHAR sense[18] = {0x70};
    if (Asc >= 0) sense[12] = static_cast<UCHAR>(Asc);
    Hooked(kCdbHookAfter, {0, 0, 0, 0, 0, 0}, &status, sense);
  }
  // A GET EVENT STATUS NOTIFICATION for the media class answered with this event.
  void MediaEvent(UCHAR Event) {
    UCHAR status = SCSISTAT_GOOD, sense[18] = {};
    UCHAR answer[8] = {0, 6, 4, 0x10, Event, 0, 0, 0};
    Hooked(kCdbHookAfter, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, &status, sense, answer, sizeof(answer));
  }
  ULONGLONG Status1() { return Status1Of(T); }
  ::testing::AssertionResult PresentBecomes(bool Present) { return MediumPresentBecomes(T, Present); }
};

TEST_F(MediaMonitorTest, PollAnswersBringTheMediumAndTakeItAway) {
  EXPECT_FALSE(Status1() & S1_AUTOINSERTDISABLED) << "the system's autorun is on without a setting";
  EXPECT_TRUE(PresentBecomes(false));
  TestUnitReady();
  EXPECT_TRUE(PresentBecomes(true)) << "a good TEST UNIT READY";
  EXPECT_TRUE(Status1() & S1_PHYSMOUNTED);

  TestUnitReady(0x3A);
  EXPECT_TRUE(PresentBecomes(false)) << "medium not present";
  // The next three good answers may still be the old medium's.
  for (int i = 0; i < 3; ++i) TestUnitReady();
  ThreadSleep(50);
  EXPECT_FALSE(Status1() & S1_MEDIAPRESENT) << "ignored while the removal countdown runs";
  TestUnitReady();
  EXPECT_TRUE(PresentBecomes(true));

  MediaEvent(3);  // media removal
  EXPECT_TRUE(PresentBecomes(false));
  TestUnitReady(0x28);  // unit attention: not ready to ready
  EXPECT_TRUE(PresentBecomes(true));
  MediaEvent(3);
  EXPECT_TRUE(PresentBecomes(false));
  MediaEvent(2);  // new media
  EXPECT_TRUE(PresentBecomes(true));
}

// The drive's unit attention "medium may have changed", to any command, while a medium is seen:
// the medium counts as new once an answer shows one again, not when the drive turns out empty.
TEST_F(MediaMonitorTest, AMediumChangeAttentionCountsOnceAMediumShows) {
  const struct {
    const char* What;
    std::function<void()> Then;
    bool Present;
  } rows[] = {
      {"a new-media event", [&] { MediaEvent(2); }, true},
      {"a good TEST UNIT READY", [&] { TestUnitReady(); }, true},
      {"medium not present", [&] { TestUnitReady(0x3A); }, false},
  };
  for (const auto& r : rows) {
    TestUnitReady();
    ASSERT_TRUE(PresentBecomes(true)) << r.What;
    ASSERT_TRUE(WaitInCore([&] { return !(D->LastStatus3 & (S3_MOUNTING | S3_AUTOMOUNTING)); }, "the arrival's mount"));
    const ULONG unmounts = fake.Unmounts;
    UCHAR status = SCSISTAT_CHECK_CONDITION, sense[18] = {0x70, 0, 6};
    sense[12] = 0x28;
    Hooked(kCdbHookAfter, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, &status, sense);  // a READ(10)
    ThreadSleep(50);
    EXPECT_EQ(unmounts, fake.Unmounts) << r.What << ": not before a medium shows";
    r.Then();
    EXPECT_TRUE(WaitInCore([&] { return fake.Unmounts > unmounts; }, "the old medium's volume to go")) << r.What;
    EXPECT_TRUE(PresentBecomes(r.Present)) << r.What;
    if (r.Present) {
      TestUnitReady(0x3A);
      ASSERT_TRUE(PresentBecomes(false));
    }
    for (int i = 0; i < 3; ++i) TestUnitReady();  // the removal countdown
  }
}

// The monitor's thread polls the drive when the medium goes, and the poll may wait for the
// drive's lock: a wait of the thread's own that takes the wake-up of a new medium arriving
// meanwhile. The medium must still be seen.
TEST_F(MediaMonitorTest, AMediumArrivingWhileThePassWaitsIsSeen) {
  TestUnitReady();
  ASSERT_TRUE(PresentBecomes(true));
  bool arrivedInsidePoll = false;
  fake.OnPoll = [&] {
    if (arrivedInsidePoll) return;
    arrivedInsidePoll = true;
    MediaEvent(2);  // new media, while this pass runs
    ThreadBlock(0);  // a lock's wait, ended by that wake-up
  };
  MediaEvent(3);  // media removal: the pass that reports it polls the drive
  EXPECT_TRUE(WaitInCore([&] { return arrivedInsidePoll; }, "the removal's poll"));
  EXPECT_TRUE(PresentBecomes(true)) << "the new medium, whose wake-up the poll's wait took";
  fake.OnPoll = nullptr;
}

// The optical layer lets the medium go when the drive answers "not ready" (a new disc still
// loading after a swap); the monitor saw no removal. The next good answer brings it back.
TEST_F(MediaMonitorTest, AMediumALayerBelowLetGoComesBackWithTheNextGoodAnswer) {
  TestUnitReady();
  ASSERT_TRUE(PresentBecomes(true));
  MediaRemoved(T);
  ASSERT_TRUE(PresentBecomes(false));
  TestUnitReady();
  EXPECT_TRUE(PresentBecomes(true));
}

TEST_F(MediaMonitorTest, AnEjectRequestCountsOnlyWhileSystemIoIsBlocked) {
  MediaEvent(1);
  ThreadSleep(50);
  EXPECT_EQ(0u, fake.Unmounts);
  BlockSystemIo(T);
  MediaEvent(1);
  // The need to eject rises and is answered at once by an unmount with eject.
  EXPECT_TRUE(WaitInCore([&] { return fake.Unmounts == 1; }, "the eject request's unmount"));
  EXPECT_EQ(OPFLAG_UNMOUNT_EJECT, fake.LastUnmountFlags & OPFLAG_UNMOUNT_EJECT);
  UnblockSystemIo(T);
}

TEST_F(MediaMonitorTest, WhileTheSystemOwnsTheDriveForeignCommandsAreAnswered) {
  MediaMonitorSetIntercept(D->Monitor, 1);
  D->LastStatus3 |= S3_FORMATTING;
  UCHAR status = 0xFF, sense[18];
  std::memset(sense, 0xEE, sizeof(sense));
  EXPECT_TRUE(Hooked(kCdbHookBefore, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, &status, sense)) << "a READ(10) is claimed";
  EXPECT_EQ(SCSISTAT_CHECK_CONDITION, status);
  EXPECT_EQ(0x70, sense[0]) << "fixed-format current error";
  EXPECT_EQ(0, sense[2]);
  EXPECT_EQ(0x30, sense[12]) << "incompatible medium installed";
  EXPECT_FALSE(Hooked(kCdbHookBefore, {0x12, 0, 0, 0, 36, 0}, &status, sense)) << "an INQUIRY reaches the drive";
  EXPECT_TRUE(Hooked(kCdbHookBefore, {0x1E, 0, 0, 0, 1, 0}, &status, sense));
  EXPECT_EQ(SCSISTAT_GOOD, status);

  D->LastStatus3 &= ~S3_FORMATTING;
  EXPECT_FALSE(Hooked(kCdbHookBefore, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, &status, sense))
      << "nothing is answered once the drive is the system's no longer";
}

// The hook service's command that found the monitor may end after the drive let go of it: its
// reference is then the last, and the monitor's thread frees the monitor with nothing more from
// the call once the count has dropped (which the call could not touch safely any more).
struct LastReferenceSeam {
  static inline std::atomic<int> Stage{0};  // 1: the hook call holds the monitor; 2: the drive let go
  static inline std::atomic<bool> FreedWithoutTheCall{false};
  static constexpr std::chrono::seconds kFreeLimit{10};  // below the test's own wait for the call
  // The hook call's thread waits as a blocked kernel thread, so that the virtual clock runs on.
  static void Pause() {
    LARGE_INTEGER step;
    step.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &step);
  }
  static VOID Changed(LONG References) {
    if (References == 2 && Stage == 0) {
      Stage = 1;
      EXPECT_TRUE(WaitUntil([] { return Stage == 2; }, "the drive to let go of its monitor", Pause));
    } else if (References == 0 && Stage == 2) {
      FreedWithoutTheCall =
          WaitUntil([] { return MediaMonitorCount() == 0; }, "the monitor's thread to free it", Pause, kFreeLimit);
    }
  }
};

TEST_F(MediaMonitorTest, AHookCallHoldingTheLastReferenceLeavesTheMonitorToItsThread) {
  ThreadSleep(50);  // the thread's first pass is over
  LastReferenceSeam::Stage = 0;
  LastReferenceSeam::FreedWithoutTheCall = false;
  MediaMonitorReferenceSeam = LastReferenceSeam::Changed;
  std::atomic<bool> callDone{false};
  std::thread call([&] {
    UCHAR status = SCSISTAT_GOOD, sense[18] = {};
    Hooked(kCdbHookAfter, {0x12, 0, 0, 0, 36, 0}, &status, sense);  // an INQUIRY: changes nothing
    callDone = true;
  });
  EXPECT_TRUE(WaitInCore([] { return LastReferenceSeam::Stage == 1; }, "the hook call to hold the monitor"));
  EXPECT_EQ(RESULT_SUCCESS, Run(OP_DISABLE));
  EXPECT_EQ(nullptr, D->Monitor);
  LastReferenceSeam::Stage = 2;
  EXPECT_TRUE(WaitInCore([&] { return callDone.load(); }, "the hook call to end"));
  call.join();
  MediaMonitorReferenceSeam = nullptr;
  EXPECT_TRUE(LastReferenceSeam::FreedWithoutTheCall) << "the thread freed the monitor on its own";
  EXPECT_EQ(0u, MediaMonitorCount());
}

TEST_F(MediaMonitorTest, ShortSenseAndOtherDrivesChangeNothing) {
  UCHAR status = SCSISTAT_CHECK_CONDITION, sense[18] = {0x70};
  sense[12] = 0x28;
  UCHAR cdb[6] = {};
  EXPECT_FALSE(FakeHookService::Hook(nullptr, kCdbHookAfter, nullptr, kPort, kPath, kTarget, kLun, cdb, 6, &status,
                                     sense, 17, nullptr, 0));
  status = SCSISTAT_GOOD;
  FakeHookService::Hook(nullptr, kCdbHookAfter, nullptr, kPort, kPath, kTarget + 1, kLun, cdb, 6, &status, sense, 18,
                        nullptr, 0);
  ThreadSleep(50);
  EXPECT_FALSE(Status1() & S1_MEDIAPRESENT);
}

// A foreign GET EVENT STATUS NOTIFICATION may ask for more than its buffer holds or the drive
// sent: only the bytes transferred are read, and an answer too short to hold an event is none.
TEST_F(MediaMonitorTest, AnEventAnswerIsReadOnlyAsFarAsItWasTransferred) {
  for (size_t transferred : {2u, 4u}) {
    const UCHAR newMedia[] = {0, 6, 4, 0x10, 2, 0, 0, 0};
    std::vector<UCHAR> answer(newMedia, newMedia + transferred);  // exactly the bytes sent
    UCHAR status = SCSISTAT_GOOD, sense[18] = {};
    Hooked(kCdbHookAfter, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, &status, sense, answer.data(),
           static_cast<ULONG>(answer.size()));
  }
  ThreadSleep(50);
  EXPECT_FALSE(Status1() & S1_MEDIAPRESENT) << "a short answer is no new medium";
  MediaEvent(2);
  EXPECT_TRUE(PresentBecomes(true));
}

// The system's autorun switched off: the core does not mount what is inserted by itself.
struct AutorunOffTest : MediaMonitorTest {
  static constexpr const WCHAR* kKeys[] = {u"\\Registry\\Machine\\System", u"\\Registry\\Machine\\System\\CurrentControlSet",
                                           u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
                                           u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\CDRom"};
  HANDLE key = nullptr;
  void BeforeEnable() override {
    for (const WCHAR* path : kKeys) {
      if (key) ZwClose(key);
      UNICODE_STRING name;
      RtlInitUnicodeString(&name, path);
      OBJECT_ATTRIBUTES oa;
      InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
      ASSERT_EQ(STATUS_SUCCESS, ZwCreateKey(&key, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, nullptr));
    }
    UNICODE_STRING value;
    RtlInitUnicodeString(&value, u"Autorun");
    ULONG off = 0;
    ASSERT_EQ(STATUS_SUCCESS, ZwSetValueKey(key, &value, 0, REG_DWORD, &off, sizeof(off)));
  }
  void TearDown() override {
    if (key) {
      UNICODE_STRING value;
      RtlInitUnicodeString(&value, u"Autorun");
      ZwDeleteValueKey(key, &value);
      ZwClose(key);
    }
    MediaMonitorTest::TearDown();
  }
};

TEST_F(AutorunOffTest, InsertedMediaAreNotMountedByThemselves) {
  EXPECT_TRUE(Status1() & S1_AUTOINSERTDISABLED);
}

}  // namespace
