// The file wrappers on files of the machine's drive C.
#include <common/file_io.h>
#include <gtest/gtest.h>

#include <string>

#include "profile_files.h"

namespace {

// Checks the file wrappers against files on the machine's drive C, with the host's file functions
// as the independent witness. Each test owns a folder that disappears with its folder object; the
// wrappers get the DOS path, while setup and content checks use the host path. The steps of the
// first test build on each other, so a.txt must be cut to five bytes before it is copied and the
// copy measured.
TEST(FileWrappers, OpenReadSizeAndCopy) {
  test::DriveCTestFolder folder("FileWrappers");
  test::Write(folder.HostFile("a.txt"), "0123456789");
  EXPECT_EQ(nullptr, FileOpen(folder.DosFile("missing.txt").c_str())) << "null, never INVALID_HANDLE_VALUE";
  EXPECT_EQ(nullptr, FileOpen(nullptr));

  HANDLE f = FileOpen(folder.DosFile("a.txt").c_str());
  ASSERT_NE(nullptr, f);
  DWORD size = 0;
  EXPECT_TRUE(FileGetSize(f, &size));
  EXPECT_EQ(10u, size);
  EXPECT_TRUE(FileSetPointer(f, 4));
  char text[8] = {};
  EXPECT_EQ(3u, FileRead(f, text, 3));
  EXPECT_STREQ("456", text);
  EXPECT_TRUE(FileSetSize(f, 5));
  FileClose(f);
  EXPECT_EQ("01234", test::Contents(folder.HostFile("a.txt")));

  EXPECT_EQ(nullptr, FileCreateNew(folder.DosFile("a.txt").c_str())) << "exists";
  // The destination comes first here and in FileRename.
  EXPECT_TRUE(FileCopy(folder.DosFile("b.txt").c_str(), folder.DosFile("a.txt").c_str()));
  EXPECT_FALSE(FileCopy(folder.DosFile("b.txt").c_str(), folder.DosFile("a.txt").c_str())) << "no overwrite";
  DWORD attributes = 0, found = 0;
  EXPECT_TRUE(FileFindInfo(folder.DosFile("b.txt").c_str(), &attributes, &found, nullptr, nullptr));
  EXPECT_EQ(5u, found);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(FileFindInfo(folder.DosFile("none*").c_str(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(FileRename(folder.DosFile("c.txt").c_str(), folder.DosFile("b.txt").c_str()));
  EXPECT_TRUE(FileExists(folder.DosFile("c.txt").c_str()));
  EXPECT_TRUE(FileDelete(folder.DosFile("c.txt").c_str()));
  EXPECT_FALSE(FileExists(folder.DosFile("c.txt").c_str()));
  EXPECT_EQ(0u, FileGetFlags(folder.DosFile("c.txt").c_str()));
}

// Empty files count as taken too, so with A and B present the next name starts with C.
TEST(FileWrappers, UniqueNamesTakeTheNextFreeLetter) {
  test::DriveCTestFolder folder("UniqueNames");
  test::Write(folder.HostFile("Atemp.tmp"), "");
  test::Write(folder.HostFile("Btemp.tmp"), "");
  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "%s", folder.Dos.c_str());
  // The buffer is both input and output: it brings the folder and returns the full path of the
  // created file.
  HANDLE h = FileCreateUnique(name, sizeof name);
  ASSERT_NE(nullptr, h);
  FileClose(h);
  EXPECT_EQ(folder.DosFile("Ctemp.tmp"), name);

  // A buffer too small for the name is left alone and nothing is made.
  char small[sizeof "C:\\UniqueNames\\Atemp.tm"];
  // The full name with "Atemp.tmp" needs 24 characters and a terminator, 25 bytes; this buffer has
  // 24.
  std::snprintf(small, sizeof small, "%s\\", folder.Dos.c_str());
  const std::string before = small;
  EXPECT_EQ(nullptr, FileCreateUnique(small, sizeof small));
  EXPECT_EQ(before, small);
  // A folder that does not exist gives up at once.
  char missing[MAX_PATH] = "C:\\NoSuchFolder";
  EXPECT_EQ(nullptr, FileCreateUnique(missing, sizeof missing));
}

}  // namespace
