// The API session over a scripted stand-in of the drive access library, loaded by name from the
// machine's system folder as the application loads the real one: how the session starts and
// ends, what it pushes to the core, and how each notification reaches the main window.
#include <disc/api_binding.h>
#include <disc/api_session.h>
#include <disc/drive_status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app_machine.h"
#include "fake_api_state.h"
#include "registry_keys.h"
#include "virtual_clock.h"

namespace {

using disc::kEjectBlockedFlag;
using disc::kWritableFlag;
using test::NotifiedWindow;
typedef std::vector<std::pair<WPARAM, LPARAM>> Notes;

constexpr int kD = 'D', kE = 'E', kF = 'F';

class SessionOverScript : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    test::RemoveApiLibraries();
    test::RemoveTree(HKEY_CURRENT_USER, disc::kSettingsKey);
    test::InstallLibrary(FAKE_API_PATH, disc::api::kPreferredLibrary);
    // Loaded here so that each test starts from a fresh script, whatever an unload left.
    ASSERT_TRUE(disc::api::LoadApiDll());
    Script() = FakeApiState();
  }
  void TearDown() override { test::RemoveApiLibraries(); }

  // The script of the library the session loaded.
  FakeApiState& Script() {
    HMODULE library = LoadLibraryA(disc::api::kPreferredLibrary);
    EXPECT_NE(nullptr, library);
    FARPROC p = library ? GetProcAddress(library, "FakeApiStateOf") : nullptr;
    if (library) FreeLibrary(library);  // the session's own load keeps it
    FakeApiStateOfFunction of = nullptr;
    std::memcpy(&of, &p, sizeof of);
    static FakeApiState none;
    return of ? *of() : none;
  }
  bool Called(const char* Name) {
    const auto& calls = Script().Calls;
    return std::find(calls.begin(), calls.end(), Name) != calls.end();
  }
  // A drive whose medium the core has mounted.
  void MountedDrive(int Letter, ULONG Status3 = 0) {
    FakeDrive& d = Script().Drives[Letter - 'A'];
    d.Exists = true;
    d.Status1 = S1_ENABLED | S1_MEDIAPRESENT | S1_PHYSMOUNTED | S1_PHYSFORMATTED | S1_PHYSWRITABLE;
    d.Status2 = S2_RECOGNIZED;
    d.Status3 = Status3;
  }
  // The library calls the session's callback on the main window's thread.
  void Deliver(std::initializer_list<std::pair<ULONG, ULONG>> Batch) {
    for (const auto& n : Batch) Script().Notifications.push_back(n);
    ASSERT_NE(nullptr, Script().Callback);
    Script().Callback(Script().Context);
    NotifiedWindow::Pump();
  }

  NotifiedWindow Main;
  disc::VolumeHandleTable Table;
};

TEST_F(SessionOverScript, TheSessionStartsOnceAndEndsWithTheLastRelease) {
  // Held, so that its script can be read after the session freed it.
  HMODULE hold = LoadLibraryA(disc::api::kPreferredLibrary);
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  EXPECT_EQ(2, disc::ApiSessionCount());
  EXPECT_EQ(&Table, disc::SessionVolumeHandles());
  const std::vector<std::string> started = {"MekInitInstance", "MekInitCallbacks1", "MekCallOnUserNotification",
                                            "MekBlockEjectingMountedMedia", "MekGetCurrentConfigValues"};
  std::vector<std::string> calls = Script().Calls;
  calls.resize(std::min(calls.size(), started.size()));
  EXPECT_EQ(started, calls) << "one instance, window and registration";
  EXPECT_EQ(1, std::count(Script().Calls.begin(), Script().Calls.end(), "MekInitInstance"));

  EXPECT_EQ(1, disc::ReleaseApiSession(true, false));
  EXPECT_EQ(&Table, disc::SessionVolumeHandles()) << "kept while a start is left";
  EXPECT_TRUE(disc::api::IsApiDllLoaded());
  EXPECT_FALSE(Called("MekTermInstance"));
  FakeApiState& script = Script();
  script.Drives['E' - 'A'].Exists = true;
  ULONG caps = 0;
  EXPECT_EQ(1, disc::api::MekGetDriveCaps(kE, &caps)) << "bound while the session runs";
  EXPECT_EQ(0, disc::ReleaseApiSession(true, false));
  for (const char* ended : {"MekUnBlockEjectingMountedMedia", "MekCancelCallback", "MekTermInstance"})
    EXPECT_TRUE(std::find(script.Calls.begin(), script.Calls.end(), ended) != script.Calls.end()) << ended;
  EXPECT_FALSE(disc::api::IsApiDllLoaded());
  EXPECT_EQ(nullptr, disc::SessionVolumeHandles()) << "the caller's table is not held past the end";
  EXPECT_EQ(0, disc::api::MekGetDriveCaps(kE, &caps)) << "a stub after the end answers its missing result";
  EXPECT_EQ(0, disc::ReleaseApiSession(true, false)) << "nothing left to end";
  FreeLibrary(hold);
}

