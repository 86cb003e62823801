// The file rules read through the machine's SAX reader: what each element declares, and files
// that cannot be read whole, which leave the rules in force untouched.
#include <disc/file_rules.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "machine_environment.h"
#include "machine_files.h"

namespace {

// The folder name holds a space and a percent sign, which a URL would have to escape, so each load
// here also shows that the loader copes with such a path. The next constant repeats this folder:
// Load writes through one and reads through the other, so they must change together.
constexpr char kFolder[] = "C:\\Program Files\\Rules 100%";
constexpr char kRulesFile[] = "C:\\Program Files\\Rules 100%\\FileRules.XML";

// The rules in force belong to the process and not to a test, so they are cleared on both sides of
// each test; otherwise one test's rules would decide the next one's results.
class FileRulesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartMachine();
    disc::ClearFileRules();
    CreateDirectoryA(kFolder, nullptr);
  }
  void TearDown() override {
    // The file goes first, because RemoveDirectoryA refuses a folder that is not empty.
    DeleteFileA(kRulesFile);
    RemoveDirectoryA(kFolder);
    disc::ClearFileRules();
  }
  // The result is the loader's alone. A failed write is recorded as a test failure of its own, so
  // a test that expects a refusal cannot pass unnoticed because its file was never written.
  static bool Load(const std::string& Xml, std::string* Error = nullptr) {
    EXPECT_TRUE(test::WriteText(kRulesFile, Xml));
    return disc::LoadFileRules(kFolder, Error);
  }
};

TEST_F(FileRulesFile, ElementsDeclareRulesApplicationsAndTheSwitch) {
  const std::string longName(300, 'N');
  // The document mixes good and odd records on purpose: a name of 300 letters, an unknown type
  // word, an executable of 60 letters, two records for Audio and one for SPECIAL. All of it still
  // loads, since odd values are cut or dropped one by one and do not refuse the file.
  ASSERT_TRUE(Load("<?xml version=\"1.0\"?>\n<RULES>\n"
                   " <EXTENSION name=\"MP3\" type=\"MP3\"/>\n"
                   " <EXTENSION name=\"WAV\" type=\"Audio\" subs=\"No\"/>\n"
                   " <EXTENSION name=\"" + longName + "\" type=\"Unknown\" subs=\"Yes\"/>\n"
                   " <FOLDER name=\"VIDEO_TS\" type=\"DVD_VIDEO\" required=\"IFOLONGER\"/>\n"
                   " <APP executable=\"early.exe\" name=\"Music\" method=\"TEXT\" filetype=\"Audio\"/>\n"
                   " <APP name=\"Music 2\" executable=\"" + std::string(60, 'x') + "\" method=\"XML\""
                   "      commandline=\"/list |p|\" filetype=\"Audio\"/>\n"
                   " <APP name=\"Special\" executable=\"s.exe\" method=\"XML\" filetype=\"SPECIAL\"/>\n"
                   " <APP name=\"Copy\" executable=\"c.exe\" method=\"COMMLINE\" filetype=\"Image\"/>\n"
                   " <ENABLE/>\n</RULES>\n"));
  const auto rules = disc::CurrentFileRules();
  ASSERT_EQ(3u, rules->Files.size());
  EXPECT_EQ("MP3", rules->Files[0].Name);
  // The length is one more than the three letters of MP3, as it is when the closing zero is
  // counted.
  EXPECT_EQ(4u, rules->Files[0].NameLength);
  EXPECT_EQ(disc::kRuleMp3, rules->Files[0].Type);
  EXPECT_EQ(disc::kRuleAudio, rules->Files[1].Type);
  // The subs word becomes a number: "No" gives 0 here and "Yes" gives 1 for the third record.
  EXPECT_EQ(0u, rules->Files[1].Subs);
  // Texts are cut at 259 bytes; a type word the file does not know leaves no type.
  EXPECT_EQ(std::string(259, 'N'), rules->Files[2].Name);
  EXPECT_EQ(0u, rules->Files[2].Type);
  EXPECT_EQ(1u, rules->Files[2].Subs);
  ASSERT_EQ(1u, rules->Folders.size());
  EXPECT_EQ("VIDEO_TS", rules->Folders[0].Name);
  EXPECT_EQ(disc::kRuleDvdVideo, rules->Folders[0].Type);
  // The nine letters of IFOLONGER are cut to seven, a much shorter limit than the one for names.
  EXPECT_EQ("IFOLONG", rules->Folders[0].Required);
  // The second record of a type replaces the first; the executable is cut at 50 characters;
  // a record outside the table is dropped.
  const auto music = disc::AppRuleFor(disc::kAppAudio);
  // An absent record comes back empty, so this must hold before the fields are read through it.
  ASSERT_TRUE(music);
  EXPECT_EQ("Music 2", music->DisplayName);
  EXPECT_EQ(std::string(50, 'x'), music->Executable);
  EXPECT_EQ(disc::AppMethod::Xml, music->Method);
  EXPECT_EQ("/list |p|", music->CommandLine);
  EXPECT_EQ(disc::AppMethod::CommandLine, disc::AppRuleFor(disc::kAppImage)->Method);
  EXPECT_FALSE(disc::AppRuleFor(disc::kAppVideo));
  // The SPECIAL record was in the file, yet asking for that type finds nothing; for Video there
  // was no record to begin with.
  EXPECT_FALSE(disc::AppRuleFor(disc::kAppSpecial));
  EXPECT_TRUE(rules->RulesPresent);
  EXPECT_TRUE(rules->Enabled);
}

