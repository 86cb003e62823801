// The engine's path, name, calendar and open-flag helpers.
#include <gtest/gtest.h>
#include <image/portable_helpers.h>
#include <windows.h>

namespace {

using namespace image;

TEST(PortableHelpers, PathsSplitAtTheLastBackslash) {
  // The backslash at the split belongs to neither part, and earlier ones stay in the directory:
  // "C:\a\b.txt" gives "C:\a" and "b.txt".
  struct Case {
    const char* Path;
    const char* Directory;
    const char* Name;
  } cases[] = {
      {"dir\\file", "dir", "file"},
      {"C:\\a\\b.txt", "C:\\a", "b.txt"},
      {"file", "", "file"},
      {"a\\file", "", "file"},  // a folder of one character before the backslash is none
      {"\\file", "", "file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Directory, DirectoryOfPath(c.Path)) << c.Path;
    EXPECT_EQ(c.Name, FileNameOfPath(c.Path)) << c.Path;
  }
}

TEST(PortableHelpers, CalendarOfTheGregorianYears) {
  // Days count from 0 for Sunday to 6 for Saturday. 2006 has 365 days, one more than 52 weeks, so
  // 2007 starts on day 1. Years before the calendar's start in 1582 give -1.
  EXPECT_EQ(0, WeekdayOfNewYear(2006));  // a Sunday
  EXPECT_EQ(1, WeekdayOfNewYear(2007));
  EXPECT_EQ(6, WeekdayOfNewYear(2000));  // a Saturday
  EXPECT_EQ(-1, WeekdayOfNewYear(1581));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
}

// Windows states what is shared and the flags what is denied, so denying writes leaves
// FILE_SHARE_READ, and denying nothing leaves both. With neither access flag the file is opened
// for reading and writing.
TEST(PortableHelpers, OpenFlagsMapToAccessSharingAndCreation) {
  struct Case {
    uint32_t Flags;
    OpenFileParameters Expected;
  } cases[] = {
      {kOpenReadOnly | kOpenDenyWrite, {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING}},
      {kOpenWriteOnly | kOpenDenyRead, {GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING}},
      {kOpenCreateAlways | kOpenDenyRead | kOpenDenyWrite, {GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS}},
      {kOpenTruncate, {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, TRUNCATE_EXISTING}},
  };
  for (const Case& c : cases) {
    const OpenFileParameters p = OpenFileParametersOf(c.Flags);
    EXPECT_EQ(c.Expected.Access, p.Access) << std::hex << c.Flags;
    EXPECT_EQ(c.Expected.Share, p.Share) << std::hex << c.Flags;
    EXPECT_EQ(c.Expected.Disposition, p.Disposition) << std::hex << c.Flags;
  }
}

TEST(PortableHelpers, NameCharactersAndBytes) {
  for (char c : std::string("\\/:*?\"<>|,[]+=;'")) EXPECT_TRUE(IsInvalidNameChar(c)) << c;
  for (char c : std::string("aZ09_-.~ ")) EXPECT_FALSE(IsInvalidNameChar(c)) << c;
  // The terminating zero is not part of the strings looped over above, so it needs a check of its
  // own.
  EXPECT_FALSE(IsInvalidNameChar('\0'));
  uint8_t word[4] = {1, 2, 3, 4};
  EXPECT_EQ(2u, ReverseBytes(word, 4));
  // The bytes are now 4, 3, 2, 1, which read lowest first give 0x01020304.
  EXPECT_EQ(0x01020304u, uint32_t(word[0]) | word[1] << 8 | word[2] << 16 | uint32_t(word[3]) << 24);
  EXPECT_EQ(2u, BlocksOf(2049));
  EXPECT_EQ(0u, BlocksOf(0));
}

}  // namespace
