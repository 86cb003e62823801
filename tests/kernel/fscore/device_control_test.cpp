// Control requests on a volume open: what passes to the device below, what the core answers
// itself while another program holds the drive, and pass-through commands read only within
// the caller's buffer.
#include <nt/scsi.h>

#include <vector>

#include "volume_fixture.h"

namespace {

using DeviceControl = VolumeTest;

NTSTATUS Control(PFILE_OBJECT File, ULONG Code, PVOID In, ULONG InLength, PVOID Out, ULONG OutLength,
                 ULONG* Returned = nullptr) {
  ULONG ignored;
  return Unlocked([&] { return NtDeviceIoControl(File, Code, In, InLength, Out, OutLength, Returned ? Returned : &ignored); });
}

TEST_F(DeviceControl, PassThroughCommandsAreReadOnlyWithinTheCallersBuffer) {
  PFILE_OBJECT volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
  SCSI_PASS_THROUGH load{};
  load.Length = sizeof(load);
  load.CdbLength = 6;
  load.Cdb[0] = scsiop::kStartStopUnit;
  load.Cdb[4] = 3;  // load, not eject
  EXPECT_EQ(STATUS_SUCCESS, Control(volume, IOCTL_SCSI_PASS_THROUGH, &load, sizeof(load), &load, sizeof(load)));
  EXPECT_EQ(1u, TestCdRom::ControlRequests) << "a load is the device's business";
  // An eject command that claims more than the buffer holds is never read as one.
  std::vector<UCHAR> shortBuffer(offsetof(SCSI_PASS_THROUGH, Cdb) + 2);
  SCSI_PASS_THROUGH eject = load;
  eject.Cdb[4] = 2;
  std::memcpy(shortBuffer.data(), &eject, shortBuffer.size());
  Control(volume, IOCTL_SCSI_PASS_THROUGH, shortBuffer.data(), static_cast<ULONG>(shortBuffer.size()), nullptr, 0);
  EXPECT_EQ(2u, TestCdRom::ControlRequests) << "passed down as it is";
  EXPECT_EQ(0u, fake.Unmounts);
  ULONG type = 0, returned = 0;
  EXPECT_EQ(STATUS_SUCCESS, Control(volume, 0x00020040, nullptr, 0, &type, sizeof(type), &returned));
  EXPECT_EQ(2u, type);
  EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, Control(volume, 0x00020040, nullptr, 0, &type, 2));
  Close(volume);
}

TEST_F(DeviceControl, WhileAnotherProgramHoldsTheDriveTheCoreAnswersAndRefuses) {
  PFILE_OBJECT volume;
  ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
  formatter.HeldByAnotherProgram = 1;
  ULONG count = 0, returned = 0;
  EXPECT_EQ(STATUS_SUCCESS, Control(volume, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, &count, sizeof(count), &returned));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(sizeof(ULONG), returned);
  EXPECT_EQ(STATUS_ACCESS_DENIED, Control(volume, IOCTL_CDROM_READ_TOC, nullptr, 0, &count, sizeof(count)));
  EXPECT_EQ(0u, TestCdRom::ControlRequests) << "nothing reached the device";
  formatter.HeldByAnotherProgram = 0;
  Close(volume);
}

NTSTATUS FsControl(PFILE_OBJECT File, ULONG Code) {
  return VolumeTest::SendFileRequest(
      File, IRP_MJ_FILE_SYSTEM_CONTROL, IRP_MN_USER_FS_REQUEST,
      [&](PIRP, PIO_STACK_LOCATION Sp) { Sp->Parameters.FileSystemControl.FsControlCode = Code; }, nullptr);
}
constexpr ULONG LOCK_VOLUME = 0x90018, DISMOUNT_VOLUME = 0x90020;

// Each eject request on the core's own drive: its own unmount with eject, never the device's.
// A volume in use is refused as busy; locked and dismounted by the program first, it goes.
TEST_F(DeviceControl, EjectRequestsUnmountThroughTheCoreOnceTheVolumeIsDismounted) {
  SCSI_PASS_THROUGH eject{};
  eject.Length = sizeof(eject);
  eject.CdbLength = 6;
  eject.Cdb[0] = scsiop::kStartStopUnit;
  eject.Cdb[4] = 2;
  const struct {
    ULONG Code;
    PVOID In;
    ULONG InLength;
  } requests[] = {
      {IOCTL_CDROM_EJECT_MEDIA, nullptr, 0},
      {IOCTL_DISK_EJECT_MEDIA, nullptr, 0},
      {IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0},
      {IOCTL_SCSI_PASS_THROUGH, &eject, sizeof(eject)},
  };
  for (const auto& r : requests) {
    PFILE_OBJECT volume;
    ASSERT_EQ(STATUS_SUCCESS, Open(u"", FILE_OPEN, &volume));
    ULONG unmounts = fake.Unmounts;
    ULONG returned = 7;
    EXPECT_EQ(STATUS_DEVICE_BUSY, Control(volume, r.Code, r.In, r.InLength, nullptr, 0, &returned)) << r.Code;
    EXPECT_EQ(unmounts, fake.Unmounts);
    ASSERT_EQ(STATUS_SUCCESS, FsControl(volume, LOCK_VOLUME));
    ASSERT_EQ(STATUS_SUCCESS, FsControl(volume, DISMOUNT_VOLUME));
    EXPECT_EQ(STATUS_SUCCESS, Control(volume, r.Code, r.In, r.InLength, nullptr, 0, &returned)) << r.Code;
    EXPECT_EQ(0u, returned);
    EXPECT_EQ(unmounts + 1, fake.Unmounts) << r.Code;
    EXPECT_NE(0u, fake.LastUnmountFlags & OPFLAG_UNMOUNT_EJECT);
    EXPECT_EQ(0u, TestCdRom::ControlRequests) << "the device below never sees an eject";
    EXPECT_EQ(STATUS_SUCCESS, Close(volume));
    InsertAttachedMedium();
    Settle();
  }
}

}  // namespace