// An operation that never finishes is waited for up to the limit (on the virtual clock, so
// without real delay) and then counts as failed; one that finishes ends the wait at once.
TEST_F(SessionOverScript, AnOperationIsWaitedForOnlyUpToTheLimit) {
  ASSERT_TRUE(disc::InitApiSession(nullptr, &Table, false));
  constexpr int kDriveE = 'E' - 'A';
  EXPECT_TRUE(disc::MountVolumeAndWait(kDriveE));
  Script().OperationState = OPSTATE_RUNNING;
  {
    testtools::VirtualClock clock{TRUE};
    const DWORD started = GetTickCount();
    EXPECT_FALSE(disc::MountVolumeAndWait(kDriveE));
    const DWORD waited = GetTickCount() - started;
    EXPECT_GE(waited, disc::kOperationWaitLimitMs);
    EXPECT_LT(waited, disc::kOperationWaitLimitMs + 2 * disc::kOperationPollMs);
  }
  EXPECT_EQ(2, std::count(Script().Calls.begin(), Script().Calls.end(), "ZEVOperationFree"))
      << "the operation given up on is freed too";
  EXPECT_EQ(0, disc::ReleaseApiSession(true, false));
}

// A library some other part of the application loaded first still gets its instance, window
// and registration from the session's first start.
TEST_F(SessionOverScript, TheFirstStartMakesTheInstanceWhoeverLoadedTheLibrary) {
  ASSERT_TRUE(disc::api::IsApiDllLoaded());
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  EXPECT_TRUE(Called("MekInitInstance"));
  EXPECT_NE(nullptr, Script().Callback);
}

TEST_F(SessionOverScript, AFailedInstanceLeavesTheSessionCountedAndQuiet) {
  Script().InstanceFails = true;
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  EXPECT_EQ(1, disc::ApiSessionCount());
  EXPECT_FALSE(Called("MekInitCallbacks1"));
  EXPECT_EQ(nullptr, Script().Callback) << "no registration without an instance";
}

TEST_F(SessionOverScript, FencedDrivesAreWriteEnabledAtTheStart) {
  Script().Drives['E' - 'A'].Exists = true;
  Script().Drives['E' - 'A'].Fenced = true;
  Script().Drives['F' - 'A'].Exists = true;
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  EXPECT_EQ((std::vector<std::pair<int, ULONG>>{{kE, OP_ENABLEWRITES}}), Script().Started);
  EXPECT_TRUE(Called("ZEVOperationFree")) << "freed at once";
}

TEST_F(SessionOverScript, TheUsersSettingsArePushedToTheCore) {
  Script().Current.Flags0 = CONFIG_F0_ALLOWEASYWRITE;
  Script().Current.Flags1 = CONFIG_F1_USEUDF15;
  Script().Current.Application = CONFIG_APP_DRTDM;
  test::StoreDword(HKEY_CURRENT_USER, disc::kSettingsKey, "MountBlank", 1);
  test::StoreDword(HKEY_CURRENT_USER, disc::kSettingsKey, "UseMRW", 0);
  test::StoreDword(HKEY_CURRENT_USER, disc::kSettingsKey, "UseUDF15", 1);
  test::StoreDword(HKEY_CURRENT_USER, disc::kSettingsKey, "VerifyRW", 7);
  test::StoreDword(HKEY_CURRENT_USER, disc::kSettingsKey, "WriteProtect", 1);
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  const ConfigValues& pushed = Script().Pushed;
  EXPECT_EQ(ULONG(CONFIG_F0_BLANKMOUNT), pushed.Flags0) << "MountBlank on, UseMRW off";
  EXPECT_EQ(0u, pushed.Flags1) << "UseUDF15 = 1 clears the item";
  EXPECT_EQ(CONFIG_APP_DRTDM | CONFIG_APP_VERIFYFORMAT | CONFIG_APP_WRITEPROTECT, pushed.Application)
      << "UseDRTDM absent: as the core had it";
  test::RemoveTree(HKEY_CURRENT_USER, disc::kSettingsKey);
  EXPECT_EQ(LONG(ERROR_FILE_NOT_FOUND), disc::PushUserConfigValues()) << "no settings key";
}

