// The installer DLL given another Windows installation's folder: its files are installed there,
// and the running system's registry is left alone.
#include <common/profile.h>
#include <gtest/gtest.h>
#include <setup/installer_exports.h>

#include <string>
#include <vector>

#include "setup_fixtures.h"

namespace {

constexpr char kInstaller[] = "C:\\Program Files\\Common Files\\Korvane Shared\\9.0\\DLLShared\\ZEVInstW.dll";
constexpr char kSharedDlls[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr char kSessionManager[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPending[] = "PendingFileRenameOperations";

TEST(InstallerOnAnotherWindows, CopiesTheSystemThereAndSaysTheRegistryWasSkipped) {
  test::DriveCTestFolder target("InstallerTarget");
  const std::filesystem::path drivers = target.Host / "WINDOWS" / "System32" / "Drivers";
  std::filesystem::create_directories(drivers);
  test::Write(drivers / "ClassPNP.SYS", "");
  const std::string windows = target.Dos + "\\WINDOWS";
  const std::string liveCount = test::RegistryText(HKEY_LOCAL_MACHINE, kSharedDlls,
                                                   "C:\\WINDOWS\\System32\\Drivers\\ZEVRTL_M.SYS");
  ASSERT_NE("", liveCount) << "the machine's own install counts its runtime";
  HMODULE library = LoadLibraryA(kInstaller);
  ASSERT_TRUE(library);
  auto setup = LibraryExport<ZevSetup1Function>(library, "ZevSetup1");
  ASSERT_TRUE(setup);
  char text[2000] = {};
  EXPECT_EQ(0u, setup(kZevInstall, windows.c_str(), "C:\\TargetClient", text, sizeof text)) << text;
  FreeLibrary(library);
  EXPECT_NE(std::string::npos, std::string(text).find("registry updates skipped\n")) << text;
  for (const char* driver : {"ZEVIFS_M.SYS", "ZEVRTL_M.SYS", "CDBPORT.SYS", "EDMCORE.SYS"})
    EXPECT_TRUE(std::filesystem::exists(test::HostOf(windows + "\\System32\\Drivers\\" + driver))) << driver;
  EXPECT_TRUE(ProfileGetString((windows + "\\System32\\ZEV\\ZEV.INI").c_str(), "ClientFolders", "C:\\TargetClient",
                               nullptr, 0));
  EXPECT_EQ("", test::RegistryText(HKEY_LOCAL_MACHINE, kSharedDlls, windows + "\\System32\\Drivers\\ZEVRTL_M.SYS"));
  EXPECT_EQ(liveCount, test::RegistryText(HKEY_LOCAL_MACHINE, kSharedDlls,
                                          "C:\\WINDOWS\\System32\\Drivers\\ZEVRTL_M.SYS"));
}

// The files the installer puts on a Windows 9x or NT 4 installation, relative to its Windows
// folder, and their names in the distribution folder: none of these images is built, so the
// test ships stand-ins of them beside a copy of the installer.
struct OlderFamily {
  const char* Name;
  const char* Marker;  // the file by which the engine tells the family
  std::vector<std::string> Folders;  // what the installation has before the install
  std::vector<std::string> Installed;
};

const OlderFamily kOlderFamilies[] = {
    {"Windows 9x",
     "System\\VMM32.VXD",
     {"System\\Drivers", "System\\IOSUBSYS"},
     {"System\\Drivers\\PConfig.KCF", "System\\ZEV\\ZEVBOIOW.VXD", "System\\ZEV\\ZEVOPIOW.VXD",
      "System\\ZEV\\ZEVUDF_W.VXD", "System\\ZEV\\ZEVUDFAW.VXD", "System\\ZEVPropW.VXD", "System\\ZEVRTL_W.VXD",
      "System\\IOSUBSYS\\ZEVIFS_W.VXD", "System\\ZEV\\ZEVDResW.VXD", "System\\ZEV\\ZEVPoolW.VXD",
      "System\\IOSUBSYS\\CDBPORTW.VXD", "System\\EDMCOREW.VXD"}},
    {"NT 4",
     "System32\\Drivers\\Disk.SYS",
     {"System32\\Drivers"},
     {"System32\\Drivers\\PConfig.KCF", "System32\\Drivers\\ZEVRTL_M.SYS", "System32\\ZEV\\ZEVPoolN.SYS",
      "System32\\ZEV\\ZEVOPION.SYS", "System32\\ZEV\\ZEVBOION.SYS", "System32\\ZEV\\ZEVUDF_N.SYS",
      "System32\\ZEV\\ZEVUDFAN.SYS", "System32\\Drivers\\ZEVCDBHN.SYS", "System32\\Drivers\\CDBPORTN.SYS",
      "System32\\Drivers\\EDMCORE.SYS"}},
};

std::string FileName(const std::string& Path) { return Path.substr(Path.rfind('\\') + 1); }

// Install and the last client's uninstall on each older family: every file of its tables goes
// where they say and comes away again; Windows 9x's own UDF reader is set aside and put back.
// The running system is left alone, its component folder included.
TEST(InstallerOnAnotherWindows, OlderFamiliesGetTheirOwnDriversAndLoseThemAgain) {
  for (const OlderFamily& family : kOlderFamilies) {
    SCOPED_TRACE(family.Name);
    test::DriveCTestFolder dist("OlderFamilyDist"), target("OlderFamilyTarget");
    std::filesystem::copy_file(BUILD_FOLDER "/ZEVInstW.dll", dist.Host / "ZEVInstW.dll");
    for (const std::string& file : family.Installed) test::Write(dist.Host / FileName(file), "image of " + file);
    const std::string windows = target.Dos + "\\WINDOWS";
    const auto host = [&](const std::string& Relative) { return test::HostOf(windows + "\\" + Relative); };
    for (const std::string& folder : family.Folders) std::filesystem::create_directories(host(folder));
    test::Write(host(family.Marker), "");
    const bool win9x = std::string(family.Marker).rfind("System\\", 0) == 0;
    const std::string reader = "System\\IOSUBSYS\\Brevnor.VXD";
    if (win9x) test::Write(host(reader), "the OS's reader");
    const std::string livePending = test::RegistryText(HKEY_LOCAL_MACHINE, kSessionManager, kPending);

    HMODULE library = LoadLibraryA(dist.DosFile("ZEVInstW.dll").c_str());
    ASSERT_TRUE(library);
    auto setup = LibraryExport<ZevSetup1Function>(library, "ZevSetup1");
    ASSERT_TRUE(setup);
    char text[4000] = {};
    EXPECT_EQ(0u, setup(kZevInstall, windows.c_str(), "C:\\OlderClient", text, sizeof text)) << text;
    for (const std::string& file : family.Installed)
      EXPECT_EQ("image of " + file, test::Contents(host(file))) << file;
    if (win9x) {
      EXPECT_FALSE(std::filesystem::exists(host(reader)));
      EXPECT_EQ("the OS's reader", test::Contents(host("System\\IOSUBSYS\\Brevnor.~db")));
      EXPECT_TRUE(ProfileGetString((windows + "\\System\\ZEV\\ZEV.INI").c_str(), "VxdList", "ZEV\\ZEVBOIOW.VXD",
                                   nullptr, 0));
    }

    EXPECT_EQ(0u, setup(kZevUninstall, windows.c_str(), "C:\\OlderClient", text, sizeof text)) << text;
    FreeLibrary(library);
    for (const std::string& file : family.Installed) EXPECT_FALSE(std::filesystem::exists(host(file))) << file;
    if (win9x) {
      EXPECT_EQ("the OS's reader", test::Contents(host(reader)));
    }
    EXPECT_EQ(livePending, test::RegistryText(HKEY_LOCAL_MACHINE, kSessionManager, kPending))
        << "nothing of the running system is scheduled for the restart";
    if (livePending.empty()) RegistryRemoveValue(kSessionManager, kPending, HKEY_LOCAL_MACHINE);
  }
}

}  // namespace
