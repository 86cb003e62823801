// The setup engine as the installers use it, on the test machine: its engines are made by a
// probe library in a folder of drive C, which is the folder the engine copies from.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <common/profile.h>

#include <setup/installer_exports.h>

#include "setup_fixtures.h"
#include "zev_version.h"

namespace {

using test::Contents;
using test::HostOf;
using test::RegistryText;

// Drives setup engines through their interface and checks the results where they land: in files,
// the registry, the list of renames pending for the restart, and the engine's log. A fixture test
// takes an engine from its EngineFolder, holds it in an EngineRef, ships source files into the
// probe's folder and then installs or removes them. HeldOpen keeps a file in use, which makes the
// engine leave work for the restart. An engine made for another Windows folder shows which work is
// kept off the running system's registry.
constexpr char kSharedDlls[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPending[] = "PendingFileRenameOperations";

// An engine released when the test leaves.
struct EngineRef {
  // May be null when the engine did not start. The destructor allows for that, the other methods
  // do not, so a test asserts E first where creation is in question.
  SetupEngine* E;
  explicit EngineRef(SetupEngine* Engine) : E(Engine) {}
  ~EngineRef() {
    if (E) E->Release();
  }
  SetupEngine* operator->() const { return E; }
  // Reads from the start into a zeroed buffer larger than the log and keeps the last byte out of
  // the size it passes, so the text ends in a NUL however much is read. Reading takes nothing
  // away: a second call gives the same text.
  std::string Log() const {
    char text[kSetupLogSize + 64] = {};
    E->ReadLog(0, text, sizeof text - 1);
    return text;
  }
  // The null extension leaves the name as it is; a given one replaces the name's own, as the TMP
  // case below shows.
  std::string Path(int Kind, const char* Name) const {
    char path[kSetupPathSize];
    return E->BuildFilePath(Kind, Name, nullptr, path, sizeof path);
  }
};

// A test's folder with the probe, and the live system's leftovers of the test taken away.
struct SetupEngineTest : ::testing::Test {
  test::EngineFolder Folder{"SetupEngineTest"};
  // The whole list as one text, enough to search for a name or to see that nothing is pending. Use
  // PendingStrings where the pairing of source and target matters.
  std::string Pending() { return RegistryText(HKEY_LOCAL_MACHINE, kSessionManager, kPending); }
  // The pending list's strings, the empty targets of deletions included.
  std::vector<std::string> PendingStrings() {
    std::vector<char> data(1 << 16);
    DWORD type = 0, size = 0;
    std::vector<std::string> strings;
    // A failed read gives an empty list, so a test that goes through the entries must first check
    // that there are some.
    if (!RegistryReadValue(kSessionManager, kPending, data.data(), DWORD(data.size()), &type, &size, HKEY_LOCAL_MACHINE))
      return strings;
    // Goes by the size and not by the first empty string, because an empty string is a valid
    // target here. The last NUL closes the list and is left out: for "ab", an empty string and the
    // closing NUL, 5 bytes in all, the loop takes "ab" at 0 and "" at 3, then stops at 4.
    for (DWORD at = 0; at + 1 < size;) {
      strings.emplace_back(data.data() + at);
      at += DWORD(strings.back().size()) + 1;
    }
    return strings;
  }
  // An installed file older than its shipped source, so that an install replaces it.
  std::string OlderInstalledFile(const std::string& Dos, const char* Name) {
    const std::string path = Dos + "\\" + Name;
    test::Write(HostOf(path), "old image");
    Folder.Ship(Name, "new image");
    // Both images are 9 bytes long and have no version, so the time is what makes one older. An
    // hour's difference does not depend on how finely the file system keeps times.
    std::filesystem::last_write_time(HostOf(path), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    return path;
  }
  // Removes the whole value, whoever made its entries, so that one test's pending work is not seen
  // by the next. It runs after a failed assertion too.
  void TearDown() override { RegistryRemoveValue(kSessionManager, kPending, HKEY_LOCAL_MACHINE); }
};

// A file a program holds open (no sharing of deletion) can be neither deleted nor renamed.
struct HeldOpen {
  // INVALID_HANDLE_VALUE, not null, when the open failed. The file is in use just as long as this
  // object lives, so it must be declared before the engine calls it is meant to hinder.
  HANDLE H;
  explicit HeldOpen(const std::string& Path)
      : H(CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldOpen() {
    if (H != INVALID_HANDLE_VALUE) CloseHandle(H);
  }
};

TEST(VersionTexts, ReadAsFourNumbersWithTheLetterLast) {
  // Four fields of 16 bits, the first one highest, so versions compare as plain integers. A final
  // letter takes the fourth field in upper case: 9.10.76a ends in 65, while 9.10.76 ends in 0 and
  // is therefore the older.
  struct Case {
    const char* Text;
    uint64_t Value;
  } cases[] = {
      {"9.10.76a", (9ull << 48) | (10ull << 32) | (76ull << 16) | 'A'},
      {"9.10.76", (9ull << 48) | (10ull << 32) | (76ull << 16)},
      {"1.2.3.4", (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Value, ParseVersionText(c.Text)) << c.Text;
  // As text the 1 of 10 would sort before the 9; as numbers 10 against 9 decides in the second
  // field, before the rest is looked at.
  EXPECT_GT(ParseVersionText("9.10.0a"), ParseVersionText("9.9.99z")) << "numbers, not text";
  EXPECT_GT(ParseVersionText("9.10.100a"), ParseVersionText("9.10.76a"));
}

TEST_F(SetupEngineTest, StartsOnTheRunningSystemAndKnowsItsFolders) {
  EngineRef e(Folder.Engine());
  ASSERT_TRUE(e.E);
  EXPECT_EQ(kPlatformNt5, e->GetPlatformClass());
  EXPECT_TRUE(e->Flags() & kEngineLiveSystem);
  EXPECT_EQ("C:\\WINDOWS\\System32\\Drivers\\X.SYS", e.Path(kFolderSystem, "Drivers\\X.SYS"));
  // The module folder is that of the probe library, and therefore the folder the engine copies
  // from.
  EXPECT_EQ(Folder.DistDos + "\\engine_probe.dll", e.Path(kFolderModule, "engine_probe.dll"));
  EXPECT_EQ("D:\\abs.txt", e.Path(kFolderSystem, "D:\\abs.txt")) << "absolute names stay";
  char out[kSetupPathSize];
  // Only the last extension is replaced: a.b.sys becomes a.b.TMP, not a.TMP.
  EXPECT_STREQ("C:\\WINDOWS\\a.b.TMP", e->BuildFilePath(kFolderWindows, "a.b.sys", "TMP", out, sizeof out));
  e->SetComponentFolder(kFolderSystem, "ZEV");
  e->GetComponentFolder(out, sizeof out);
  EXPECT_STREQ("C:\\WINDOWS\\System32\\ZEV", out);
  BOOL failed = FALSE;
  // Calls the probe's export directly, to see the Failed flag beside the null engine.
  auto create = LibraryExport<test::CreateProbeEngineFunction>(Folder.Probe, "CreateProbeEngine");
  EXPECT_EQ(nullptr, create("C:\\NoSuchWindows", &failed));
  EXPECT_TRUE(failed) << "no Windows folder: the engine does not start";
}

TEST_F(SetupEngineTest, CopiesOnlyWhatIsNotThereOrOlderAndCountsUpgrades) {
  EngineRef e(Folder.Engine());
  const std::string target = Folder.Dos + "\\Target";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  Folder.Ship("tool.dat", "version one");
  const std::string name = target + "\\tool.dat";
  // The name is absolute, so the folder kind does not change the target; the source is found by
  // the bare file name in the probe's folder.
  EXPECT_TRUE(e->InstallFile(kFolderWindows, name.c_str(), SETUP_INSTALL));
  EXPECT_EQ("version one", Contents(HostOf(name)));
  EXPECT_EQ(1u, e->GetUpgradeCount());
  // The same file again: size and time equal, nothing copied.
  EXPECT_TRUE(e->InstallFile(kFolderWindows, name.c_str(), SETUP_INSTALL));
  // InstallFile returns true whether it copied or had nothing to do, so the upgrade count is what
  // tells the two apart.
  EXPECT_EQ(1u, e->GetUpgradeCount());
  // A target with a version resource is newer than a source without one: it stays.
  const std::string versioned = target + "\\versioned.dll";
  std::filesystem::copy_file(BUILD_FOLDER "/ZEVInstW.dll", HostOf(versioned));
  // Shipped after the target was written, so the time alone would speak for copying; the version
  // is what keeps the target.
  Folder.Ship("versioned.dll", "no version here");
  EXPECT_TRUE(e->InstallFile(kFolderWindows, versioned.c_str(), SETUP_INSTALL)) << "done, though not copied";
  EXPECT_NE("no version here", Contents(HostOf(versioned)));
  EXPECT_EQ(ParseVersionText(ZEV_VERSION_TEXT), GetFileVersion64(versioned.c_str()));
  EXPECT_EQ(0u, e->GetErrorCount());
}

TEST_F(SetupEngineTest, AMissingSourceIsAnErrorUnlessQuiet) {
  EngineRef e(Folder.Engine());
  const std::string name = Folder.Dos + "\\absent.sys";
  // SETUP_QUIET makes a missing source a success that is not counted as an error. Without it the
  // call fails, and the log names the source path it looked for, not the target.
  EXPECT_TRUE(e->InstallFile(kFolderWindows, name.c_str(), SETUP_INSTALL | SETUP_QUIET));
  EXPECT_EQ(0u, e->GetErrorCount());
  EXPECT_FALSE(e->InstallFile(kFolderWindows, name.c_str(), SETUP_INSTALL));
  EXPECT_EQ(1u, e->GetErrorCount());
  EXPECT_NE(std::string::npos, e.Log().find("Cannot locate " + Folder.DistDos + "\\absent.sys\n")) << e.Log();
}

TEST_F(SetupEngineTest, SharedFilesStayUntilTheirLastReferenceGoes) {
  EngineRef e(Folder.Engine());
  Folder.Ship("shared.dll", "shared");
  const std::string name = Folder.Dos + "\\shared.dll";
  // The second install finds the file in place but still adds a reference, so the count is 2 after
  // the loop.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(e->SetupFile(kFolderWindows, name.c_str(), SETUP_INSTALL | SETUP_SHARED));
  EXPECT_EQ("dword:2", RegistryText(HKEY_LOCAL_MACHINE, kSharedDlls, name));
  EXPECT_TRUE(e->SetupFile(kFolderWindows, name.c_str(), SETUP_UNINSTALL | SETUP_SHARED));
  EXPECT_TRUE(std::filesystem::exists(HostOf(name)));
  EXPECT_EQ("dword:1", RegistryText(HKEY_LOCAL_MACHINE, kSharedDlls, name));
  EXPECT_TRUE(e->SetupFile(kFolderWindows, name.c_str(), SETUP_UNINSTALL | SETUP_SHARED));
  EXPECT_FALSE(std::filesystem::exists(HostOf(name)));
  // The value itself goes with the last reference; it is not left behind as a count of 0.
  EXPECT_EQ("", RegistryText(HKEY_LOCAL_MACHINE, kSharedDlls, name));
  // Counted three times, removed whole at once.
  for (int i = 0; i < 3; ++i) e->SetupFile(kFolderWindows, name.c_str(), SETUP_INSTALL | SETUP_SHARED);
  // SETUP_EXTERMINATE passes over the count: one call takes three references, the value and the
  // file.
  EXPECT_TRUE(e->SetupFile(kFolderWindows, name.c_str(), SETUP_UNINSTALL | SETUP_SHARED | SETUP_EXTERMINATE));
  EXPECT_FALSE(std::filesystem::exists(HostOf(name)));
  EXPECT_EQ("", RegistryText(HKEY_LOCAL_MACHINE, kSharedDlls, name));
}

// Another program's pending renames stay when ours are cancelled: whole paths are compared,
// never a part of one.
TEST_F(SetupEngineTest, InstallingCancelsOnlyThePendingRenamesOntoThatVeryFile) {
  EngineRef e(Folder.Engine());
  Folder.Ship("a.sys", "new driver");
  const std::string name = Folder.Dos + "\\a.sys";
  // ours stands for a replacement still waiting for the restart. theirs is the source of two
  // renames whose targets contain a.sys, one with text after it and one with a letter before it,
  // so a search for part of a name would wrongly cancel them.
  const std::string ours = Folder.Dos + "\\ours.new", theirs = Folder.Dos + "\\theirs.new";
  test::Write(HostOf(ours), "stale");
  test::Write(HostOf(theirs), "another program's");
  // With MOVEFILE_DELAY_UNTIL_REBOOT the call only adds to the pending list; no file moves during
  // the test.
  ASSERT_TRUE(MoveFileExA(ours.c_str(), name.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(MoveFileExA(theirs.c_str(), (name + ".OLD").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExA(theirs.c_str(), (Folder.Dos + "\\xa.sys").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(e->InstallFile(kFolderWindows, name.c_str(), SETUP_INSTALL));
  const std::string pending = Pending();
  EXPECT_EQ(std::string::npos, pending.find("ours.new")) << pending;
  EXPECT_FALSE(std::filesystem::exists(HostOf(ours))) << "the cancelled rename's source is deleted";
  EXPECT_NE(std::string::npos, pending.find("a.sys.OLD")) << pending;
  EXPECT_NE(std::string::npos, pending.find("xa.sys")) << pending;
  EXPECT_TRUE(std::filesystem::exists(HostOf(theirs)));
}

TEST_F(SetupEngineTest, AFileOnlyPendingDeletionIsAbsentAndAnInstallKeepsIt) {
  EngineRef e(Folder.Engine());
  Folder.Ship("kept.sys", "driver");
  const std::string name = Folder.Dos + "\\kept.sys";
  ASSERT_TRUE(e->InstallFile(kFolderWindows, name.c_str(), SETUP_INSTALL));
  // A null target asks for deletion at the restart. The file is still on the disk, yet FilePresent
  // must say no, since it answers for the state after the restart.
  ASSERT_TRUE(MoveFileExA(name.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_FALSE(e->FilePresent(name.c_str()));
  // The other file's path begins with the whole of the first one's, so only a comparison to the
  // end of the string tells them apart.
  const std::string other = Folder.Dos + "\\kept.sys.bak";
  test::Write(HostOf(other), "x");
  ASSERT_TRUE(MoveFileExA(other.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // Called directly here, without an InstallFile around it, so the check shows the effect of the
  // cancelling alone.
  e->CancelPendingDeleteOf(name.c_str());
  EXPECT_TRUE(e->FilePresent(name.c_str()));
  EXPECT_NE(std::string::npos, Pending().find("kept.sys.bak")) << "another file's deletion stays";
}

// A file in use is replaced through its NEW companion at the next restart, and removed then.
TEST_F(SetupEngineTest, AFileInUseIsReplacedAndRemovedAtTheNextRestart) {
  EngineRef e(Folder.Engine());
  const std::string name = OlderInstalledFile(Folder.Dos, "busy.sys");
  // The companion lies beside the file and has NEW in place of its extension: busy.sys gives
  // busy.NEW.
  const std::string companion = Folder.Dos + "\\busy.NEW";
  HeldOpen held(name);
  ASSERT_NE(INVALID_HANDLE_VALUE, held.H);
  // If the file could be deleted, the engine could replace it at once, and the checks on the
  // restart work below would test nothing.
  ASSERT_FALSE(DeleteFileA(name.c_str())) << "the file must be in use for this test";

  EXPECT_TRUE(e->InstallFile(kFolderWindows, name.c_str(), SETUP_INSTALL));
  EXPECT_EQ("old image", Contents(HostOf(name)));
  EXPECT_EQ("new image", Contents(HostOf(companion)));
  // Counted as an upgrade already, though the old image stays in place until the restart.
  EXPECT_EQ(1u, e->GetUpgradeCount());
  EXPECT_EQ(0u, e->GetErrorCount()) << e.Log();
  EXPECT_TRUE(e->Flags() & kEngineRestartNeeded);
  // The list holds pairs of source and target, worked from the top. An empty target deletes the
  // source, and the ! allows a target to be replaced. The deletion must come first: after the
  // rename it would take the new file away.
  const std::vector<std::string> replace = {"\\??\\" + name, "", "\\??\\" + companion, "!\\??\\" + name};
  EXPECT_EQ(replace, PendingStrings()) << "the old file goes, then the companion takes its place";
  // Unlike a file with only a deletion pending, this one has a later rename onto its name, so
  // FilePresent has to weigh both entries.
  EXPECT_TRUE(e->FilePresent(name.c_str())) << "replaced, not gone, after the restart";

  // Removed while still in use: the replacement is cancelled and the file deleted at the restart.
  EXPECT_TRUE(e->UninstallFile(kFolderWindows, name.c_str(), SETUP_UNINSTALL));
  EXPECT_TRUE(std::filesystem::exists(HostOf(name)));
  EXPECT_FALSE(std::filesystem::exists(HostOf(companion))) << "the cancelled replacement's source is deleted";
  // Only deletions of the file are left (the install's and the removal's: both delete it).
  const std::vector<std::string> left = PendingStrings();
  // An empty list would let the loop below pass without checking a single pair.
  ASSERT_FALSE(left.empty());
  // Steps by two, one source and its target at a time. The same deletion may stand there twice, so
  // the number of pairs is not checked.
  for (size_t i = 0; i + 1 < left.size(); i += 2)
    EXPECT_EQ((std::vector<std::string>{"\\??\\" + name, ""}), std::vector<std::string>(left.begin() + i, left.begin() + i + 2));
  EXPECT_FALSE(e->FilePresent(name.c_str()));
  EXPECT_EQ(0u, e->GetErrorCount()) << e.Log();
}

// The OS family is told by the Windows folder's files; on Windows 9x the work left for the
// restart goes into the installation's wininit.ini.
TEST_F(SetupEngineTest, OlderWindowsFamiliesAreToldByTheirFilesAndUseTheirOwnRestartWork) {
  // The marker is the only file the test writes into the Windows folder before the engine is made,
  // so the class must follow from it. It is written with forward slashes because it is joined to a
  // host path, not to a DOS one.
  struct Family {
    const char* Marker;  // relative to the Windows folder
    int Class;
    const char* SystemFolder;
  } families[] = {
      {"System/VMM32.VXD", kPlatformWin9x, "System"},
      {"System32/Drivers/Other.SYS", kPlatformNt4, "System32"},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.Marker);
    test::DriveCTestFolder target("EngineFamily");
    const std::string windows = target.Dos + "\\WINDOWS";
    const std::filesystem::path marker = target.Host / "WINDOWS" / f.Marker;
    std::filesystem::create_directories(marker.parent_path());
    test::Write(marker, "");
    EngineRef e(Folder.Engine(windows.c_str()));
    ASSERT_TRUE(e.E);
    EXPECT_EQ(f.Class, e->GetPlatformClass());
    EXPECT_EQ(windows + "\\" + f.SystemFolder + "\\X.VXD", e.Path(kFolderSystem, "X.VXD"));
    // The NT 4 row ends here; what follows is about wininit.ini, which only the Windows 9x row is
    // expected to use.
    if (f.Class != kPlatformWin9x) continue;

    const std::string name = OlderInstalledFile(windows, "BUSY.VXD");
    HeldOpen held(name);
    EXPECT_TRUE(e->InstallFile(kFolderWindows, name.c_str(), SETUP_INSTALL));
    EXPECT_TRUE(e->Flags() & kEngineRestartNeeded);
    EXPECT_EQ("new image", Contents(HostOf(windows + "\\BUSY.NEW")));
    const std::string wininit = windows + "\\wininit.ini";
    char value[kSetupPathSize] = {};
    // In the Rename section the key is the target and the value the source, and the key NUL means
    // deletion. So NUL=BUSY.VXD removes the old file and BUSY.VXD=BUSY.NEW moves the companion
    // into its place. Letter case has no meaning in these names, hence the comparison without it.
    ProfileGetString(wininit.c_str(), "Rename", "NUL", value, sizeof value);
    EXPECT_STRCASEEQ(name.c_str(), value) << Contents(HostOf(wininit));
    ProfileGetString(wininit.c_str(), "Rename", name.c_str(), value, sizeof value);
    EXPECT_STRCASEEQ((windows + "\\BUSY.NEW").c_str(), value) << Contents(HostOf(wininit));
    EXPECT_EQ("", Pending()) << "nothing on the live system's list";
  }
}

TEST_F(SetupEngineTest, DriversGetTheirServiceKeyAndLoseItWithTheirFile) {
  EngineRef e(Folder.Engine());
  const char kDriver[] = "Drivers\\EngineTst.SYS";
  const char kKey[] = "SYSTEM\\CurrentControlSet\\Services\\EngineTst";
  Folder.Ship("EngineTst.SYS", "driver image");
  // The numbers are start 2, type 1 and tag 3, each read back from the service key below.
  // ErrorControl is not passed in; the engine writes 0.
  ASSERT_TRUE(e->SetupDriver(kFolderSystem, kDriver, 2, 1, "Filter", 3, SETUP_INSTALL | SETUP_SHARED, nullptr));
  // The path is kept relative to the Windows folder, though the file was named relative to the
  // system folder.
  EXPECT_EQ("sz:System32\\Drivers\\EngineTst.SYS", RegistryText(HKEY_LOCAL_MACHINE, kKey, "ImagePath"));
  EXPECT_EQ("dword:2", RegistryText(HKEY_LOCAL_MACHINE, kKey, "Start"));
  EXPECT_EQ("dword:1", RegistryText(HKEY_LOCAL_MACHINE, kKey, "Type"));
  EXPECT_EQ("dword:0", RegistryText(HKEY_LOCAL_MACHINE, kKey, "ErrorControl"));
  EXPECT_EQ("sz:Filter", RegistryText(HKEY_LOCAL_MACHINE, kKey, "Group"));
  EXPECT_EQ("dword:3", RegistryText(HKEY_LOCAL_MACHINE, kKey, "Tag"));
  // A second reference keeps file and key through one removal.
  ASSERT_TRUE(e->SetupDriver(kFolderSystem, kDriver, 2, 1, "Filter", 3, SETUP_INSTALL | SETUP_SHARED, nullptr));
  // Set by the call: true while another reference keeps the driver, false once the last one goes.
  // Starting it false makes the first check prove that it was written.
  BOOL referenced = FALSE;
  EXPECT_TRUE(e->SetupDriver(kFolderSystem, kDriver, 2, 1, "Filter", 3, SETUP_UNINSTALL | SETUP_SHARED, &referenced));
  EXPECT_TRUE(referenced);
  EXPECT_TRUE(RegistryKeyExists(kKey, HKEY_LOCAL_MACHINE));
  EXPECT_TRUE(e->SetupDriver(kFolderSystem, kDriver, 2, 1, "Filter", 3, SETUP_UNINSTALL | SETUP_SHARED, &referenced));
  EXPECT_FALSE(referenced);
  EXPECT_FALSE(RegistryKeyExists(kKey, HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(std::filesystem::exists(HostOf(e.Path(kFolderSystem, kDriver))));
}

// Windows 9x static drivers: the entry that loads one stays while another install counts it.
TEST_F(SetupEngineTest, StaticVxdsKeepTheirEntryUntilTheirLastReferenceGoes) {
  EngineRef e(Folder.Engine());
  // The key is named after the file without its extension. Its StaticVxD value holds the full
  // path, unlike the relative ImagePath of a driver.
  const char kKey[] = "SYSTEM\\CurrentControlSet\\Services\\VxD\\EngTst";
  Folder.Ship("EngTst.VXD", "static driver");
  const std::string path = e.Path(kFolderSystem, "EngTst.VXD");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(e->SetupVxD(kFolderSystem, "EngTst.VXD", SETUP_INSTALL | SETUP_SHARED));
  EXPECT_EQ("sz:" + path, RegistryText(HKEY_LOCAL_MACHINE, kKey, "StaticVxD"));
  EXPECT_TRUE(e->SetupVxD(kFolderSystem, "EngTst.VXD", SETUP_UNINSTALL | SETUP_SHARED));
  EXPECT_EQ("sz:" + path, RegistryText(HKEY_LOCAL_MACHINE, kKey, "StaticVxD")) << "still counted once";
  EXPECT_TRUE(std::filesystem::exists(HostOf(path)));
  EXPECT_TRUE(e->SetupVxD(kFolderSystem, "EngTst.VXD", SETUP_UNINSTALL | SETUP_SHARED));
  EXPECT_FALSE(RegistryKeyExists(kKey, HKEY_LOCAL_MACHINE));
  EXPECT_FALSE(std::filesystem::exists(HostOf(path)));
}

TEST_F(SetupEngineTest, OnAnotherWindowsFolderFilesAreCopiedAndRegistryWorkIsSkipped) {
  const std::string windows = Folder.Dos + "\\WINDOWS";
  std::filesystem::create_directories(HostOf(Folder.Dos) / "WINDOWS" / "System32" / "Drivers");
  test::Write(HostOf(Folder.Dos) / "WINDOWS" / "System32" / "Drivers" / "ClassPNP.SYS", "");
  EngineRef e(Folder.Engine(windows.c_str()));
  ASSERT_TRUE(e.E);
  EXPECT_FALSE(e->Flags() & kEngineLiveSystem);
  Folder.Ship("T.SYS", "image");
  // Reports success with the file copied and the service key left out, so a caller does not take
  // the skipped registry work for a failure.
  EXPECT_TRUE(e->SetupDriver(kFolderSystem, "Drivers\\T.SYS", 2, 1, nullptr, 0, SETUP_INSTALL | SETUP_SHARED, nullptr));
  EXPECT_TRUE(std::filesystem::exists(HostOf(windows + "\\System32\\Drivers\\T.SYS")));
  EXPECT_FALSE(RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\T", HKEY_LOCAL_MACHINE));
  // The same rule for a plain registry value: true is returned, and nothing is written.
  EXPECT_TRUE(e->SetRegistryString("SOFTWARE\\EngineTargetTest", "x", "y", 0));
  EXPECT_FALSE(RegistryKeyExists("SOFTWARE\\EngineTargetTest", HKEY_LOCAL_MACHINE));
  // Two calls have had registry work to skip by now, yet the line stands in the log a single time.
  EXPECT_EQ("registry updates skipped\n", e.Log());
  EXPECT_EQ("registry updates skipped\n", e.Log()) << "said once";
}

TEST_F(SetupEngineTest, TheLogKeepsAtMostItsSize) {
  EngineRef e(Folder.Engine());
  const std::string line(1000, 'x');
  // Offers 10000 characters, so the check needs kSetupLogSize to be no larger than that; what goes
  // beyond the size is dropped.
  for (int i = 0; i < 10; ++i) e->AppendLog(line.c_str(), -1);
  EXPECT_EQ(kSetupLogSize, e->GetLogLength());
  char piece[10];
  // Five characters remain from this offset and the buffer has room for more, so the result is 5
  // and not the buffer's size.
  EXPECT_EQ(5u, e->ReadLog(kSetupLogSize - 5, piece, sizeof piece)) << "never past the end";
}

}  // namespace
