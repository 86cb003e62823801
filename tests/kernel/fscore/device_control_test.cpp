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
  load.Cdb[0] = 0x1B;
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
  EXPECT_EQ(STATUS_ACCESS_DENIED, Control(volume, 0x00024000, nullptr, 0, &count, sizeof(count)));
  EXPECT_EQ(0u, TestCdRom::ControlRequests) << "nothing reached the device";
  formatter.HeldByAnotherProgram = 0;
  Close(volume);
}

}  // namespace
