// The profile reader on files of the machine's drive C, as the programs call it.
#include <common/profile.h>
#include <gtest/gtest.h>
#include <kcf/kcf_transform.h>

#include <string>

#include "profile_files.h"

namespace {

using test::Contents;
using test::Write;

// Checks the profile functions on one small file that the tests write from the host side and the
// functions reach by its DOS path. Reading cases share one text, while writing cases each start
// from a fresh text and compare the whole file afterwards, so an unwanted change anywhere shows.
// Refused calls are followed by the same comparison. Scrambled profiles use a second name in the
// same folder. Folder is declared first because the two paths are initialised from it, and it
// removes the folder when the test ends.
struct ProfileReader : ::testing::Test {
  test::DriveCTestFolder Folder{"ProfileReader"};
  std::string Dos = Folder.DosFile("test.ini");
  std::filesystem::path Host = Folder.HostFile("test.ini");
};

TEST_F(ProfileReader, ReadsKeysAsTheFileHasThem) {
  // Line ends are mixed on purpose, and the section "Main" comes twice in different case, so
  // "Late" tells whether a lookup goes on past the first one.
  Write(Host,
        "; a comment\r\n"
        "[Main]\r\n"
        "  Name  =  Value One  \r\n"
        "NoEquals\n"
        "; Hidden=commented\n"
        "Empty=\n"
        "[Other]\n"
        "Name=other\n"
        "[main]\n"
        "Late=second section of the same name\n");
  struct Case {
    const char* Section;
    const char* Key;
    bool Found;
    const char* Value;
  } cases[] = {
      {"Main", "name", true, "Value One"},  // blanks around key, "=" and value; any case
      {"MAIN", "Empty", true, ""},
      {"Main", "Hidden", false, ""},        // comment lines are no keys
      {"Main", "NoEquals", false, ""},
      {"Main", "Late", false, ""},          // the walk ends with the first section
      {"Other", "Name", true, "other"},
      {"Missing", "Name", false, ""},
      {"Mai", "Name", false, ""},           // the name must match in length
  };
  for (const Case& c : cases) {
    char value[64] = "untouched";
    EXPECT_EQ(c.Found, bool(ProfileGetString(Dos.c_str(), c.Section, c.Key, value, sizeof value)))
        << c.Section << "/" << c.Key;
    if (c.Found) {
      EXPECT_STREQ(c.Value, value) << c.Key;
    }
    // With a null buffer of size 0 the call answers only whether the key is there.
    EXPECT_EQ(c.Found, bool(ProfileGetString(Dos.c_str(), c.Section, c.Key, nullptr, 0))) << "existence only";
  }
  char cut[4];
  // Three characters and the terminator fill the buffer; a cut value still counts as found.
  EXPECT_TRUE(ProfileGetString(Dos.c_str(), "Main", "Name", cut, sizeof cut));
  EXPECT_STREQ("Val", cut);
  char found[32];
  // A null key searches the values of the whole section: "ONE" is found inside "Value One"
  // regardless of case, and the full value is returned. A given key limits the search to that
  // key's values.
  EXPECT_TRUE(ProfileFindString(Dos.c_str(), "Main", nullptr, "ONE", found, sizeof found));
  EXPECT_STREQ("Value One", found);
  EXPECT_FALSE(ProfileFindString(Dos.c_str(), "Main", "Name", "two", found, sizeof found));
  EXPECT_FALSE(ProfileSectionIsEmpty(Dos.c_str(), "Other"));
  // A section that is not there counts as empty.
  EXPECT_TRUE(ProfileSectionIsEmpty(Dos.c_str(), "Missing"));
}

TEST_F(ProfileReader, WritesSpliceTheFile) {
  // Each row works on section S. Setting a key that exists replaces the whole line, including the
  // key's spelling, so "k=old" becomes "K=new". Added lines end in CR LF even where the file uses
  // bare line feeds, and a new key goes before the blank line that closes its section.
  struct Case {
    const char* Name;
    const char* Before;
    enum { Set, Delete, Replace } Op;
    const char* Key;
    const char* Value;
    const char* After;
  } cases[] = {
      {"replace a line", "[S]\r\nk=old\r\nz=1\r\n", Case::Set, "K", "new", "[S]\r\nK=new\r\nz=1\r\n"},
      {"append to a section", "[S]\r\na=1\r\n\r\n[T]\r\n", Case::Set, "b", "2", "[S]\r\na=1\r\nb=2\r\n\r\n[T]\r\n"},
      {"section ends the file without LF", "[S]\na=1", Case::Set, "b", "2", "[S]\na=1\r\nb=2\r\n"},
      {"new section", "[T]\r\n", Case::Set, "k", "v", "[T]\r\n\r\n[S]\r\nk=v\r\n"},
      {"null value sets empty", "[S]\r\n", Case::Set, "k", nullptr, "[S]\r\nk=\r\n"},
      {"delete", "[S]\r\na=1\r\nb=2\r\n", Case::Delete, "a", nullptr, "[S]\r\nb=2\r\n"},
      {"replace by filter", "[S]\r\nf=one\r\nf=two\r\n", Case::Replace, "f", "three", "[S]\r\nf=one\r\nf=three\r\n"},
  };
  for (const Case& c : cases) {
    Write(Host, c.Before);
    BOOL ok = FALSE;
    if (c.Op == Case::Set) ok = ProfileSetString(Dos.c_str(), "S", c.Key, c.Value);
    if (c.Op == Case::Delete) ok = ProfileDeleteKey(Dos.c_str(), "S", c.Key);
    // "TWO" is matched against the old values regardless of case, so "f=one" stays although it has
    // the same key.
    if (c.Op == Case::Replace) ok = ProfileReplaceString(Dos.c_str(), "S", c.Key, "TWO", c.Value);
    EXPECT_TRUE(ok) << c.Name;
    EXPECT_EQ(c.After, Contents(Host)) << c.Name;
  }
  // The folder may hold nothing but test.ini after all the writes.
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(Folder.Host), {})) << "no temporary file left";
}

