// Profiles: reading, key listings, the exact bytes of rewrites, limits, and scrambled files.
#include <nt/fileinfo.h>
#include <runtime/files.h>
#include <runtime/kcf.h>
#include <runtime/profile.h>
#include <sys/stat.h>

#include <cstring>

#include "machine_folder.h"

namespace {

using namespace std::string_literals;

// Checks reading and writing of profile files on a fresh drive C:, mostly by placing exact bytes
// from the host side, calling the profile functions and comparing the value or the whole file
// afterwards. The functions keep the last file read in a cache that does not notice host-side
// changes, so the fixture clears it around each test, and tests that replace a file under the same
// name clear it themselves. Read wraps the string call and checks its returned length.
class Profile : public MachineFolder {
 protected:
  // Names such as C:\s.ini recur from test to test, so a cached copy could answer for a file in a
  // folder already removed.
  void SetUp() override {
    MachineFolder::SetUp();
    ClearProfileCache();
  }
  void TearDown() override {
    ClearProfileCache();
    MachineFolder::TearDown();
  }
  std::string Read(const char* section, const char* key, const char16_t* file,
                   const char* def = "(default)", ULONG size = 64) {
    // The "#" fill exposes a missing terminator: the length would then run to the end of the
    // buffer and differ from n. The size includes the terminating NUL, so at most size - 1
    // characters come back.
    std::string buffer(size, '#');
    ULONG n = GetPrivateProfileString(section, key, def, buffer.data(), size, file);
    EXPECT_EQ(n, std::strlen(buffer.c_str()));
    return buffer.substr(0, n);
  }
  // The host's file number tells a file left in place from one replaced by another file, even if
  // the bytes are the same.
  ino_t Inode(const std::string& relative) {
    struct stat st {};
    ::stat(Host(relative).c_str(), &st);
    return st.st_ino;
  }
};

// Late stands only in the second [general], so a reader that merged sections of the same name
// would find it. The mixed line ends and the unclosed [Broken are intended.
const char Sample[] =
    "; comment before any section\r\n"
    "[General]\r\n"
    "  Name = Disc One  \r\n"
    "\tEmpty=\r\n"
    "; Hidden=1\r\n"
    "no equals sign here\r\n"
    "\r\n"
    "Path=C:\\x=y\r\n"
    "[Other]\n"
    "Name=other\n"
    "[general]\r\n"
    "Late=not seen\r\n"
    "[Broken\r\n"
    "Key=in broken\r\n";

TEST_F(Profile, ReadsValuesAsTheFormatSays) {
  Put("s.ini", Sample);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"General", "Name", "Disc One"},   // blanks around key and value do not count
      {"GENERAL", "name", "Disc One"},   // names compare without regard to case
      {"General", "Empty", ""},          // present but empty: no default
      {"General", "Hidden", "(default)"},  // comment lines are not entries
      {"General", "no equals sign here", "(default)"},
      {"General", "Path", "C:\\x=y"},    // the value runs from the first "=" to the end
      {"General", "Late", "(default)"},  // only the first section of a name counts
      {"Other", "Name", "other"},        // bare line feeds end lines too
      {"Gen", "Name", "(default)"},      // names match by exact length
      {"Broken", "Key", "(default)"},    // no "]": not a section header
      {"Missing", "Name", "(default)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Read(c.section, c.key, u"C:\\s.ini"), c.expected) << c.section << "/" << c.key;
}

TEST_F(Profile, ValuesAndDefaultsAreCutToTheBuffer) {
  Put("s.ini", "[A]\r\nk=abcdefgh\r\n");
  // Room for 4 holds three characters and the NUL.
  EXPECT_EQ(Read("A", "k", u"C:\\s.ini", nullptr, 4), "abc");
  EXPECT_EQ(Read("A", "x", u"C:\\s.ini", "0123456789", 5), "0123");
  EXPECT_EQ(Read("A", "x", u"C:\\s.ini", nullptr, 5), "");
  // Starts out non-empty, so the empty string checked below must have been written by the call. A
  // null section gives that empty string, not the default "d".
  char buffer[4] = "zz";
  EXPECT_EQ(GetPrivateProfileString(nullptr, "k", "d", buffer, 4, u"C:\\s.ini"), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetPrivateProfileString("A", "k", "d", buffer, 0, u"C:\\s.ini"), 0u);
  EXPECT_EQ(GetPrivateProfileString("A", "k", "d", nullptr, 4, u"C:\\s.ini"), 0u);
}

TEST_F(Profile, KeyListingFillsTheBufferByTheRoomRule) {
  Put("k.ini", "[S]\r\nOne=1\r\n;c=3\r\nTwo=2\r\nThree=3\r\n[T]\r\nFour=4\r\n");
  struct Case {
    ULONG size;
    std::string bytes;  // what the buffer holds, up to and including the final NUL
    ULONG result;
  };
  // The result is the length of the first name listed, not of the whole list: it stays 3 whether
  // one, two or three names fit. With size 5 the first name is cut to 5 - 3 = 2 characters, "On",
  // followed by two NULs. The explicit lengths keep the NULs inside the expected strings.
  const Case cases[] = {
      {10, std::string("One\0Two\0\0", 9), 3},
      {64, std::string("One\0Two\0Three\0\0", 15), 3},
      {6, std::string("One\0\0", 5), 3},
      {5, std::string("On\0\0", 4), 2},  // cut to the room minus 3
      {2, std::string("\0", 1), 0},
      {1, std::string("\0", 1), 0},
  };
  for (const Case& c : cases) {
    std::string buffer(c.size, '#');
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "d", buffer.data(), c.size, u"C:\\k.ini"),
              c.result)
        << c.size;
    EXPECT_EQ(buffer.substr(0, c.bytes.size()), c.bytes) << c.size;
  }
}

