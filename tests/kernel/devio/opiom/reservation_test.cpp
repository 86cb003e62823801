// Reserving the drive through the recorder maker's driver or, without it, through the CD-ROM
// class driver's exclusive access; ejecting at unmount; a medium pulled mid-write.
#include <nt/loader.h>
#include <nt/recorder_reservation.h>
#include <storage/recorder.h>
#include <storage/recorder_reservation_driver.h>

#include <cstring>

#include "optical_machine.h"

namespace {

constexpr ULONG kLetter = 'E';
const char kOurName[] = "Tovanel";
using storage::RecorderReservationDriver;

// Another program's hold on the drive through the class driver's exclusive access.
struct OtherProgramLock {
  PFILE_OBJECT File = nullptr;
  NTSTATUS Status = STATUS_UNSUCCESSFUL;
  NTSTATUS Send(EXCLUSIVE_ACCESS_REQUEST_TYPE Type) {
    CDROM_EXCLUSIVE_LOCK lock{};
    lock.Access.RequestType = Type;
    lock.Access.Flags = CDROM_LOCK_IGNORE_VOLUME;
    std::memcpy(lock.CallerName, "OtherBurner", 11);
    return NtDeviceIoControl(File, IOCTL_CDROM_EXCLUSIVE_ACCESS, &lock, sizeof(lock), nullptr, 0, nullptr);
  }
  OtherProgramLock() {
    EXPECT_EQ(STATUS_SUCCESS, NtOpenDevice(u"\\??\\E:", &File));
  }
  ~OtherProgramLock() {
    if (File) NtCloseFile(File);
  }
};

using Reservation = OpticalMachine;

TEST_F(Reservation, ExclusiveAccessIsTakenUnderOurNameAndGivenBack) {
  Boot("CD-RW");
  DRIVE d = Drive();
  InCore([&] {
    ASSERT_TRUE(d->ReserveDevice(d, 1, 1));
    ASSERT_TRUE(d->ReserveDevice(d, 1, 1)) << "held already";
    CHAR owner[64] = {};
    EXPECT_TRUE(d->IsDeviceReserved(d, owner));
    EXPECT_STREQ(kOurName, owner);
  });
  {
    OtherProgramLock other;
    EXPECT_EQ(STATUS_ACCESS_DENIED, other.Send(ExclusiveAccessLockDevice)) << "a second owner is refused";
  }
  InCore([&] { d->ReleaseDevice(d); });
  OtherProgramLock other;
  EXPECT_EQ(STATUS_SUCCESS, other.Send(ExclusiveAccessLockDevice)) << "released";
  InCore([&] {
    EXPECT_FALSE(d->ReserveDevice(d, 1, 1)) << "another program holds it";
    CHAR owner[64] = {};
    EXPECT_TRUE(d->IsDeviceReserved(d, owner));
    EXPECT_STREQ("OtherBurner", owner);
    EXPECT_FALSE(Layer()->Reserved);
  });
  EXPECT_EQ(STATUS_SUCCESS, other.Send(ExclusiveAccessUnlockDevice));
}

TEST_F(Reservation, RecorderDriverHoldsTheDriveWhenInstalled) {
  ASSERT_EQ(STATUS_SUCCESS, RecorderReservationDriver::Start());
  Boot("CD-RW");
  DRIVE d = Drive();
  EXPECT_EQ(std::vector<ULONG>{KWR4_IOCTL_ATTACH}, RecorderReservationDriver::TakeRequests());
  InCore([&] {
    ASSERT_TRUE(d->ReserveDevice(d, 1, 1));
    EXPECT_EQ(kOurName, RecorderReservationDriver::Holder(kLetter));
    d->ReleaseDevice(d);
    EXPECT_EQ("", RecorderReservationDriver::Holder(kLetter));
    EXPECT_FALSE(Layer()->Reserved);
    EXPECT_FALSE(Layer()->Registered);
  });
  RecorderReservationDriver::HoldFor(kLetter, 1234, "OtherBurner");
  InCore([&] {
    EXPECT_FALSE(d->ReserveDevice(d, 0, 1)) << "held by another client";
    CHAR owner[64] = {};
    EXPECT_TRUE(d->IsDeviceReserved(d, owner));
    EXPECT_STREQ("OtherBurner", owner);
  });
}

TEST_F(Reservation, FailingRecorderDriverLeavesTheExclusiveAccessPath) {
  ASSERT_EQ(STATUS_SUCCESS, RecorderReservationDriver::Start());
  RecorderReservationDriver::FailRequests(true);
  Boot("CD-RW");
  DRIVE d = Drive();
  InCore([&] {
    ASSERT_TRUE(d->ReserveDevice(d, 1, 1));
    d->ReleaseDevice(d);
  });
  EXPECT_EQ(std::vector<ULONG>{KWR4_IOCTL_ATTACH}, RecorderReservationDriver::TakeRequests())
      << "not asked again after the failed attach";
}

TEST_F(Reservation, UnmountWithEjectOpensTheTray) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  auto* recorder = static_cast<storage::Recorder*>(Hardware->Device('E'));
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    o->Table.Close(o);
    EXPECT_EQ(0u, d->Unmount(d, 1));
    EXPECT_FALSE(o->MediaOpen);
    EXPECT_EQ(nullptr, o->OpenedDevice);
    EXPECT_EQ(Low(S1_ENABLED), o->StatusLow);
  });
  EXPECT_TRUE(WaitUntil([&] { return recorder->TrayOpen(); }, "the tray to open",
                        [] { InCore([] { ThreadSleep(10); }); }));
}

TEST_F(Reservation, MediumPulledMidWriteEndsTheWriteWithAnError) {
  Boot("CD-R");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  auto* recorder = static_cast<storage::Recorder*>(Hardware->Device('E'));
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    recorder->InjectRemovalDuringWrite(16);  // inside the first frame
    EXPECT_FALSE(o->Table.WriteFiller(o, 0, 320));
    o->Table.Close(o);
    EXPECT_FALSE(o->MediaOpen) << "the medium is gone";
    EXPECT_FALSE(o->StatusLow & Low(S1_MEDIAPRESENT));
    EXPECT_FALSE(o->Table.EnterWriteMode(o));
  });
}

}  // namespace