TEST_F(SessionOverScript, NotificationsReachTheMainWindowWhereverTheyStandInABatch) {
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  MountedDrive(kD);
  MountedDrive(kE, S3_WRITABLE);
  MountedDrive(kF, S3_WRITABLE);
  Deliver({{kE, NOTIFY_EJECTBLOCKED}});
  EXPECT_EQ((Notes{{4 | kEjectBlockedFlag, 0}}), NotifiedWindow::Seen());
  const auto& calls = Script().Calls;
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "MekBlockEjectHeartbeat") != calls.end());

  NotifiedWindow::Seen().clear();
  Deliver({{kD, NOTIFY_MEDIACHANGED}, {kE, NOTIFY_MEDIACHANGED}, {kF, NOTIFY_BLANKFORMATDONE},
           {kD, NOTIFY_EJECTBLOCKED}, {0, NOTIFY_MEDIACHANGED}, {'?', NOTIFY_MEDIACHANGED}});
  // D first, without the writable check; E drained, with it; 37 and 36 handled though not first
  // (the posted 36 arrives after the sent ones); a notification naming no drive is passed over.
  EXPECT_EQ((Notes{{3, 0}, {4, 0}, {4 | kWritableFlag, 0}, {5, disc::kBlankFormatDoneNote}, {3 | kEjectBlockedFlag, 0}}),
            NotifiedWindow::Seen());
  EXPECT_TRUE(Script().Notifications.empty());
  EXPECT_NE(nullptr, Script().Callback) << "registered again";
}

TEST_F(SessionOverScript, AMountingDriveIsPolledUntilItsVolumeIsThere) {
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  MountedDrive(kE, S3_BUSY | S3_MOUNTING);
  Script().Drives['E' - 'A'].Status2 = 0;
  Script().Drives['E' - 'A'].MountingReads = 4;
  Deliver({{kE, NOTIFY_MEDIACHANGED}});
  EXPECT_EQ((Notes{{4, 0}}), NotifiedWindow::Seen());

  // A drive that cannot be read is passed over.
  NotifiedWindow::Seen().clear();
  Script().Drives['E' - 'A'].StatusFails = true;
  Deliver({{kE, NOTIFY_UNMOUNTED}});
  EXPECT_TRUE(NotifiedWindow::Seen().empty());
}

// A blank disc has no volume, so no media record: the window hears of it coming and going all
// the same, and of an empty drive only when a blank disc was what went.
TEST_F(SessionOverScript, ABlankDiscIsToldOfAsItComesAndGoes) {
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  FakeDrive& e = Script().Drives['E' - 'A'];
  e.Exists = true;
  e.Status1 = S1_ENABLED | S1_MEDIAPRESENT | S1_BLANK | S1_PHYSWRITABLE;
  e.Status2 = S2_RECOGNIZED;
  Deliver({{kE, NOTIFY_MEDIACHANGED}});
  EXPECT_EQ((Notes{{4, 0}}), NotifiedWindow::Seen());

  NotifiedWindow::Seen().clear();
  e.Status1 = S1_ENABLED;
  e.Status2 = 0;
  Deliver({{kE, NOTIFY_MEDIACHANGED}});
  EXPECT_EQ((Notes{{4, 0}}), NotifiedWindow::Seen()) << "the blank disc went";

  NotifiedWindow::Seen().clear();
  Deliver({{kE, NOTIFY_MEDIACHANGED}});
  EXPECT_TRUE(NotifiedWindow::Seen().empty()) << "an empty drive that held no blank disc";
}

// The poll runs on the main window's thread: a mount that never ends holds it only so long.
TEST_F(SessionOverScript, AMountThatNeverEndsIsPolledOnlyForALimitedTime) {
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  MountedDrive(kE, S3_BUSY | S3_MOUNTING);
  Script().Drives['E' - 'A'].MountingReads = -1;
  {
    // The polls' pauses and limit on the virtual clock: no real delay.
    testtools::VirtualClock clock{TRUE};
    const DWORD started = GetTickCount();
    Deliver({{kE, NOTIFY_MEDIACHANGED}});
    const DWORD took = GetTickCount() - started;
    EXPECT_GE(took, disc::kMountPollLimitMs);
    EXPECT_LT(took, disc::kMountPollLimitMs + 2 * disc::kMountPollPauseMs);
  }
  EXPECT_TRUE(NotifiedWindow::Seen().empty()) << "no volume to tell of";
  EXPECT_GT(Script().StatusReads, 10) << "paused between reads";
  EXPECT_LT(Script().StatusReads, int(disc::kMountPollLimitMs / disc::kMountPollPauseMs) + 50);
}