TEST_F(Profile, ReadingAMissingFileCreatesItEmptyAndGivesTheDefault) {
  EXPECT_EQ(Read("S", "k", u"C:\\new.ini"), "(default)");
  EXPECT_TRUE(Exists("new.ini"));
  EXPECT_EQ(Get("new.ini"), "");
}

TEST_F(Profile, NamesResolveAgainstTheSystemRoot) {
  Put("WINDOWS/WIN.INI", "[w]\r\nk=win\r\n");
  Put("WINDOWS/system32/ZEV/ZEV.INI", "[z]\r\nk=zev\r\n");
  // With no file name, WIN.INI in the WINDOWS folder is read.
  EXPECT_EQ(Read("w", "k", nullptr), "win");
  EXPECT_EQ(Read("z", "k", u"system32\\ZEV\\ZEV.INI"), "zev");
  EXPECT_EQ(Read("z", "k", u"\\SystemRoot\\system32\\zev\\zev.ini"), "zev");
}

TEST_F(Profile, LongsReadWithAtolAndWriteInHex) {
  Put("n.ini", "[N]\r\nhex=0x10\r\ncomment=12;comment\r\nempty=\r\n");
  EXPECT_EQ(GetPrivateProfileLong("N", "hex", 5, u"C:\\n.ini"), 16u);
  // Text after the digits spoils the number and gives 0, not 12 and not the default. The default
  // serves only for an empty or absent value.
  EXPECT_EQ(GetPrivateProfileLong("N", "comment", 5, u"C:\\n.ini"), 0u);
  EXPECT_EQ(GetPrivateProfileLong("N", "empty", 5, u"C:\\n.ini"), 5u);
  EXPECT_EQ(GetPrivateProfileLong("N", "absent", 5, u"C:\\n.ini"), 5u);
  EXPECT_EQ(WritePrivateProfileLong("N", "a", 255, u"C:\\n.ini"), 1);
  EXPECT_EQ(WritePrivateProfileLong("N", "b", 7, u"C:\\n.ini"), 1);
  // Each new key goes directly below the section header, so b, written last, stands above a. The
  // small 7 is written in decimal, 255 in hex.
  EXPECT_EQ(Get("n.ini"), "[N]\r\nb=7\r\na=0xFF\r\nhex=0x10\r\ncomment=12;comment\r\nempty=\r\n");
  EXPECT_EQ(GetPrivateProfileLong("N", "a", 0, u"C:\\n.ini"), 255u);
}

