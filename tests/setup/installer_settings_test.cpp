// The installer DLL as a product calls it, on the test machine whose first boot installed the
// system: a forced install over the same version, the settings of the OS and of the user that
// the install changes, and their return when the last client removes the system. The test
// installs the system again as it found it.
#include <gtest/gtest.h>
#include <kcf/kcf_transform.h>
#include <common/processor_settings.h>
#include <common/profile.h>
#include <setup/installer_exports.h>

#include <string>

#include "setup_fixtures.h"

namespace {

using test::RegistryText;

constexpr char kInstaller[] = "C:\\Program Files\\Common Files\\Korvane Shared\\9.0\\DLLShared\\ZEVInstW.dll";
constexpr char kMachineClient[] = "C:\\Program Files\\Common Files\\Korvane Shared\\9.0\\DLLShared";
constexpr char kClient[] = "C:\\InstallerSettingsTest";
constexpr char kPolicies[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr char kCdBurning[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CD Burning";
constexpr char kComponentIni[] = "C:\\WINDOWS\\System32\\ZEV\\ZEV.INI";

struct InstallerSettings : ::testing::Test {
  test::DriveCTestFolder Product{"InstallerSettingsProduct"};
  HMODULE Library = nullptr;
  ZevSetup1Function Setup = nullptr;
  char Text[4000] = {};

  void SetUp() override {
    Library = LoadLibraryA(kInstaller);
    ASSERT_TRUE(Library) << "the machine's first boot left the installer in its shared folder";
    Setup = LibraryExport<ZevSetup1Function>(Library, "ZevSetup1");
    ASSERT_TRUE(Setup);
    // The user's own auto-run policy, and Windows' CD burning set up for the recorder; another
    // product of the vendor asks for Windows' CD burning to be turned off.
    ASSERT_TRUE(RegistryWriteDword(kPolicies, "NoDriveTypeAutoRun", 0x95, HKEY_CURRENT_USER));
    ASSERT_TRUE(RegistryWriteDword(kCdBurning, "Auto Eject", 1, HKEY_CURRENT_USER));
    ASSERT_TRUE(RegistryWriteDword(kCdBurning, "DriveIndex", 2, HKEY_CURRENT_USER));
    ASSERT_TRUE(RegistryWriteString(kCdBurning, "CD Recorder Drive", "E:\\", HKEY_CURRENT_USER));
    ASSERT_TRUE(RegistryWriteString(kComponentKey, "AppPath", (Product.Dos + "\\").c_str(), HKEY_LOCAL_MACHINE));
    std::string config = ";KCF\r\n[All]\r\nDisableIMAPI=1\r\n";
    kcf::Scramble(reinterpret_cast<uint8_t*>(config.data()), static_cast<uint32_t>(config.size()));
    test::Write(Product.HostFile("PConfig.KCF"), config);
  }
  void TearDown() override {
    RegistryDeleteTree(kCdBurning, HKEY_CURRENT_USER);
    RegistryRemoveValue(kPolicies, "NoDriveTypeAutoRun", HKEY_CURRENT_USER);
    RegistryDeleteTree("SOFTWARE\\Brimlet", HKEY_LOCAL_MACHINE);
    // The machine's system as its first boot installed it.
    if (Setup && !ProfileGetString(kComponentIni, "ClientFolders", kMachineClient, nullptr, 0))
      Setup(kZevInstall, nullptr, kMachineClient, nullptr, 0);
    if (Library) FreeLibrary(Library);
  }
  std::string Policy(const char* Name) { return RegistryText(HKEY_CURRENT_USER, kPolicies, Name); }
  std::string Burning(const char* Name) { return RegistryText(HKEY_CURRENT_USER, kCdBurning, Name); }
};

TEST_F(InstallerSettings, ChangedSettingsAreKeptOnceAndComeBackWithTheLastUninstall) {
  // Forced over the installed copy of the same version: nothing handed to it, the counts of
  // shared files start again, and the text says how many files were upgraded.
  const DWORD forced = kZevInstall | kZevLegacyTapeFiles | kZevForce;
  EXPECT_EQ(kZevOtherCopy, Setup(forced, nullptr, kClient, Text, sizeof Text)) << Text;
  const std::string text = Text;
  ASSERT_GE(text.size(), 16u);
  EXPECT_EQ(" files upgraded\n", text.substr(text.size() - 16)) << text;
  EXPECT_EQ("dword:145", Policy("NoDriveTypeAutoRun"));
  EXPECT_EQ("dword:3", Policy("NoDriveAutoRun"));
  EXPECT_EQ("", Burning("Auto Eject"));
  EXPECT_EQ("", Burning("DriveIndex"));
  EXPECT_EQ("sz:", Burning("CD Recorder Drive"));
  // A second install does not take the changed settings for the user's own.
  EXPECT_EQ(kZevOtherCopy, Setup(forced, nullptr, kClient, nullptr, 0));

  // Another client remains: nothing is removed and nothing comes back yet.
  EXPECT_EQ(kZevNothingRemoved | kZevClientsRemain, Setup(kZevUninstall, nullptr, kClient, nullptr, 0));
  EXPECT_EQ("dword:145", Policy("NoDriveTypeAutoRun"));
  EXPECT_EQ(0u, Setup(kZevUninstall, nullptr, kMachineClient, Text, sizeof Text)) << Text;
  EXPECT_EQ("dword:149", Policy("NoDriveTypeAutoRun"));
  EXPECT_EQ("", Policy("NoDriveAutoRun")) << "a value the user did not have goes";
  EXPECT_EQ("dword:1", Burning("Auto Eject"));
  EXPECT_EQ("dword:2", Burning("DriveIndex"));
  EXPECT_EQ("sz:E:\\", Burning("CD Recorder Drive"));
  EXPECT_FALSE(RegistryKeyExists("SOFTWARE\\Korvane\\ZEV", HKEY_CURRENT_USER)) << "no record is left behind";
  EXPECT_FALSE(RegistryKeyExists("SYSTEM\\CurrentControlSet\\Services\\ZEVIFS_M", HKEY_LOCAL_MACHINE));
}

TEST_F(InstallerSettings, InstallingTheSameVersionAgainOnlyRegistersTheClient) {
  EXPECT_EQ(kZevSameInstalled, Setup(kZevInstall, nullptr, kClient, nullptr, 0));
  EXPECT_TRUE(ProfileGetString(kComponentIni, "ClientFolders", kClient, nullptr, 0));
  EXPECT_EQ("dword:149", Policy("NoDriveTypeAutoRun"));
  EXPECT_EQ(kZevNothingRemoved | kZevClientsRemain, Setup(kZevUninstall, nullptr, kClient, nullptr, 0));
  EXPECT_FALSE(ProfileGetString(kComponentIni, "ClientFolders", kClient, nullptr, 0));
}

}  // namespace
