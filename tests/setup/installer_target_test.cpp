// The installer DLL given another Windows installation's folder: its files are installed there,
// and the running system's registry is left alone.
#include <common/profile.h>
#include <gtest/gtest.h>
#include <setup/installer_exports.h>

#include <string>

#include "setup_fixtures.h"

namespace {

constexpr char kInstaller[] = "C:\\Program Files\\Common Files\\Korvane Shared\\9.0\\DLLShared\\ZEVInstW.dll";
constexpr char kSharedDlls[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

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

}  // namespace
