// The renames and deletions programs left for the next boot, carried out in order on C: and then
// cleared; a pair that cannot be done is skipped and reported, never done half.
#include <gtest/gtest.h>
#include <nt/machine.h>
#include <temp_folder.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "boot/pending_renames.h"
#include "boot/registry_key.h"

namespace fs = std::filesystem;

namespace {

class PendingRenamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(STATUS_SUCCESS, NtMachineAttach(Machine.Path.c_str()));
    C = NtMachineDriveC();
    fs::create_directories(C / "Program Files" / "ZEV");
  }
  void TearDown() override { NtMachineDetach(); }
  void Make(const std::string& Name, const std::string& Text) { std::ofstream(C / Name) << Text; }
  std::string Text(const std::string& Name) {
    std::string t;
    std::getline(std::ifstream(C / Name), t);
    return t;
  }
  // The list as programs leave it: each string with its terminator, one more at the end.
  void Schedule(const std::vector<std::u16string>& Strings) {
    auto key = RegistryKey::Create(kSessionManagerKey);
    ASSERT_TRUE(key && key->SetMultiString(kPendingRenamesValue, Strings));
  }
  testtools::TempFolder Machine;
  fs::path C;
};

TEST_F(PendingRenamesTest, CarriesOutEachPairInOrderThenClearsTheList) {
  Make("Program Files/ZEV/old.dll", "old");
  Make("Program Files/ZEV/new.NEW", "new");
  Make("Program Files/ZEV/gone.tmp", "gone");
  Make("Program Files/ZEV/kept.dll", "kept");
  Make("Program Files/ZEV/other.NEW", "other");
  Schedule({
      u"\\??\\C:\\Program Files\\ZEV\\gone.tmp", u"",                                           // deleted
      u"\\??\\C:\\program files\\zev\\OLD.DLL", u"",                                            // deleted, any case
      u"\\??\\C:\\Program Files\\ZEV\\new.NEW", u"!\\??\\C:\\Program Files\\ZEV\\old.dll",      // replaces
      u"\\??\\C:\\Program Files\\ZEV\\other.NEW", u"\\??\\C:\\Program Files\\ZEV\\kept.dll",    // exists: skipped
      u"\\??\\C:\\Program Files\\ZEV\\missing.dll", u"\\??\\C:\\Program Files\\ZEV\\x.dll",     // no source
      u"\\??\\C:\\Program Files\\ZEV\\other.NEW", u"\\??\\C:\\No Folder\\x.dll",                // no folder
      u"\\??\\C:\\Program Files\\ZEV\\other.NEW", u"\\??\\C:\\Program Files\\ZEV\\..",          // no name
      u"\\??\\C:\\Program Files\\ZEV\\kept.dll",                                                 // no target
  });
  const std::vector<std::string> lines = ApplyPendingRenames();
  EXPECT_EQ(7u, lines.size());
  EXPECT_FALSE(fs::exists(C / "Program Files/ZEV/gone.tmp"));
  EXPECT_EQ("new", Text("Program Files/ZEV/old.dll"));
  EXPECT_FALSE(fs::exists(C / "Program Files/ZEV/new.NEW"));
  EXPECT_EQ("kept", Text("Program Files/ZEV/kept.dll"));
  EXPECT_EQ("other", Text("Program Files/ZEV/other.NEW"));
  EXPECT_FALSE(fs::exists(C / "Program Files/ZEV/x.dll"));
  EXPECT_TRUE(RegistryKey::Open(kSessionManagerKey)->StringList(kPendingRenamesValue).empty());
  // Done once: the next boot has nothing left to do.
  EXPECT_TRUE(ApplyPendingRenames().empty());
}

}  // namespace
