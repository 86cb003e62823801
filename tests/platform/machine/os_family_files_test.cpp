// The machine's version setting and the files by which installers tell the OS family: each
// setting gives its markers on C:, and a marker of a family the setting left is taken away.
#include <gtest/gtest.h>
#include <nt/machine.h>
#include <temp_folder.h>

#include <filesystem>
#include <string>

#include "boot/os_family_files.h"
#include "boot/registry_key.h"

namespace {

constexpr char16_t kNtKey[] = u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char16_t kWindowsKey[] = u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

class OsFamilyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Machine.Path.c_str())); }
  void TearDown() override { NtMachineDetach(); }
  bool Present(const char* Marker) {
    return std::filesystem::exists(std::filesystem::path(NtMachineDriveC()) / Marker);
  }
  testtools::TempFolder Machine;
};

TEST_F(OsFamilyFilesTest, EachSettingGivesItsFamilysMarkers) {
  struct Case {
    const char16_t* NtVersion;       // null: value absent
    const char16_t* WindowsVersion;  // null: value absent
    unsigned Platform, Major, Minor;
    bool Windows9xMarker, Nt5Marker;
  };
  const Case cases[] = {
      {nullptr, nullptr, 2, 6, 1, false, true},  // no setting: the newest family
      {nullptr, u"4.10.2222", 1, 4, 10, true, false},
      {u"4.0", nullptr, 2, 4, 0, false, false},
      {u"5.0", nullptr, 2, 5, 0, false, true},
      {u"5.1", u"4.10.2222", 2, 5, 1, false, true},  // an NT version wins
      {u"6.0", nullptr, 2, 6, 0, false, true},
      {u"six", nullptr, 2, 6, 1, false, true},  // not a version: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Platform << " " << c.Major << "." << c.Minor);
    auto nt = RegistryKey::Create(kNtKey);
    auto windows = RegistryKey::Create(kWindowsKey);
    ASSERT_TRUE(nt && windows);
    ASSERT_TRUE(nt->SetString(u"CurrentVersion", c.NtVersion ? c.NtVersion : u""));
    ASSERT_TRUE(windows->SetString(u"VersionNumber", c.WindowsVersion ? c.WindowsVersion : u""));
    const os_version::Version v = MachineOsVersion();
    EXPECT_EQ(c.Platform, v.Platform);
    EXPECT_EQ(c.Major, v.Major);
    EXPECT_EQ(c.Minor, v.Minor);
    LayOutOsFamilyFiles();
    EXPECT_EQ(c.Windows9xMarker, Present(os_version::kWindows9xMarker));
    EXPECT_EQ(c.Nt5Marker, Present(os_version::kNt5Marker));
  }
}

}  // namespace
