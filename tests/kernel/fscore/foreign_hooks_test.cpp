// The guards on other CD file systems: on the core's drive their mount is refused before they
// see it and their verify fails; elsewhere everything passes through untouched; and the core
// gives their entries back before it goes, also when they went first.
#include <gtest/gtest.h>

#include <fscore/config_values.h>

#include "volume_fixture.h"

namespace {

// A foreign file system that records what reaches it and answers every request with Answer.
struct ForeignFs {
  static inline PDEVICE_OBJECT Device = nullptr;
  static inline ULONG Requests = 0;
  static inline UCHAR LastMinor = 0;
  static inline NTSTATUS PresetStatus = 0;  // the status the request carried when it arrived
  static constexpr NTSTATUS Answer = STATUS_UNRECOGNIZED_VOLUME;

  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
    ++Requests;
    LastMinor = IoGetCurrentIrpStackLocation(Irp)->MinorFunction;
    PresetStatus = Irp->IoStatus.Status;
    Irp->IoStatus.Status = Answer;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Answer;
  }
  static NTSTATUS Init(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
    for (auto& f : Driver->MajorFunction) f = Dispatch;
    NTSTATUS s = IoCreateDevice(Driver, 0, nullptr, FILE_DEVICE_CD_ROM_FILE_SYSTEM, 0, FALSE, &Device);
    if (!NT_SUCCESS(s)) return s;
    Device->Flags &= ~DO_DEVICE_INITIALIZING;
    IoRegisterFileSystem(Device);
    return STATUS_SUCCESS;
  }
  static void Start(const char16_t* Name) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, Name);
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, Init));
    Requests = 0;
  }
  static void Stop() {
    if (!Device) return;
    PDRIVER_OBJECT driver = Device->DriverObject;
    IoUnregisterFileSystem(Device);
    Device = nullptr;
    IoDeleteDriver(driver);
  }
  static PDRIVER_DISPATCH Entry() { return Device->DriverObject->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL]; }
};

struct ForeignHookTest : VolumeTest {
  void TearDown() override {
    VolumeTest::TearDown();
    ForeignFs::Stop();
  }

  // A file-system-control request as the I/O manager sends it to the foreign file system.
  static NTSTATUS SendControl(UCHAR Minor, PDEVICE_OBJECT Target) {
    return Unlocked([&] {
      PIRP irp = IoAllocateIrp(ForeignFs::Device->StackSize, FALSE);
      irp->Tail.Overlay.Thread = KeGetCurrentThread();
      PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
      sp->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
      sp->MinorFunction = Minor;
      if (Minor == IRP_MN_MOUNT_VOLUME) {
        sp->Parameters.MountVolume.DeviceObject = Target;
        sp->Parameters.MountVolume.Vpb = Target->Vpb;
      } else {
        sp->Parameters.VerifyVolume.Vpb = Target->Vpb;
        sp->Parameters.VerifyVolume.DeviceObject = Target;
      }
      IO_STATUS_BLOCK iosb{};
      return NtCallDriverAndWait(ForeignFs::Device, irp, &iosb);
    });
  }
};

TEST_F(ForeignHookTest, MountOnTheCoresDriveIsRefusedBeforeTheForeignDriverSeesIt) {
  ForeignFs::Start(u"\\FileSystem\\Udfs");
  ASSERT_NE(ForeignFs::Dispatch, ForeignFs::Entry()) << "guarded when it registered after the core";
  ULONG reads = TestCdRom::ReadRequests;
  EXPECT_EQ(STATUS_UNRECOGNIZED_VOLUME, SendControl(IRP_MN_MOUNT_VOLUME, TestCdRom::Device));
  EXPECT_EQ(0u, ForeignFs::Requests);
  EXPECT_EQ(reads, TestCdRom::ReadRequests);

  // Its verify goes on, carrying the core's answer; other requests pass untouched.
  EXPECT_EQ(ForeignFs::Answer, SendControl(IRP_MN_VERIFY_VOLUME, TestCdRom::Device));
  EXPECT_EQ(IRP_MN_VERIFY_VOLUME, ForeignFs::LastMinor);
  EXPECT_EQ(STATUS_WRONG_VOLUME, ForeignFs::PresetStatus);
  EXPECT_EQ(ForeignFs::Answer, SendControl(IRP_MN_USER_FS_REQUEST, TestCdRom::Device));
  EXPECT_EQ(IRP_MN_USER_FS_REQUEST, ForeignFs::LastMinor);
  EXPECT_EQ(2u, ForeignFs::Requests);
}

