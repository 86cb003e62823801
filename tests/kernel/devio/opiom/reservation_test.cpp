// Reserving the drive through the recorder maker's driver or, without it, through the CD-ROM
// class driver's exclusive access; ejecting at unmount; a medium pulled mid-write.
#include <fscore/config_values.h>
#include <nt/loader.h>
#include <nt/machine.h>
#include <shared/recorder_reservation.h>
#include <nt/scsi.h>
#include <runtime/kcf.h>
#include <storage/recorder.h>
#include <storage/recorder_reservation_driver.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "optical_machine.h"

namespace {

constexpr ULONG kLetter = 'E';
constexpr ULONG kPollSpacingMs = 2000;
// The owner's name expected on both paths, exclusive access and the recorder driver.
const char kOurName[] = "Tovanel";
using storage::RecorderReservationDriver;

// Another program's hold on the drive through the class driver's exclusive access.
struct OtherProgramLock {
  PFILE_OBJECT File = nullptr;
  NTSTATUS Status = STATUS_UNSUCCESSFUL;
  // Sends one lock or unlock request on this object's own file, which the constructor opened.
  NTSTATUS Send(EXCLUSIVE_ACCESS_REQUEST_TYPE Type) {
    CDROM_EXCLUSIVE_LOCK lock{};
    lock.Access.RequestType = Type;
    lock.Access.Flags = CDROM_LOCK_IGNORE_VOLUME;
    // Copies the 11 letters without a terminator; the zeroed structure supplies it.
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
    // The inner scope closes this file again before the layer releases the drive, so the later
    // attempt starts with a file of its own.
    OtherProgramLock other;
    EXPECT_EQ(STATUS_ACCESS_DENIED, other.Send(ExclusiveAccessLockDevice)) << "a second owner is refused";
  }
  // One release undoes both reserves above: a repeated reserve is not counted, as the lock that
  // now succeeds shows.
  InCore([&] { d->ReleaseDevice(d); });
  // Stays alive to the end of the test, since its lock has to be in force while the layer's
  // reserve is refused.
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
  // Started before Boot because the layer attaches to the driver while it starts: the attach is
  // already on record before the first reserve.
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
  // Here the hold exists only in the recorder driver. The refusal below therefore also shows that
  // the layer does not turn to exclusive access when the driver names another holder.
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
  // Set before Boot so that the layer's very first request, the attach, already fails.
  RecorderReservationDriver::FailRequests(true);
  Boot("CD-RW");
  DRIVE d = Drive();
  InCore([&] {
    ASSERT_TRUE(d->ReserveDevice(d, 1, 1));
    d->ReleaseDevice(d);
  });
  // The list is read after a reserve and a release, so a single attach means that both went
  // through exclusive access without another request to the driver.
  EXPECT_EQ(std::vector<ULONG>{KWR4_IOCTL_ATTACH}, RecorderReservationDriver::TakeRequests())
      << "not asked again after the failed attach";
}

// A machine whose product file turns the recorder driver off.
class ReservationWithProductFile : public OpticalMachine {
 protected:
  // Must run before Boot, so that the layer starts with the setting in force. The folder is
  // attached first because the path of drive C: comes from the attached machine.
  void UseProductFile(std::string Plain) {
    ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Folder.c_str()));
    const std::string path = std::string(NtMachineDriveC()) + "/WINDOWS/system32/drivers/PConfig.KCF";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Scrambles in place without changing the length, which is why Plain is taken by value and the
    // same string is written out.
    KcfScramble(reinterpret_cast<PUCHAR>(Plain.data()), static_cast<ULONG>(Plain.size()));
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // InitProductConfig reads it.
    std::ofstream(path, std::ios::binary) << Plain;
    ASSERT_TRUE(InCore([] { return InitProductConfig(); }));
  }
  // The drivers go first, while the test's settings still apply. The machine is detached before
  // the configuration is read again; otherwise the switch could carry over into later tests.
  void TearDown() override {
    OpticalMachine::TearDown();
    NtMachineDetach();
    InCore([] { InitProductConfig(); });  // the defaults again
  }
};

