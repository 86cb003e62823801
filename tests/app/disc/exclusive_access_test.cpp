// Exclusive drive access on the test machine's recorder E: (a blank CD-RW, not mounted): the
// core's reservation keeps a second program out, and every acquire that fails, and every
// release, leaves the drive free for the next program.
#include <gtest/gtest.h>

#include <disc/api_session.h>
#include <disc/drive_status.h>
#include <disc/exclusive_access.h>
#include <disc/recorder_helper.h>
#include <disc/storage_sequences.h>

#include <shared/os_version.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "api/api_fixture.h"
#include "outside/storage_device.h"
#include "app_machine.h"
#include "machine_environment.h"
#include "other_program.h"
#include "recorder_runtime.h"
#include "registry_keys.h"
#include "tray_probe.h"

namespace {

using namespace disc;

constexpr int kDrive = test::kRecorder - 'A';

using test::RecorderRuntime;

class ExclusiveAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::StartSessionOverRealLibrary(nullptr, &Handles));
    ASSERT_TRUE(Other.Opened());
    // A drive written to shortly before rewinds itself on a timer and lets every reservation go
    // then: rewound now, it keeps this test's reservations until the test gives them back.
    test::Closer core{test::OpenCore()};
    ASSERT_TRUE(test::RunOperation(core.Handle, static_cast<USHORT>('A' + kDrive), OP_REWIND));
  }
  void TearDown() override {
    ReleaseExclusiveDrive(kDrive, kReleasePlain, nullptr);
    test::RemoveApiLibraries();
  }
  bool OtherCanTakeIt(int Drive = kDrive) { return Other.CanTake(Drive); }
  VolumeHandleTable Handles;
  test::OtherProgram Other;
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
  ASSERT_TRUE(Other.Ask(kDrive, EXCLUSIVE_RESERVE_MODE1, &taken));
  ASSERT_EQ(0u, taken.Answer);
  ExclusiveAccessRecord seen{};
  ASSERT_TRUE(Other.Ask(kDrive, EXCLUSIVE_IS_OWN, &seen));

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

  EXPECT_TRUE(Other.Ask(kDrive, EXCLUSIVE_RELEASE));
  EXPECT_TRUE(OtherCanTakeIt());
}