TEST_F(SessionOverScript, TheMediaRecordNeedsAWritableFormattedMedium) {
  ASSERT_TRUE(disc::InitApiSession(Main.Window, &Table, false));
  MountedDrive(kE);
  FakeDrive& e = Script().Drives['E' - 'A'];
  e.Status1 |= S1_OPTICAL_REWRITABLE | S1_BG_FORMAT_OPEN;
  e.Status2 |= S2_FLUSHNEEDED;
  e.Stats.Capacity = 100 * 2048;
  e.Stats.Remaining = 40 * 2048 + 100;
  e.Label = "Holiday";
  disc::MediaSummary summary;
  ASSERT_TRUE(disc::GetMediaRecord(4, &summary));
  EXPECT_EQ(disc::kMediaRewritable | disc::kMediaBackgroundFormatOpen | disc::kMediaFlushNeeded, summary.Flags);
  EXPECT_EQ(4u, summary.Drive);
  EXPECT_EQ(40u, summary.BlocksRemaining);
  EXPECT_EQ(100u, summary.CapacityBlocks);
  char name[8];
  ULONG remaining = 0, capacity = 0;
  EXPECT_EQ(LONG(summary.Flags), disc::GetMediaInfoA(4, name, sizeof name, &remaining, &capacity));
  EXPECT_STREQ("Holiday", name);
  EXPECT_EQ(100u, capacity);
  char cut[4];
  EXPECT_EQ(LONG(summary.Flags), disc::GetMediaInfoA(4, cut, sizeof cut, nullptr, nullptr));
  EXPECT_STREQ("Hol", cut);

  e.Status1 &= ~S1_PHYSWRITABLE;
  EXPECT_FALSE(disc::GetMediaRecord(4, &summary));
  EXPECT_EQ(disc::kNoMediaRecord, disc::GetMediaInfoA(4, name, sizeof name, nullptr, nullptr));
  EXPECT_FALSE(disc::GetMediaRecord(26, &summary)) << "no such drive";
}

// ---- which library is loaded ----

// The scripted library knows no component INI file; the real one does.
TEST(LibraryLoading, ThePreferredNameIsTakenFirst) {
  test::StartMachine();
  test::RemoveApiLibraries();
  test::InstallLibrary(FAKE_API_PATH, disc::api::kPreferredLibrary);
  test::InstallLibrary(ZEVAPI_PATH, disc::api::kLibrary);
  ASSERT_TRUE(disc::api::LoadApiDll());
  EXPECT_EQ(nullptr, disc::api::MekGetIniFileName());
  disc::api::UnloadApiDll();
  std::filesystem::remove(test::SystemFolder() / disc::api::kPreferredLibrary);
  ASSERT_TRUE(disc::api::LoadApiDll());
  EXPECT_NE(nullptr, disc::api::MekGetIniFileName());
  test::RemoveApiLibraries();
}


TEST(LibraryLoading, WithoutALibraryNothingStartsAndEveryCallFails) {
  test::StartMachine();
  test::RemoveApiLibraries();
  test::RemoveTree(HKEY_LOCAL_MACHINE, disc::api::kAppPathKey);
  NotifiedWindow main;
  disc::VolumeHandleTable table;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(disc::InitApiSession(main.Window, &table, true));
  // Ten attempts at the component's key, a tenth of a second apart.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(0, disc::ApiSessionCount());
  EXPECT_EQ(nullptr, disc::SessionVolumeHandles());
  EXPECT_EQ(0, disc::ReleaseApiSession(true, false));
  EXPECT_FALSE(disc::IsDriveEnabled(4));
  EXPECT_FALSE(disc::MountVolumeAndWait(4));
  EXPECT_EQ(0u, disc::GetCapableDriveMask());
  for (int drive = 0; drive < disc::kDriveCount; ++drive) EXPECT_EQ(0, disc::DriveEnabledFlags[drive]);
}