TEST_F(ProfileReader, MissingFilesAndSameValuesAreHandledWithoutRewriting) {
  char value[8];
  EXPECT_FALSE(ProfileGetString(Dos.c_str(), "S", "k", value, sizeof value));
  EXPECT_TRUE(ProfileDeleteKey(Dos.c_str(), "S", "k")) << "deleting what is not there";
  EXPECT_FALSE(std::filesystem::exists(Host));
  EXPECT_TRUE(ProfileSetString(Dos.c_str(), "S", "k", "v"));
  // A new section is preceded by an empty line even when the file did not exist.
  EXPECT_EQ("\r\n[S]\r\nk=v\r\n", Contents(Host));

  Write(Host, "[S]\nk = Same \n");
  const auto before = std::filesystem::last_write_time(Host);
  // The stored value differs from the new one only in case, which counts as the same, so neither
  // the bytes nor the write time may change.
  EXPECT_TRUE(ProfileSetString(Dos.c_str(), "s", "K", "sAME"));
  EXPECT_EQ("[S]\nk = Same \n", Contents(Host));
  EXPECT_EQ(before, std::filesystem::last_write_time(Host));
}

TEST_F(ProfileReader, BadInputIsRefusedAndChangesNothing) {
  Write(Host, "[S]\r\nk=v\r\n");
  // Texts that would add lines or keys of their own.
  EXPECT_FALSE(ProfileSetString(Dos.c_str(), "S", "k", "v\r\n[Injected]"));
  // An "=" in the key would move the border between key and value, and the "]" below would end the
  // section name early.
  EXPECT_FALSE(ProfileSetString(Dos.c_str(), "S", "a=b", "v"));
  EXPECT_FALSE(ProfileSetString(Dos.c_str(), "S]x", "k", "v"));
  EXPECT_FALSE(ProfileSetString(nullptr, "S", "k", "v"));
  EXPECT_FALSE(ProfileSetString(Dos.c_str(), nullptr, "k", "v"));
  EXPECT_FALSE(ProfileSetString(Dos.c_str(), "S", nullptr, "v"));
  EXPECT_EQ("[S]\r\nk=v\r\n", Contents(Host));

  // A file at the size limit is not read; a change that would reach it is not written.
  Write(Host, "[S]\r\nk=" + std::string(kProfileSizeLimit, 'x') + "\r\n");
  EXPECT_FALSE(ProfileGetString(Dos.c_str(), "S", "k", nullptr, 0));
  EXPECT_FALSE(ProfileSetString(Dos.c_str(), "S", "k", "short"));
  // This file is 11 bytes under the limit: 7 before the value, the limit less 20, and 2 for the
  // line end. The new line "other=" with 40 characters and its line end adds 48, so the result
  // would pass the limit by 37.
  const std::string nearly = "[S]\r\nk=" + std::string(kProfileSizeLimit - 20, 'x') + "\r\n";
  Write(Host, nearly);
  EXPECT_FALSE(ProfileSetString(Dos.c_str(), "S", "other", std::string(40, 'y').c_str()));
  EXPECT_EQ(nearly, Contents(Host));
}

