// Finding the maker's applications and starting them: templates filled so that a path stays one
// argument, programs only from absolute paths that exist, and the arguments a started program
// really receives.
#include <disc/app_launch.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hand_off_machine.h"

namespace {

using Words = std::vector<std::string>;

TEST(CommandLineTemplate, PlaceholdersAreFilledAndThePathStaysOneArgument) {
  const struct {
    const char* Template;
    const char* Path;
    const char* Line;
  } rows[] = {
      // Expansions no longer than the template are given too.
      {"|t|", "C:\\a.xml", "M:\\"},
      {"", "C:\\a.xml", ""},
      {"/open |p|", "C:\\a.xml", "/open \"C:\\a.xml\""},
      {"/drive:|d| /to |t|", "D:\\x\\list.xml", "/drive:D:\\ /to M:\\"},
      {"|p|", "C:\\My Files\\list.xml", "\"C:\\My Files\\list.xml\""},
      // A path that would close the quotes or add arguments stays one argument.
      {"/f |p| /safe", "C:\\a\" /evil \"x", "/f \"C:\\a\\\" /evil \\\"x\" /safe"},
      {"|p| next", "C:\\dir\\", "\"C:\\dir\\\\\" next"},
      {"\"C:\\Program Files\\x\" |p|", "C:\\a", "\"C:\\Program Files\\x\" \"C:\\a\""},
  };
  for (const auto& row : rows) {
    const std::string line = disc::ExpandCommandLine(row.Template, row.Path, 'M' - 'A');
    EXPECT_EQ(row.Line, line) << row.Template;
  }
  // Read back as a program splits it, every path is whole.
  for (const char* path : {"C:\\a\" /evil \"x", "C:\\dir\\", "C:\\two  blanks\\\\\"", "C:\\tab\there"}) {
    const Words words = disc::SplitArguments(disc::ExpandCommandLine("/f |p| /safe", path, 12));
    EXPECT_EQ((Words{"/f", path, "/safe"}), words) << path;
  }
  EXPECT_EQ((Words{"", "a b", "c\\\\d", "e\"f"}), disc::SplitArguments(disc::JoinArguments({"", "a b", "c\\\\d", "e\"f"})));
}

class ApplicationLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    Apps_.emplace();
  }
  void TearDown() override {
    Apps_.reset();
    test::RemoveTree(HKEY_LOCAL_MACHINE, kWowKey + std::string("Vidora9.exe"));
  }
  static constexpr char kWowKey[] = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  std::optional<test::MakerApps> Apps_;
};

TEST_F(ApplicationLookup, OnlyAnAbsolutePathToAnExistingFileIsFound) {
  const std::string dupliva = Apps_->Install("Dupliva9.exe");
  EXPECT_EQ(dupliva, disc::FindApplicationPath(disc::kDupliva));
  EXPECT_EQ(dupliva, disc::FindApplicationPathEx("Dupliva9.exe"));
  EXPECT_EQ("", disc::FindApplicationPath(disc::kCantrel));
  EXPECT_EQ("", disc::FindApplicationPath(0));
  EXPECT_EQ("", disc::FindApplicationPath(7));
  // The 32-bit view is looked at when the first has nothing.
  test::StoreText(HKEY_LOCAL_MACHINE, kWowKey + std::string("Vidora9.exe"), "", dupliva);
  EXPECT_EQ(dupliva, disc::FindApplicationPath(disc::kVidora));
  // Values that are no absolute path of an existing file, and names that reach another key.
  for (const char* value : {"Fabrin9.exe", "cmd /c evil", "C:\\Program Files\\Maker Apps\\none.exe",
                            "\\\\server\\share\\x.exe", "C:\\Program Files\\..\\Maker Apps\\Dupliva9.exe"}) {
    test::StoreText(HKEY_LOCAL_MACHINE, test::kAppPathsFolder + std::string("Fabrin9.exe"), "", value);
    EXPECT_EQ("", disc::FindApplicationPath(disc::kFabrin)) << value;
  }
  test::StoreText(HKEY_LOCAL_MACHINE, test::kAppPathsFolder + std::string("Sub\\Key.exe"), "", dupliva);
  EXPECT_EQ("", disc::FindApplicationPathEx("Sub\\Key.exe"));
  EXPECT_EQ("", disc::FindApplicationPathEx(""));
  test::RemoveTree(HKEY_LOCAL_MACHINE, test::kAppPathsFolder + std::string("Sub"));
}

TEST_F(ApplicationLookup, AStartedProgramGetsEachArgumentWhole) {
  const std::string cantrel = Apps_->Install("Cantrel9.exe");
  const Words given = {"/InfoFile:C:\\Documents and Settings\\u\\FileList.XML", "C:\\a\" b", "C:\\end\\", ""};
  ASSERT_TRUE(disc::StartApplication(cantrel, given));
  EXPECT_EQ(given, test::MakerApps::ArgumentsOf(cantrel));
  // Nothing but an absolute path or a web link is started; a program that is not there fails.
  for (const char* target : {"Cantrel9.exe", "cmd.exe /c x", "file:///C:/x.exe", "..\\x.exe", ""})
    EXPECT_FALSE(disc::StartApplication(target, {})) << target;
  EXPECT_FALSE(disc::StartApplication("C:\\Program Files\\Maker Apps\\none.exe", {}));
  EXPECT_TRUE(disc::IsStartableTarget("https://example.com/page"));
  EXPECT_TRUE(disc::IsStartableTarget("HTTP://example.com/"));
}

}  // namespace