// Attributes take effect in the order they are written. Here executable and method come before
// name and are lost, while filetype comes after it and still files the record under Video.
TEST_F(FileRulesFile, AttributesBeforeTheApplicationsNameAreIgnored) {
  ASSERT_TRUE(Load("<R><APP executable=\"early.exe\" method=\"XML\" name=\"Late\" filetype=\"Video\"/></R>"));
  const auto video = disc::AppRuleFor(disc::kAppVideo);
  ASSERT_TRUE(video);
  EXPECT_EQ("", video->Executable);
  EXPECT_EQ(disc::AppMethod::None, video->Method);
  // A file without an ENABLE element loads well but leaves the switch off.
  EXPECT_FALSE(disc::CurrentFileRules()->Enabled);
}

// A file that is missing, not well-formed or declares a document type is refused whole, with a
// reason, and the rules read before stay as they were.
TEST_F(FileRulesFile, AFileThatCannotBeReadWholeChangesNothing) {
  // This is the state that must survive: one ISO rule and the switch on. Both are checked after
  // every refused file.
  ASSERT_TRUE(Load("<R><EXTENSION name=\"ISO\" type=\"Image\"/><ENABLE/></R>"));
  // The external entity in one row below points at this file, so the file has to exist; otherwise
  // that row could be refused merely because there was nothing to read.
  ASSERT_TRUE(test::WriteText("C:\\Program Files\\secret.txt", "secret"));
  // Several rows hold complete elements before the point where they break. The first one declares
  // MP3 and ENABLE and lacks only the closing tag, so a loader that applied rules while reading
  // would already have replaced ISO. The third breaks on its third line, which shows that the
  // reason names the line of the error and not just the first.
  const struct {
    const char* Xml;
    const char* Reason;
  } rows[] = {
      {"<R><EXTENSION name=\"MP3\" type=\"MP3\"/><ENABLE/>", "line 1"},
      {"<R><EXTENSION name=\"MP3\" type=\"MP3\"></R>", "line 1"},
      {"<R>\n<APP name=\"A\" filetype=\"Audio\"/>\n<APP name=\"B\" name=\"C\"/></R>", "line 3"},
      {"<!DOCTYPE R [<!ENTITY s SYSTEM \"file:///C:/Program%20Files/secret.txt\">]>"
       "<R><EXTENSION name=\"&s;\" type=\"MP3\"/><ENABLE/></R>",
       "document type"},
      {"<!DOCTYPE R [<!ENTITY e \"MP3\">]><R><EXTENSION name=\"&e;\" type=\"MP3\"/></R>", "document type"},
      {"\xEF\xBB\xBF<R><EXTENSION name=\"\xFF\xFE\" type=\"MP3\"/></R>", "line 1"},
      {"", "line 1"},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_FALSE(Load(row.Xml, &error)) << row.Xml;
    // Only a fragment of the reason is compared, so the rest of the wording may change freely.
    EXPECT_NE(std::string::npos, error.find(row.Reason)) << row.Xml << " -> " << error;
    const auto rules = disc::CurrentFileRules();
    ASSERT_EQ(1u, rules->Files.size()) << row.Xml;
    EXPECT_EQ("ISO", rules->Files[0].Name);
    EXPECT_TRUE(rules->Enabled);
  }
  std::string error;
  // The last row left an empty file behind, which is refused as well. Unless the deletion is
  // certain, the next check could pass without testing a missing file.
  ASSERT_TRUE(DeleteFileA(kRulesFile));
  // The loader is called directly because Load would write the file again.
  EXPECT_FALSE(disc::LoadFileRules(kFolder, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(1u, disc::CurrentFileRules()->Files.size());
  // TearDown knows only the rules file and its folder, so this one is removed here.
  DeleteFileA("C:\\Program Files\\secret.txt");
}

}  // namespace