TEST_F(Profile, RewritesProduceExactBytes) {
  struct Case {
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  };
  // A missing section is appended as a line end, the header and the entry, which gives a blank
  // line only if the file already ended with a line end. A replaced line is written anew with the
  // caller's spelling of the key, without the old blanks and with "\r\n", even among bare line
  // feeds. In the row with two [S] sections, b exists only in the second, so it counts as absent
  // and is added to the first.
  const Case cases[] = {
      {"", "S", "k", "v", "\r\n[S]\r\nk=v\r\n"},
      {"x=1", "S", "k", "v", "x=1\r\n[S]\r\nk=v\r\n"},
      {"[S]\r\na=1\r\n", "S", "b", "2", "[S]\r\nb=2\r\na=1\r\n"},
      {"[S]", "S", "b", "2", "[S]\r\nb=2\r\n"},
      {"[S]\n  a = 1  \n[T]\n", "s", "A", "9", "[S]\nA=9\r\n[T]\n"},
      {"[S]\r\na=1", "S", "a", "2", "[S]\r\na=2\r\n"},
      {"[S]\r\na=1\r\n[T]\r\n[S]\r\nb=2\r\n", "S", "b", "3",
       "[S]\r\nb=3\r\na=1\r\n[T]\r\n[S]\r\nb=2\r\n"},
      {"[T]\r\nk=1\r\n", "S", "k", "v", "[T]\r\nk=1\r\n\r\n[S]\r\nk=v\r\n"},
  };
  for (const Case& c : cases) {
    // All rows use the name w.ini, and the cache would still hold the previous row's text.
    ClearProfileCache();
    Put("w.ini", c.before);
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, u"C:\\w.ini"), 1) << c.before;
    EXPECT_EQ(Get("w.ini"), c.after) << c.before;
    EXPECT_EQ(List(""), std::vector<std::string>({"WINDOWS", "w.ini"}));  // no temporary left
  }
}

TEST_F(Profile, WritingAnEqualValueLeavesTheFileAlone) {
  Put("e.ini", "[S]\r\nk = ABC \r\n");
  ino_t before = Inode("e.ini");
  // The values are equal once blanks and case are disregarded, so no write is needed, yet the call
  // reports success.
  EXPECT_EQ(WritePrivateProfileString("S", "K", "abc", u"C:\\e.ini"), 1);
  EXPECT_EQ(Get("e.ini"), "[S]\r\nk = ABC \r\n");
  EXPECT_EQ(Inode("e.ini"), before);
}

TEST_F(Profile, WritesSeeTheirOwnResultAndMissingArgumentsFail) {
  EXPECT_EQ(WritePrivateProfileString("S", "k", "one", u"C:\\r.ini"), 1);
  EXPECT_EQ(Read("S", "k", u"C:\\r.ini"), "one");
  EXPECT_EQ(WritePrivateProfileString("S", "k", "two", u"C:\\r.ini"), 1);
  EXPECT_EQ(Read("S", "k", u"C:\\r.ini"), "two");
  // A null value is refused; it does not delete the key.
  EXPECT_EQ(WritePrivateProfileString("S", "k", nullptr, u"C:\\r.ini"), 0);
  EXPECT_EQ(WritePrivateProfileString(nullptr, "k", "v", u"C:\\r.ini"), 0);
  EXPECT_EQ(WritePrivateProfileString("S", nullptr, "v", u"C:\\r.ini"), 0);
  EXPECT_EQ(Get("r.ini"), "\r\n[S]\r\nk=two\r\n");
}

TEST_F(Profile, FailedReplaceIsReportedAndLeavesTheProfile) {
  Put("ro.ini", "[S]\r\nk=old\r\n");
  std::filesystem::permissions(Host("ro.ini"), std::filesystem::perms::owner_read);
  ASSERT_EQ(FileSetFlags(u"C:\\ro.ini", FILE_ATTRIBUTE_READONLY), 1);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "new", u"C:\\ro.ini"), 0);
  EXPECT_EQ(Get("ro.ini"), "[S]\r\nk=old\r\n");
  // The temporary file must be gone after a failed replace as well.
  EXPECT_EQ(List(""), std::vector<std::string>({"WINDOWS", "ro.ini"}));
}

TEST_F(Profile, NoTemporaryNameMeansNoWrite) {
  Put("p/x.ini", "[S]\r\nk=old\r\n");
  // A write first needs a temporary file in the profile's own folder. With all 26 names taken
  // there, it stops before touching the profile.
  for (char c = 'A'; c <= 'Z'; c++) Put(std::string("p/") + c + "BQRTL.TMP", "");
  EXPECT_EQ(WritePrivateProfileString("S", "k", "new", u"C:\\p\\x.ini"), 0);
  EXPECT_EQ(Get("p/x.ini"), "[S]\r\nk=old\r\n");
}

TEST_F(Profile, SizeLimitIsSixtyThousandBytes) {
  // The padding becomes one long comment line, so the key stays readable and only the size
  // differs: 59999 bytes are accepted, 60000 refused.
  std::string head = "[S]\r\nk=v\r\n;";
  Put("big.ini", head + std::string(59999 - head.size(), 'x'));
  EXPECT_EQ(Read("S", "k", u"C:\\big.ini"), "v");
  ClearProfileCache();
  Put("big.ini", head + std::string(60000 - head.size(), 'x'));
  EXPECT_EQ(Read("S", "k", u"C:\\big.ini"), "(default)");
  EXPECT_EQ(WritePrivateProfileString("S", "k", "w", u"C:\\big.ini"), 0);
  EXPECT_EQ(Get("big.ini").size(), 60000u);
}

