// Drives that arrive and leave while the machine runs: optical ones are attached and released,
// others are left to their own layers.
#include "optical_machine.h"
#include "../edmcore/test_machine_drive.h"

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

}  // namespace
