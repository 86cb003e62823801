// Exclusive drive access on the test machine's recorder E: (a blank CD-RW, not mounted): the
// core's reservation keeps a second program out, and every acquire that fails, and every
// release, leaves the drive free for the next program.
#include <gtest/gtest.h>

#include <disc/api_session.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/recorder_helper.h>

#include <cstring>
#include <filesystem>

#include "core_packets.h"
#include "handle_closer.h"
#include "app_machine.h"
#include "machine_environment.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorder - 'A';

// Another program's reservation request on E:, through a core handle of its own; the packet's
// result byte, with the record as answered.
bool OtherProgram(HANDLE Core, ULONG SubCode, ExclusiveAccessRecord* Answer = nullptr, int Drive = kDrive) {
  CommandPacket p = Packet(core::MekGetExclusiveAccess, static_cast<USHORT>('A' + Drive));
  p.Payload.Exclusive.SubCode = SubCode;
  std::strcpy(p.Payload.Exclusive.Owner, "Other");
  if (test::Send(Core, &p) != COMMAND_PACKET_SIZE) return false;
  if (Answer) *Answer = p.Payload.Exclusive;
  return p.Result != 0;
}

class ExclusiveAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    Other.Handle = test::OpenCore();
    ASSERT_NE(INVALID_HANDLE_VALUE, Other.Handle);
  }
  void TearDown() override {
    ReleaseExclusiveDrive(kDrive, kReleasePlain, nullptr);
    test::RemoveApiLibraries();
  }
  // Whether a second program can take the drive now (and gives it back at once).
  bool OtherCanTakeIt(int Drive = kDrive) {
    ExclusiveAccessRecord r{};
    if (!OtherProgram(Other.Handle, EXCLUSIVE_IS_OWN, &r, Drive) || r.Answer != 0) return false;
    const bool taken = OtherProgram(Other.Handle, EXCLUSIVE_RESERVE_MODE1, &r, Drive) && r.Answer == 0;
    OtherProgram(Other.Handle, EXCLUSIVE_RELEASE, nullptr, Drive);
    return taken;
  }
  VolumeHandleTable Handles;
  test::Closer Other{nullptr};
};

TEST_F(ExclusiveAccess, HeldDriveKeepsASecondProgramOutUntilReleased) {
  char holder[kHolderNameSize] = {};
  uint32_t kind = 99, code = 99;
  ASSERT_TRUE(AcquireDriveExclusive(kDrive, holder, &kind, &code));
  EXPECT_EQ(0u, kind);
  EXPECT_EQ(0u, code);
  EXPECT_FALSE(OtherCanTakeIt());
  int ejected = 7;
  EXPECT_EQ(1, ReleaseExclusiveDrive(kDrive, kReleasePlain, &ejected));
  EXPECT_EQ(0, ejected);
  EXPECT_TRUE(OtherCanTakeIt());
}

// A mounted volume (M:, whose drive keeps no reservation of its own) on this version of Windows:
// the core's reservation is asked for and given back, and a release that re-enables the drive
// leaves it enabled.
TEST_F(ExclusiveAccess, AMountedVolumeIsGivenBackReenabled) {
  constexpr int kMounted = 'M' - 'A';
  ASSERT_EQ(1, IsDriveMounted(kMounted, nullptr, nullptr));
  ASSERT_TRUE(AcquireDriveExclusive(kMounted, nullptr, nullptr, nullptr));
  int ejected = 7;
  EXPECT_EQ(1, ReleaseExclusiveDrive(kMounted, kReleaseAndReenable, &ejected));
  EXPECT_EQ(0, ejected);
  EXPECT_TRUE(OtherCanTakeIt(kMounted));
  EXPECT_TRUE(IsDriveEnabled(kMounted));
}

TEST_F(ExclusiveAccess, ARefusalNamesTheHolderAndLeavesNothingHeld) {
  ExclusiveAccessRecord taken{};
  ASSERT_TRUE(OtherProgram(Other.Handle, EXCLUSIVE_RESERVE_MODE1, &taken));
  ASSERT_EQ(0u, taken.Answer);
  ExclusiveAccessRecord seen{};
  ASSERT_TRUE(OtherProgram(Other.Handle, EXCLUSIVE_IS_OWN, &seen));

  char holder[kHolderNameSize];
  std::memset(holder, 0, sizeof holder);
  uint32_t kind = 0, code = 0;
  EXPECT_FALSE(AcquireDriveExclusive(kDrive, holder, &kind, &code));
  EXPECT_EQ(EXCLUSIVE_REFUSED, kind);
  EXPECT_NE(0u, code) << "the holder's code";
  EXPECT_NE('\0', holder[0]) << "the holder's name";
  std::memset(holder, 'x', sizeof holder);
  EXPECT_FALSE(AcquireDriveExclusiveNamed(kDrive, holder, &kind, &code));
  EXPECT_EQ(EXCLUSIVE_REFUSED, kind);
  EXPECT_EQ('x', holder[0]) << "the named form copies no name";
  // The tray lock taken for the acquire is given back when the drive cannot be had.
  EXPECT_FALSE(AcquireDriveAndLockTray(kDrive));

  EXPECT_TRUE(OtherProgram(Other.Handle, EXCLUSIVE_RELEASE));
  EXPECT_TRUE(OtherCanTakeIt());
}

// Without the recorder runtime no write session can start, so a blank disc cannot be prepared:
// everything taken on the way is given back.
TEST_F(ExclusiveAccess, PreparingABlankDiscWithoutTheRecorderRuntimeGivesEverythingBack) {
  ASSERT_FALSE(IsRecorderHelperLoaded());
  char holder[kHolderNameSize] = {};
  EXPECT_FALSE(PrepareDriveForWrite(kDrive, holder));
  EXPECT_TRUE(OtherCanTakeIt());
}

// With the recorder runtime in the system folder the write session is asked for, but the
// machine's drive answers no other handle's commands while the core holds it, so the session
// cannot start: the failure still gives back the reservation and leaves no session open.
TEST_F(ExclusiveAccess, AFailedWriteSessionStillGivesTheDriveBack) {
  test::InstallLibrary(KELPTC_PATH, "Kelptc.DLL");
  ASSERT_TRUE(LoadRecorderHelper());
  RecorderAddress address = 0;
  EXPECT_TRUE(recorder::AddressOfDrive(kDrive, &address));
  char holder[kHolderNameSize] = {};
  EXPECT_FALSE(PrepareDriveForWrite(kDrive, holder));
  EXPECT_TRUE(OtherCanTakeIt());
  uint8_t record[recorder::kReserveRecordSize] = {};
  EXPECT_NE(0, recorder::KWR4VSDQueryReserveEx(record) & 0xFF);
  uint16_t reserved = 1;
  std::memcpy(&reserved, record + recorder::kReservedWordAt, sizeof reserved);
  EXPECT_EQ(0, reserved) << "no write session or hold is left";
  ReleaseRecorderHelper();
  EXPECT_FALSE(IsRecorderHelperLoaded());
  std::filesystem::remove(test::SystemFolder() / "Kelptc.DLL");
}

}  // namespace