// The component's folder from the registry, with the library's name put right after it.
TEST(LibraryLoading, TheLibraryIsFoundInTheComponentsFolder) {
  test::StartMachine();
  test::RemoveApiLibraries();
  const auto folder = std::filesystem::path(test::TestMachine()) / "drive_c" / "TovanelApp";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(FAKE_API_PATH, folder / disc::api::kLibrary,
                             std::filesystem::copy_options::overwrite_existing);
  test::StoreText(HKEY_LOCAL_MACHINE, disc::api::kAppPathKey, "AppPath", "C:\\TovanelApp\\");
  ASSERT_TRUE(disc::api::LoadApiDll());
  EXPECT_EQ(nullptr, disc::api::MekGetIniFileName()) << "the scripted library from the folder";
  test::RemoveApiLibraries();
  test::RemoveTree(HKEY_LOCAL_MACHINE, disc::api::kAppPathKey);
  std::filesystem::remove_all(folder);
}

// Copies planted in the current folder, and in a folder below it that a relative component
// folder names, are never loaded: every name is taken by its full path.
TEST(LibraryLoading, NothingIsLoadedFromTheCurrentFolder) {
  test::StartMachine();
  test::RemoveApiLibraries();
  const auto current = std::filesystem::path(test::TestMachine()).parent_path() / "planted";
  std::filesystem::create_directories(current / "TovanelApp");
  for (const auto& file : {current / disc::api::kPreferredLibrary, current / disc::api::kLibrary,
                           current / "TovanelApp" / disc::api::kLibrary})
    std::filesystem::copy_file(FAKE_API_PATH, file, std::filesystem::copy_options::overwrite_existing);
  const auto back = std::filesystem::current_path();
  std::filesystem::current_path(current);
  for (const char* folder : {"TovanelApp\\", ".\\", "C:TovanelApp\\"}) {
    test::StoreText(HKEY_LOCAL_MACHINE, disc::api::kAppPathKey, "AppPath", folder);
    EXPECT_FALSE(disc::api::LoadApiDll()) << folder;
    disc::api::UnloadApiDll();
  }
  std::filesystem::current_path(back);
  test::RemoveTree(HKEY_LOCAL_MACHINE, disc::api::kAppPathKey);
  std::filesystem::remove_all(current);
}

}  // namespace

namespace {

// The real library on the machine: the core's notification of the recorder E: disabled and
// enabled again reaches the main window, on the main window's own thread.
TEST(SessionOverRealLibrary, TheCoresNotificationsReachTheMainWindow) {
  NotifiedWindow main;
  disc::VolumeHandleTable table;
  ASSERT_TRUE(test::StartSessionOverRealLibrary(main.Window, &table));
  ASSERT_TRUE(test::RecorderSettles("the recorder E: at rest"));
  NotifiedWindow::Pump();
  NotifiedWindow::Seen().clear();
  constexpr int kE = 'E' - 'A';
  disc::DisableDriveAccess(kE);
  EXPECT_TRUE(WaitUntil([] { return !disc::IsDriveEnabled(kE); }, "E: disabled", [] { Sleep(20); }));
  disc::EnableDriveAccess(kE);
  const auto toldOfE = [] {
    for (const auto& note : NotifiedWindow::Seen())
      if (note.first == WPARAM(kE) && note.second == 0) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(toldOfE, "a notification of E: for the main window", [] {
    NotifiedWindow::Pump();
    Sleep(5);
  }));
  EXPECT_TRUE(test::RecorderSettles("E: enabled again"));
  EXPECT_EQ(0, disc::ReleaseApiSession(true, false));
  test::RemoveApiLibraries();
}

// The session's end frees the library at once, while the library's callback waiter for the
// user notification is in its pause: the end of the instance must have ended the waiter, or
// it wakes in code no longer mapped and the process dies.
TEST(SessionOverRealLibrary, TheLibraryIsFreedAtOnceAfterTheSessionsEnd) {
  NotifiedWindow main;
  disc::VolumeHandleTable table;
  ASSERT_TRUE(test::StartSessionOverRealLibrary(main.Window, &table));
  EXPECT_NE(nullptr, GetModuleHandleA(disc::api::kLibrary));
  Sleep(100);  // the waiter is past its first request, in its pause
  EXPECT_EQ(0, disc::ReleaseApiSession(true, false));
  EXPECT_EQ(nullptr, GetModuleHandleA(disc::api::kLibrary)) << "nothing else holds it";
  Sleep(1000);  // longer than a waiter's pause
  NotifiedWindow::Pump();
  test::RemoveApiLibraries();
}

}  // namespace