TEST_F(ReservationWithProductFile, RecorderDriverSwitchedOffIsNeverProbed) {
  // The driver is running and could answer, so an empty request list means that the layer chose
  // not to ask.
  ASSERT_EQ(STATUS_SUCCESS, RecorderReservationDriver::Start());
  UseProductFile(";KCF product\r\nUseIMAPI2=1\r\n");
  Boot("CD-RW");
  DRIVE d = Drive();
  EXPECT_TRUE(RecorderReservationDriver::TakeRequests().empty()) << "the driver was asked";
  ASSERT_TRUE(InCore([&] { return d->ReserveDevice(d, 1, 1); }));
  {
    OtherProgramLock other;
    EXPECT_EQ(STATUS_ACCESS_DENIED, other.Send(ExclusiveAccessLockDevice)) << "held through exclusive access";
  }
  InCore([&] { d->ReleaseDevice(d); });
  EXPECT_TRUE(RecorderReservationDriver::TakeRequests().empty());
  EXPECT_EQ("", RecorderReservationDriver::Holder(kLetter));
}

TEST_F(Reservation, UnmountWithEjectOpensTheTray) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  // Leaves the medium open and held in, so the unmount has something to close and a removal lock
  // to lift before the tray can open.
  ASSERT_TRUE(OpenMedium());
  InCore([&] {
    EXPECT_EQ(0u, d->Unmount(d, 1));
    EXPECT_FALSE(o->MediaOpen);
    EXPECT_EQ(nullptr, o->OpenedDevice);
    // Compares the whole low word: every other status bit in it, medium present included, must be
    // gone.
    EXPECT_EQ(Low(S1_ENABLED), o->StatusLow);
  });
  EXPECT_TRUE(WaitForTrayOpen("the tray to open"));
}

// The eject button of a drive this system holds: the drive keeps the medium and tells of the
// request; the next poll's check of the medium pulses EJECTNEEDED, on which the core unmounts
// with eject.
TEST_F(Reservation, EjectButtonOfAHeldDriveUnmountsAndEjects) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  ASSERT_TRUE(OpenMedium());
  InCore([&] {
    ASSERT_TRUE(o->PreventActive);
    // Held, as a mount holds it: the class driver leaves the drive's traffic to the holder.
    ASSERT_TRUE(d->ReserveDevice(d, 1, 1));
    // Puts the last check two seconds back, so that the single poll after the button press asks
    // the drive instead of being skipped.
    ThreadSleep(kPollSpacingMs);
  });
  Recorder()->PressEjectButton();
  ASSERT_FALSE(Recorder()->TrayOpen()) << "removal is prevented";
  InCore([&] { d->PollMedia(d); });
  // The poll only sets the unmount going; the tray opens later, while this wait sleeps in the
  // core.
  EXPECT_TRUE(WaitForTrayOpen("the core's unmount with eject"));
  InCore([&] {
    EXPECT_FALSE(o->StatusHigh & High(S1_EJECTNEEDED)) << "a pulse";
    d->ReleaseDevice(d);
  });
}

TEST_F(Reservation, MediumPulledMidWriteEndsTheWriteWithAnError) {
  Boot("CD-R");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] {
    ASSERT_EQ(o, o->Table.Open(d));
    // Armed before the write starts. With frames of 32 blocks, 16 lies halfway through the first
    // one, so not even one frame is completed.
    Recorder()->InjectRemovalDuringWrite(16);  // inside the first frame
    EXPECT_FALSE(o->Table.WriteFiller(o, 0, 320));
    o->Table.Close(o);
    // Close alone leaves a medium open, as OpenMedium relies on, so a false value here comes from
    // the loss of the medium.
    EXPECT_FALSE(o->MediaOpen) << "the medium is gone";
    EXPECT_FALSE(o->StatusLow & Low(S1_MEDIAPRESENT));
    EXPECT_FALSE(o->Table.EnterWriteMode(o));
  });
}

}  // namespace
