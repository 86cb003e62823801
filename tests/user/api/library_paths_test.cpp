// Paths next to the library's own file, the command processor's start, and the device fence
// of a drive read from a client's profile.
#include <filesystem>
#include <fstream>
#include <string>

#include "api_fixture.h"

namespace {

using test::ApiOnMachine;
using test::kDrive;

TEST_F(ApiOnMachine, TheComponentIniFileLiesBesideTheLibrary) {
  const std::string ini = MekGetIniFileName();
  ASSERT_FALSE(ini.empty());
  char library[MAX_PATH];
  HMODULE self = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(&MekGetIniFileName), &self));
  const std::string file(library, GetModuleFileNameA(self, library, sizeof library));
  const std::string folder = file.substr(0, file.find_last_of("\\/") + 1);
  const char separator = folder.back();
  EXPECT_EQ(folder + "ZEV" + separator + "ZEV.INI", ini);
  EXPECT_EQ(ini.c_str(), std::string(MekGetIniFileName())) << "built once";
  // No command processor is installed beside the test's library.
  EXPECT_FALSE(MekCommand("status e:"));
  EXPECT_FALSE(MekCommand(nullptr));
}

TEST_F(ApiOnMachine, ADriveIsFencedInByItsNameOnly) {
  auto folder = std::filesystem::path(test::TestMachine()) / "drive_c" / "Client";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "fence.ini") << "[Zev]\r\nDeviceFence1=*\r\n";
  std::ofstream(folder / "gap.ini") << "[Zev]\r\nDeviceFence2=*\r\n";
  char name[100];
  const bool named = MekGetDriveName(kDrive, name, sizeof name) > 0;
  // "*" takes every drive that has a name; a list that starts with a gap is never read.
  EXPECT_EQ(named, bool(MekCheckDriveDeviceFence(kDrive, "C:\\Client\\fence.ini")));
  EXPECT_FALSE(MekCheckDriveDeviceFence(kDrive, "C:\\Client\\gap.ini"));
  EXPECT_FALSE(MekCheckDriveDeviceFence(kDrive, "C:\\Client\\missing.ini"));
  EXPECT_FALSE(MekCheckDriveDeviceFence('Q', "C:\\Client\\fence.ini")) << "a drive without a name";
  std::filesystem::remove_all(folder);
}

}  // namespace