// A hold that ends within the retries is waited out; one that lasts is refused after them, with
// the holder named and nothing taken.
TEST_F(ExclusiveAccess, RetryingAcquireWaitsOutAShortHoldOnly) {
  ExclusiveAccessRecord taken{};
  ASSERT_TRUE(Other.Ask(kDrive, EXCLUSIVE_RESERVE_MODE1, &taken));
  ASSERT_EQ(0u, taken.Answer);
  std::thread letGo([&] {
    Sleep(1500);
    EXPECT_TRUE(Other.Ask(kDrive, EXCLUSIVE_RELEASE));
  });
  uint32_t kind = 99, code = 99;
  const bool held = AcquireDriveExclusiveRetrying(kDrive, nullptr, &kind, &code);
  letGo.join();
  ASSERT_TRUE(held) << "kind " << kind << " code " << code;
  EXPECT_FALSE(OtherCanTakeIt());
  EXPECT_EQ(1, ReleaseExclusiveDrive(kDrive, kReleasePlain, nullptr));

  ASSERT_TRUE(Other.Ask(kDrive, EXCLUSIVE_RESERVE_MODE1, &taken));
  char holder[kHolderNameSize] = {};
  EXPECT_FALSE(AcquireDriveExclusiveRetrying(kDrive, holder, &kind, &code));
  EXPECT_EQ(EXCLUSIVE_REFUSED, kind);
  EXPECT_NE('\0', holder[0]) << "the holder's name";
  EXPECT_TRUE(Other.Ask(kDrive, EXCLUSIVE_RELEASE));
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

// With the recorder runtime in the system folder an unmounted disc is prepared: the write
// session starts and the tray is locked, the drive held; the release after the write gives all
// three back.
TEST_F(ExclusiveAccess, AnUnmountedDiscIsPreparedWithAWriteSessionAndGivenBack) {
  RecorderRuntime runtime;
  ASSERT_TRUE(runtime.Loaded);
  const auto reservedWord = [] {
    uint8_t record[recorder::kReserveRecordSize] = {};
    EXPECT_NE(0, recorder::KWR4VSDQueryReserveEx(record) & 0xFF);
    uint16_t reserved = 0;
    std::memcpy(&reserved, record + recorder::kReservedWordAt, sizeof reserved);
    return reserved;
  };
  ASSERT_EQ(0, IsDriveMounted(kDrive, nullptr, nullptr)) << "the blank disc has no volume";
  char holder[kHolderNameSize] = {};
  ASSERT_TRUE(PrepareDriveForWrite(kDrive, holder));
  EXPECT_EQ(1, reservedWord()) << "the write session is open";
  EXPECT_TRUE(test::TrayLocked(kDrive));
  EXPECT_FALSE(OtherCanTakeIt());

  EXPECT_EQ(1, ReleaseDriveAfterWrite(kDrive));
  EXPECT_EQ(0, reservedWord()) << "no write session or hold is left";
  EXPECT_FALSE(test::TrayLocked(kDrive));
  EXPECT_TRUE(OtherCanTakeIt());
}

// Another recording program holds the recorder through the maker's reservation driver, so the
// core cannot reserve it: the runtime's query reports the drive reserved, and the preparation
// tries again each second until the other program lets go, then prepares the unmounted disc.
TEST_F(ExclusiveAccess, PreparingTriesAgainUntilAnotherRecordingProgramLetsGo) {
  RecorderRuntime runtime;
  ASSERT_TRUE(runtime.Loaded);
  ASSERT_TRUE(Other.HoldThroughRecorderDriver(kDrive, true));
  const size_t before = RecorderRuntime::Calls().size();
  const auto askedAfter = [&](const char* Call) { return RecorderRuntime::Calls().find(Call, before) != std::string::npos; };
  // Lets go once the preparation has asked the runtime and is trying again.
  std::thread other([&] {
    EXPECT_TRUE(WaitUntil([&] { return askedAfter("KWR4VSDQueryReserveEx reserved"); }, "the reservation query",
                          [] { Sleep(20); }, std::chrono::seconds(60)));
    EXPECT_TRUE(Other.HoldThroughRecorderDriver(kDrive, false));
  });
  char holder[kHolderNameSize] = {};
  const bool prepared = PrepareDriveForWrite(kDrive, holder);
  other.join();
  ASSERT_TRUE(prepared);
  EXPECT_TRUE(askedAfter("KWR4VSDStartWriteSession")) << RecorderRuntime::Calls().substr(before);
  EXPECT_TRUE(test::TrayLocked(kDrive));
  EXPECT_FALSE(OtherCanTakeIt());
  EXPECT_EQ(1, ReleaseDriveAfterWrite(kDrive));
  EXPECT_TRUE(OtherCanTakeIt());
}

// The other program keeps the recorder: after ten more tries a second apart the preparation
// gives up, with no write session started, the tray unlocked and nothing held.
TEST_F(ExclusiveAccess, PreparingGivesUpWhenAnotherRecordingProgramKeepsTheRecorder) {
  RecorderRuntime runtime;
  ASSERT_TRUE(runtime.Loaded);
  ASSERT_TRUE(Other.HoldThroughRecorderDriver(kDrive, true));
  const size_t before = RecorderRuntime::Calls().size();
  char holder[kHolderNameSize] = {};
  const DWORD start = GetTickCount();
  const bool prepared = PrepareDriveForWrite(kDrive, holder);
  const DWORD took = GetTickCount() - start;
  EXPECT_TRUE(Other.HoldThroughRecorderDriver(kDrive, false));
  EXPECT_FALSE(prepared);
  EXPECT_GE(took, 9000u) << "ten more tries, a second after each";
  const std::string calls = RecorderRuntime::Calls().substr(before);
  EXPECT_NE(std::string::npos, calls.find("KWR4VSDQueryReserveEx reserved")) << calls;
  EXPECT_EQ(std::string::npos, calls.find("KWR4VSDStartWriteSession")) << calls;
  EXPECT_FALSE(test::TrayLocked(kDrive));
  EXPECT_TRUE(OtherCanTakeIt());
}

// Another recording program holds the recorder through its maker's reservation driver: the
// storage library refuses the drive and names the holder, so an eject through it leaves the disc
// where it is; once the program lets go, the library has the drive.
TEST_F(ExclusiveAccess, TheStorageLibraryRefusesADriveAnotherProgramReserved) {
  ASSERT_TRUE(Other.HoldThroughRecorderDriver(kDrive, true));
  storage::Device device(kDrive);
  ASSERT_TRUE(device.Found());
  ASSERT_EQ(KQ_OK, device.Open());
  for (const uint32_t mode : {KQ_EXCLUSIVE_PROBE, KQ_EXCLUSIVE_ACQUIRE}) {
    char holder[KQ_HOLDER_LENGTH] = {};
    EXPECT_EQ(KQ_ERROR_HELD, KQ_StorageDevice_ExclusiveAccess(device.Handle(), mode, &storage::kApplicationId, holder));
    EXPECT_STREQ("Other", holder);
  }
  device.Close();
  EXPECT_EQ(0, EjectViaStorage(kDrive));
  EXPECT_TRUE(IsMediaPresent(kDrive));

  ASSERT_TRUE(Other.HoldThroughRecorderDriver(kDrive, false));
  ASSERT_EQ(KQ_OK, device.Open());
  EXPECT_EQ(KQ_OK, device.Acquire(KQ_EXCLUSIVE_PROBE));
}

// A machine that reports Windows XP: its programs lock a mounted volume instead of asking the
// core. This program has read its own version already, so the acquire runs in a program of its
// own (EXCLUSIVE_PROGRAM_PATH), which holds the drive while the test looks and then releases it.
class ExclusiveAccessOnXp : public ExclusiveAccess {
 protected:
  static constexpr int kVolume = test::kDrive - 'A';
  static constexpr char kFile[] = "M:\\exclusive_access_test.txt";

  // What the program saw, from its exit code.
  struct Seen {
    explicit Seen(DWORD Code)
        : Held{(Code & 0xF) != 0},
          Kind{(Code >> 4) & 0xF},
          Error{(Code >> 8) & 0xFFFF},
          Released{((Code >> 24) & 1) != 0},
          WindowsMajor{Code >> 28} {}
    bool Held;
    uint32_t Kind, Error;
    bool Released;
    uint32_t WindowsMajor;
  };

  void SetUp() override {
    ExclusiveAccess::SetUp();
    ASSERT_EQ(1, IsDriveMounted(kVolume, nullptr, nullptr));
    OSVERSIONINFOA mine{};
    mine.dwOSVersionInfoSize = sizeof mine;
    ASSERT_TRUE(GetVersionExA(&mine)) << "this program's version is read before the machine's changes";
    ASSERT_GE(mine.dwMajorVersion, 6u);
    test::StoreText(HKEY_LOCAL_MACHINE, os_version::kNtKey, os_version::kNtVersionValue, "5.1");
    test::StoreText(HKEY_LOCAL_MACHINE, os_version::kNtKey, os_version::kNtBuildValue, "2600");
  }
  void TearDown() override {
    DeleteFileA(kFile);
    ExclusiveAccess::TearDown();
  }
  static HANDLE OpenFile() {
    return CreateFileA(kFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  }

  // Runs the program on M:, calls Look while it holds what it acquired, and answers what it saw;
  // nothing when it did not get that far or did not end.
  std::optional<Seen> AcquireInAnotherProgram(const std::function<void()>& Look) {
    constexpr DWORD kAcquireLimitMs = 80000, kEndLimitMs = 30000;
    HANDLE acquired = CreateEventA(nullptr, TRUE, FALSE, "ExclusiveAccessOnXpAcquired");
    HANDLE looked = CreateEventA(nullptr, TRUE, FALSE, "ExclusiveAccessOnXpLooked");
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    std::string line = "exclusive_access_program M ExclusiveAccessOnXpAcquired ExclusiveAccessOnXpLooked";
    std::optional<Seen> seen;
    if (acquired && looked &&
        CreateProcessA(EXCLUSIVE_PROGRAM_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info)) {
      const HANDLE either[] = {acquired, info.hProcess};
      const DWORD first = WaitForMultipleObjects(2, either, FALSE, kAcquireLimitMs);
      if (first == WAIT_OBJECT_0) Look();
      else ADD_FAILURE() << "the program did not acquire the drive (" << first << ")";
      SetEvent(looked);
      DWORD code = 0;
      if (WaitForSingleObject(info.hProcess, kEndLimitMs) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code))
        seen.emplace(code);
      else TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    if (acquired) CloseHandle(acquired);
    if (looked) CloseHandle(looked);
    return seen;
  }

  test::ValueKept Version_{HKEY_LOCAL_MACHINE, os_version::kNtKey, os_version::kNtVersionValue};
  test::ValueKept Build_{HKEY_LOCAL_MACHINE, os_version::kNtKey, os_version::kNtBuildValue};
};

// Acquiring locks the volume (no file can be opened on it, while another program can still
// reserve the drive through the core); releasing unlocks it.
TEST_F(ExclusiveAccessOnXp, AMountedVolumeIsLockedAndUnlockedAgain) {
  const std::optional<Seen> seen = AcquireInAnotherProgram([&] {
    HANDLE file = OpenFile();
    EXPECT_EQ(INVALID_HANDLE_VALUE, file) << "the volume is locked";
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    EXPECT_TRUE(OtherCanTakeIt(kVolume));
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(5u, seen->WindowsMajor);
  EXPECT_TRUE(seen->Held);
  EXPECT_EQ(0u, seen->Kind);
  EXPECT_EQ(0u, seen->Error);
  EXPECT_TRUE(seen->Released);
  HANDLE file = OpenFile();
  EXPECT_NE(INVALID_HANDLE_VALUE, file) << "unlocked again: " << GetLastError();
  CloseHandle(file);
}

// A file open on the volume: the lock fails and is reported as such (kind 2 with the system's
// error), with no reservation through the core in its place.
TEST_F(ExclusiveAccessOnXp, AVolumeThatCannotBeLockedIsReportedAsALockFailure) {
  HANDLE file = OpenFile();
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  const std::optional<Seen> seen = AcquireInAnotherProgram([&] { EXPECT_TRUE(OtherCanTakeIt(kVolume)); });
  CloseHandle(file);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(5u, seen->WindowsMajor);
  EXPECT_FALSE(seen->Held);
  EXPECT_EQ(EXCLUSIVE_LOCK_FAILED, seen->Kind);
  EXPECT_NE(0u, seen->Error) << "the lock's system error";
}

}  // namespace