TEST_F(Profile, BinaryBytesAreJustText) {
  const std::string junk = "\0\xFF\xFE[\0=\0\r\n\xFF"s;
  // The key with a NUL in its name comes first and must not be taken for the plain k.
  Put("b.ini", junk + "\n[S]\r\nk\0=v\r\nk=\xFF\0x\r\n"s + junk);
  std::string value(16, '#');
  // Called directly because Read compares the result with strlen, which would stop at the NUL
  // inside this value; the count of 3 includes that NUL.
  ULONG n = GetPrivateProfileString("S", "k", "d", value.data(), 16, u"C:\\b.ini");
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(value.substr(0, 4), "\xFF\0x\0"s);
  EXPECT_EQ(WritePrivateProfileString("S", "k", "ok", u"C:\\b.ini"), 1);
  EXPECT_EQ(Read("S", "k", u"C:\\b.ini"), "ok");
}

TEST_F(Profile, CacheHoldsOneFileUntilCleared) {
  Put("a.ini", "[S]\r\nk=a1\r\n");
  Put("b.ini", "[S]\r\nk=b1\r\n");
  EXPECT_EQ(Read("S", "k", u"C:\\a.ini"), "a1");
  // Changed behind the cache's back: the next read still gives a1, and its different spelling
  // shows that the cached name is compared without regard to case.
  Put("a.ini", "[S]\r\nk=a2\r\n");
  EXPECT_EQ(Read("S", "k", u"C:\\A.INI"), "a1");  // still cached
  EXPECT_EQ(Read("S", "k", u"C:\\b.ini"), "b1");  // another file replaces the cache
  EXPECT_EQ(Read("S", "k", u"C:\\a.ini"), "a2");
  Put("a.ini", "[S]\r\nk=a3\r\n");
  ClearProfileCache();
  EXPECT_EQ(Read("S", "k", u"C:\\a.ini"), "a3");
}

TEST_F(Profile, OverlongAndRefusedNamesGiveTheDefault) {
  // At 303 characters the path is over the limit for drive paths.
  std::u16string longName = u"C:\\" + std::u16string(300, u'n');
  EXPECT_EQ(Read("S", "k", longName.c_str()), "(default)");
  EXPECT_EQ(WritePrivateProfileString("S", "k", "v", longName.c_str()), 0);
  EXPECT_EQ(Read("S", "k", u"/unix/style.ini"), "(default)");
}

// Takes its argument by value and scrambles that copy, so the caller's text stays plain. Equal
// text gives equal bytes, which lets a test compare a file with a second call.
std::string Scrambled(std::string plain) {
  KcfScramble(reinterpret_cast<PUCHAR>(plain.data()), static_cast<ULONG>(plain.size()));
  return plain;
}

TEST_F(Profile, ScrambledFilesAreReadButNeverWritten) {
  const std::string plain = ";KCF product configuration\r\n[All]\r\nFullName=Disc Studio\r\n";
  Put("PConfig.KCF", Scrambled(plain));
  EXPECT_EQ(Read("All", "FullName", u"C:\\pconfig.kcf"), "Disc Studio");
  EXPECT_EQ(WritePrivateProfileString("All", "FullName", "Other", u"C:\\PConfig.KCF"), 0);
  EXPECT_EQ(Get("PConfig.KCF"), Scrambled(plain));
  // Read once more to show that the refused write did not disturb what later reads see.
  EXPECT_EQ(Read("All", "FullName", u"C:\\pconfig.kcf"), "Disc Studio");
}

TEST_F(Profile, ScrambledFileWithoutItsHeaderIsRefused) {
  struct Case {
    std::string onDisk;
  };
  // The text must begin with ";KCF" after de-scrambling. The row stored as plain text fails
  // because reading de-scrambles it all the same, which garbles its header.
  const Case cases[] = {
      {Scrambled("[All]\r\nFullName=x\r\n")},      // scrambled, no header
      {";KCF\r\n[All]\r\nFullName=x\r\n"},         // plain text, never scrambled
      {Scrambled(";KC")},                          // shorter than the header
      {""},
  };
  for (const Case& c : cases) {
    ClearProfileCache();
    Put("bad.kcf", c.onDisk);
    EXPECT_EQ(Read("All", "FullName", u"C:\\bad.kcf"), "(default)");
  }
}

}  // namespace