std::string Scrambled(std::string Plain) {
  kcf::Scramble(reinterpret_cast<uint8_t*>(Plain.data()), static_cast<uint32_t>(Plain.size()));
  return Plain;
}

// Both readers take the scrambled file, while setting and deleting are refused and leave its bytes
// as they were.
TEST_F(ProfileReader, ScrambledProfilesAreReadInMemoryAndNeverWritten) {
  const std::string dos = Folder.DosFile("pconfig.Kcf");
  const auto host = Folder.HostFile("pconfig.Kcf");
  const std::string file = Scrambled(std::string(kcf::kHeader) + "\r\n[All]\r\nDisableIMAPI = 1\r\n");
  Write(host, file);
  // KcfGetProfileString is passed no size, so the buffer is made with kKcfValueSize.
  char value[kKcfValueSize];
  EXPECT_TRUE(ProfileGetString(dos.c_str(), "All", "DisableIMAPI", value, sizeof value));
  EXPECT_STREQ("1", value);
  EXPECT_FALSE(ProfileSetString(dos.c_str(), "All", "DisableIMAPI", "0"));
  EXPECT_FALSE(ProfileDeleteKey(dos.c_str(), "All", "DisableIMAPI"));
  EXPECT_EQ(file, Contents(host));

  EXPECT_TRUE(KcfGetProfileString(dos.c_str(), "all", "disableimapi", value));
  EXPECT_STREQ("1", value);
  EXPECT_FALSE(KcfGetProfileString(dos.c_str(), "All", "Missing", value));
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(Folder.Host), {})) << "no plain copy written";

  // A damaged or foreign file is no profile at all.
  Write(host, "[All]\r\nDisableIMAPI=1\r\n");
  EXPECT_FALSE(KcfGetProfileString(dos.c_str(), "All", "DisableIMAPI", value));
  EXPECT_FALSE(ProfileGetString(dos.c_str(), "All", "DisableIMAPI", value, sizeof value));
  // The single-value reader takes files of 1 to kKcfFileLimit bytes only.
  Write(host, "");
  EXPECT_FALSE(KcfGetProfileString(dos.c_str(), "All", "DisableIMAPI", value));
  // The semicolons alone reach the limit, so the header and the section before them push the file
  // past it. The key comes before them, so only the size can be the reason for the refusal.
  Write(host, Scrambled(std::string(kcf::kHeader) + "\r\n[All]\r\nDisableIMAPI=1\r\n" + std::string(kKcfFileLimit, ';')));
  EXPECT_FALSE(KcfGetProfileString(dos.c_str(), "All", "DisableIMAPI", value));
  EXPECT_FALSE(KcfGetProfileString(Folder.DosFile("missing.kcf").c_str(), "All", "DisableIMAPI", value));
}

}  // namespace
