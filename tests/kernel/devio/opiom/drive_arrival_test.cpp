// Drives that arrive and leave while the machine runs: optical ones are attached and released,
// others are left to their own layers.
#include <edmcore/edm.h>

#include "../edmcore/test_machine_drive.h"
#include "opiom_data.h"
#include "optical_machine.h"

namespace {

storage::DriveDescription ExtraDrive(const std::string& Folder, char Letter, storage::DriveKind Kind, UCHAR Target,
                                     const char* Product, const char* NewMedium) {
  storage::DriveDescription d = TestMachineDrive(Folder, Letter, Kind, Target, Product);
  d.Medium = std::string("media/") + Letter + ".img";
  d.NewMedium = NewMedium;
  return d;
}

bool Attached(ULONG Letter) {
  return InCore([&] {
    ::Drive* d = FindDriveByLetter(Letter);
    return d && OpioFromDrive(&d->Table) != nullptr;
  });
}

using DriveArrival = OpticalMachine;

TEST_F(DriveArrival, OpticalDrivesComeAndGoOthersAreLeftAlone) {
  Boot("CD-RW");
  std::string error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->AddDrive(ExtraDrive(Folder, 'F', storage::DriveKind::Recorder, 2,
                                                          "VIRTUAL RECORDER", "DVD+RW"),
                                               &error))
      << error;
  ASSERT_EQ(STATUS_SUCCESS, Hardware->AddDrive(ExtraDrive(Folder, 'T', storage::DriveKind::Tape, 3,
                                                          "VIRTUAL TAPE", "DDS-3"),
                                               &error))
      << error;
  Settle();
  EXPECT_TRUE(Attached('F'));
  EXPECT_FALSE(Attached('T')) << "a tape is no optical drive";
  ASSERT_EQ(STATUS_SUCCESS, Hardware->RemoveDrive('F', &error)) << error;
  Settle();
  EXPECT_TRUE(WaitUntil([] { return !Attached('F'); }, "the drive's release", [] { InCore([] { ThreadSleep(10); }); }));
  EXPECT_TRUE(Attached('E'));
}

// A full rescan of the device manager, which waits until no device is open: the layer purges
// its drives before it, keeps them attached and listed, and takes them up again afterwards on
// the rescanned devices.
TEST_F(DriveArrival, RescanKeepsTheDrivesOnTheRescannedDevices) {
  Boot("CD-RW");
  DRIVE d = Drive();
  OpioDrive* o = Layer();
  InCore([&] { EXPECT_EQ(0u, d->Unmount(d, 0)); });
  ASSERT_EQ(nullptr, o->OpenedDevice);
  ASSERT_TRUE(EdmDeviceRefresh(EDM_REFRESH_NOW));
  Settle();
  EXPECT_FALSE(EdmDeviceRefresh(EDM_REFRESH_QUERY)) << "the rescan was put off";
  EXPECT_EQ(d, Drive()) << "the drive stays attached";
  EXPECT_EQ(o, Layer()) << "its object stays listed";
  EXPECT_EQ(o, g_OpioDrives);
  EXPECT_EQ(nullptr, o->Next) << "attached once";
  InCore([&] {
    EXPECT_EQ(o, o->Table.Open(d)) << "the rescanned device answers";
    EXPECT_TRUE(o->MediaOpen);
    o->Table.Close(o);
  });
}

}  // namespace
