// The drive command library against the test machine's recorder E: (a blank CD-RW): its
// queries through the drive access library, its SCSI commands through the pass-through, and
// the unmount with eject.
#include <gtest/gtest.h>
#include <wait_until.h>

#include <disc/api_binding.h>
#include <disc/api_session.h>
#include <disc/ccilib.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "machine_environment.h"
#include "app_machine.h"

namespace {

constexpr int kDrive = test::kRecorder - 'A';
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint32_t kDiscInformationLength = 34;
constexpr uint8_t kDiscStatusMask = 0x03, kDiscErasable = 0x10;
constexpr uint32_t kNotReady = SCSISTAT_CHECK_CONDITION;

// Runs a drive operation on E: to its end; whether it succeeded.
bool RunOperation(ULONG Type) {
  const ULONG op = disc::api::MekStartAsyncOp(test::kRecorder, 0, Type, 0, nullptr, nullptr);
  OperationStatus status{};
  const bool ended = op && WaitUntil([&] { return disc::api::MekGetOpStatus(op, &status) && status.State == OPSTATE_FINISHED; },
                                     "the operation to end");
  if (op) disc::api::MekFreeOpHandle(op);
  return ended && status.Result == RESULT_SUCCESS;
}

// The library bound and its instance made, as the application's session does it.
struct CciOnMachine : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles)); }
  void TearDown() override { test::RemoveApiLibraries(); }
  disc::VolumeHandleTable Handles;
};

TEST(CciWithoutLibrary, UnmountEjectNeedsTheDriveAccessLibrary) {
  ASSERT_FALSE(disc::api::IsApiDllLoaded());
  EXPECT_EQ(kCciApiNotLoaded, CCI_UnmountEject(kDrive));
}

TEST_F(CciOnMachine, QueryDriveReadsTheCapabilitiesPageAndBuffer) {
  CciDriveIdentity identity;
  CciDriveDetails details;
  std::memset(&identity, 0x5A, sizeof identity);
  std::memset(&details, 0x5A, sizeof details);
  ASSERT_EQ(kCciSuccess, CCI_QueryDrive(kDrive, &identity, &details));
  EXPECT_EQ(CCI_KNOWN_BUFFER | CCI_KNOWN_CURRENT_SPEED | CCI_KNOWN_SPEEDS, details.Known);
  EXPECT_NE(0u, details.WriteSpeeds) << "the recorder lists its write speeds";
  EXPECT_GE(details.CurrentWriteSpeed, 1u);
  EXPECT_EQ(details.WriteSpeeds, details.WriteSpeeds2);
  EXPECT_TRUE(details.MediaProfiles & CCI_PROFILE_CDRW);
  EXPECT_EQ(0, details.Reserved[0]) << "the record was cleared";
  char name[kCciDriveNameSize + 1] = {};
  ASSERT_LT(0, disc::api::MekGetDriveName(test::kRecorder, name, sizeof name));
  EXPECT_EQ(0, std::strncmp(name, identity.ShortName, sizeof identity.ShortName));
  EXPECT_EQ(0, std::strncmp(name, identity.Name, kCciFirmwareAt));

  // Either record alone; the details need no enabled drive.
  EXPECT_EQ(kCciSuccess, CCI_GetDriveDetails(kDrive, nullptr, &details));
  EXPECT_EQ(kCciSuccess, CCI_QueryDrive(kDrive, &identity, nullptr));
}

TEST_F(CciOnMachine, MediaInfoDescribesTheBlankCdRw) {
  CciMediaInfo media;
  std::memset(&media, 0x5A, sizeof media);
  ASSERT_EQ(kCciSuccess, CCI_GetMediaInfo(kDrive, &media));
  EXPECT_TRUE(media.Flags & CCI_MEDIA_REWRITABLE) << std::hex << media.Flags;
  EXPECT_FALSE(media.Flags & (CCI_MEDIA_WRITE_ONCE | CCI_MEDIA_READ_ONLY)) << std::hex << media.Flags;
  EXPECT_EQ(0u, media.OpenSession) << "a blank disc has no open session";
  EXPECT_EQ(0, media.Reserved[0]);
}

// A disabled drive still has its capabilities read, but no identity for the enabled-only query.
TEST_F(CciOnMachine, ADisabledDriveHasDetailsButNoIdentity) {
  ASSERT_TRUE(RunOperation(OP_DISABLE));
  CciDriveIdentity identity;
  CciDriveDetails details;
  EXPECT_EQ(kCciFailed, CCI_QueryDrive(kDrive, &identity, &details));
  EXPECT_TRUE(details.Known & CCI_KNOWN_SPEEDS);
  EXPECT_EQ(kCciSuccess, CCI_GetDriveDetails(kDrive, &identity, &details));
  EXPECT_NE('\0', identity.Name[0]);
  EXPECT_TRUE(RunOperation(OP_ENABLE));
  EXPECT_TRUE(test::RecorderSettles("the drive to be enabled again"));
}

// The caller's buffer is not 8-byte aligned: the answer still reaches it through the copy.
TEST_F(CciOnMachine, ScsiCommandReadsDiscInformationIntoAnUnalignedBuffer) {
  alignas(8) uint8_t storage[kDiscInformationLength + 1];
  std::memset(storage, 0xEE, sizeof storage);
  uint8_t* data = storage + 1;
  const uint8_t cdb[10] = {kReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, kDiscInformationLength, 0};
  ASSERT_EQ(kCciSuccess, ScsiCommand(kDrive, CCI_DATA_IN, kDiscInformationLength, data, sizeof cdb, cdb));
  EXPECT_EQ(0, data[2] & kDiscStatusMask) << "blank";
  EXPECT_TRUE(data[2] & kDiscErasable) << "a CD-RW";
  EXPECT_EQ(0xEE, storage[0]) << "nothing before the buffer was touched";

  // A command the drive refuses is a failure; a drive without a volume cannot be opened.
  const uint8_t unknown[6] = {0xFF};
  EXPECT_EQ(kCciFailed, ScsiCommand(kDrive, 0, 0, nullptr, sizeof unknown, unknown));
  EXPECT_EQ(kCciVolumeNotOpened, ScsiTestUnitReady('Q' - 'A'));
}

// Ejected through the core, the drive has no medium until START STOP UNIT loads it again.
TEST_F(CciOnMachine, UnmountEjectTakesTheDiscOutAndLoadBringsItBack) {
  ASSERT_EQ(SCSISTAT_GOOD, ScsiTestUnitReady(kDrive));
  ASSERT_EQ(kCciSuccess, CCI_UnmountEject(kDrive));
  EXPECT_EQ(kNotReady, ScsiTestUnitReady(kDrive));
  EXPECT_EQ(SCSISTAT_GOOD, ScsiLoadMedium(kDrive));
  EXPECT_TRUE(WaitUntil([] { return ScsiTestUnitReady(kDrive) == SCSISTAT_GOOD; }, "the disc to be ready again",
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
  EXPECT_TRUE(test::RecorderSettles("the core to see the disc again"));

  // On a disabled drive the unmount ends with RESULT_DISABLED, neither success nor plain
  // failure: it is still a failure.
  ASSERT_TRUE(RunOperation(OP_DISABLE));
  EXPECT_EQ(kCciFailed, CCI_UnmountEject(kDrive));
  EXPECT_TRUE(RunOperation(OP_ENABLE));
  EXPECT_TRUE(test::RecorderSettles("the drive to be enabled again"));
}

}  // namespace