// A CD device with no drive letter of the core.
struct OtherCdRom {
  static inline PDEVICE_OBJECT Device = nullptr;
  static NTSTATUS Init(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
    NTSTATUS s = IoCreateDevice(Driver, 0, nullptr, FILE_DEVICE_CD_ROM, FILE_REMOVABLE_MEDIA, FALSE, &Device);
    if (NT_SUCCESS(s)) Device->Flags &= ~DO_DEVICE_INITIALIZING;
    return s;
  }
};

TEST_F(ForeignHookTest, DeviceWithoutACoreDrivePassesEveryRequestThrough) {
  UNICODE_STRING n;
  RtlInitUnicodeString(&n, u"\\Driver\\OtherCdRom");
  ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&n, OtherCdRom::Init));
  ForeignFs::Start(u"\\FileSystem\\Cdfs");
  for (UCHAR minor : {IRP_MN_MOUNT_VOLUME, IRP_MN_VERIFY_VOLUME}) {
    ForeignFs::PresetStatus = 0;
    EXPECT_EQ(ForeignFs::Answer, SendControl(minor, OtherCdRom::Device));
    EXPECT_EQ(minor, ForeignFs::LastMinor);
    EXPECT_EQ(STATUS_SUCCESS, ForeignFs::PresetStatus) << "nothing preset for minor " << int(minor);
  }
  IoDeleteDriver(OtherCdRom::Device->DriverObject);
  OtherCdRom::Device = nullptr;
}

TEST_F(ForeignHookTest, CoreGivesTheEntryBackBeforeItGoesAndHooksAgainAtStart) {
  ForeignFs::Start(u"\\FileSystem\\Cdfs");
  ASSERT_NE(ForeignFs::Dispatch, ForeignFs::Entry());
  FileSystemTeardown();
  EXPECT_EQ(ForeignFs::Dispatch, ForeignFs::Entry());
  // Started again with the foreign file system already there.
  ASSERT_EQ(STATUS_SUCCESS, CreateFileSystemDevice(core));
  EXPECT_NE(ForeignFs::Dispatch, ForeignFs::Entry());
}

TEST_F(ForeignHookTest, ForeignDriverThatWentFirstIsLeftAloneAndGuardedWhenItReturns) {
  ForeignFs::Start(u"\\FileSystem\\Cdfs");
  ForeignFs::Stop();
  ForeignFs::Start(u"\\FileSystem\\Cdfs");
  EXPECT_NE(ForeignFs::Dispatch, ForeignFs::Entry()) << "the new driver object is guarded";
  EXPECT_EQ(STATUS_UNRECOGNIZED_VOLUME, SendControl(IRP_MN_MOUNT_VOLUME, TestCdRom::Device));
  EXPECT_EQ(0u, ForeignFs::Requests);
  ForeignFs::Stop();
  FileSystemTeardown();  // must not touch the driver objects that are gone
}

TEST_F(ForeignHookTest, ForeignDvdRamDriverIsRecordedInTheConfiguration) {
  EXPECT_EQ(0u, GetPCLongValue(PC_MEIINSTALLED));
  ForeignFs::Start(u"\\FileSystem\\meiudf");
  EXPECT_EQ(1u, GetPCLongValue(PC_MEIINSTALLED));
}

}  // namespace
