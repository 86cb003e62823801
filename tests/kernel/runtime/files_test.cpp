// File services on the machine's drive C:.
#include <nt/fileinfo.h>
#include <runtime/files.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>

#include "machine_folder.h"

namespace {

// Checks the file services on a drive C: that is really a temporary host folder, made fresh for
// each test by the base class. The tests call the services with wide machine paths and then look
// at the same files from the host side, so a wrong answer and a wrong effect both show. Opening
// and creating give a handle, with 0 for failure; reads and writes give a byte count, FileClose a
// status, and the other calls 1 or 0.
class Files : public MachineFolder {};

TEST_F(Files, CreateWriteSeekReadAndResize) {
  ULONG_PTR h = FileCreateNew(u"C:\\data.bin");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(FileWrite(h, "hello world", 11), 11u);
  ULONG size = 0;
  EXPECT_EQ(FileGetSize(h, &size), 1);
  EXPECT_EQ(size, 11u);
  // The write left the position at 11. From 6 on, five bytes remain, so the read gives 5 although
  // 16 were asked for.
  EXPECT_EQ(FileSetPointer(h, 6), 1);
  char buffer[16] = {};
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer), 0u);  // at the end
  EXPECT_EQ(FileSetSize(h, 5), 1);
  EXPECT_EQ(FileClose(h), STATUS_SUCCESS);
  EXPECT_EQ(Get("data.bin"), "hello");
}

TEST_F(Files, CreateNewRefusesAnExistingFileAndOpenAMissingOne) {
  Put("there.txt", "x");
  EXPECT_EQ(FileCreateNew(u"C:\\THERE.TXT"), 0u);
  EXPECT_EQ(FileOpen(u"C:\\missing.txt"), 0u);
  ULONG_PTR h = FileOpen(u"c:\\There.txt");  // names compare without regard to case
  EXPECT_NE(h, 0u);
  FileClose(h);
}

TEST_F(Files, ReadOnlyFileOpensForReadingOnly) {
  Put("ro.txt", "keep");
  ASSERT_EQ(FileSetFlags(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY), 1);
  ULONG_PTR h = FileOpen(u"C:\\ro.txt");
  ASSERT_NE(h, 0u);
  // The open succeeds in spite of the attribute; it is the write that is refused, with a count of
  // 0.
  EXPECT_EQ(FileWrite(h, "xx", 2), 0u);
  char buffer[8] = {};
  EXPECT_EQ(FileRead(h, buffer, 8), 4u);
  FileClose(h);
  EXPECT_EQ(Get("ro.txt"), "keep");
}

TEST_F(Files, PathFormsAndLengthLimits) {
  // Host folders for the long paths: C:\<200 d>\ and below it a name filling the rest.
  const std::string dir(200, 'd');
  std::filesystem::create_directories(Host(dir));
  // The 4 counts "C:\" and the backslash after dir, so 295 gives a name of 91 letters. A total
  // below 204 would wrap the unsigned subtraction.
  auto drivePath = [&](size_t total) {  // "C:\" + dir + "\" + name, total characters
    return "C:\\" + dir + "\\" + std::string(total - 4 - dir.size(), 'f');
  };
  auto objectPath = [&](size_t total) {  // "\??\C:\" + dir + "\" + name
    return "\\??\\C:\\" + dir + "\\" + std::string(total - 8 - dir.size(), 'g');
  };
  struct Case {
    std::string path;
    bool accepted;
  };
  // Each accepted path names a different file, because FileCreateNew refuses a name that already
  // exists.
  const Case cases[] = {
      {"C:\\a.txt", true},
      {"c:\\b.txt", true},
      {"\\??\\C:\\c.txt", true},
      {"\\SystemRoot\\d.txt", true},
      {"e.txt", false},
      {"C:f.txt", false},
      {"C:/g.txt", false},
      {"", false},
      {drivePath(295), true},
      {drivePath(296), false},
      {objectPath(299), true},
      {objectPath(300), false},
      {objectPath(5000), false},
  };
  for (const Case& c : cases) {
    std::u16string p = W(c.path);
    ULONG_PTR h = FileCreateNew(p.c_str());
    EXPECT_EQ(h != 0, c.accepted) << c.path.size() << " " << c.path.substr(0, 30);
    if (h) FileClose(h);
    EXPECT_EQ(FileExists(p.c_str()), c.accepted) << c.path.substr(0, 30);
  }
  // A path under \SystemRoot lands in the WINDOWS folder of drive C:.
  EXPECT_TRUE(Exists("WINDOWS/d.txt"));
  EXPECT_EQ(FileCreateNew(nullptr), 0u);
}

TEST_F(Files, CreateUniqueTakesTheFirstFreeLetter) {
  std::filesystem::create_directories(Host("tmp"));
  Put("tmp/ABQRTL.TMP", "");
  Put("tmp/BBQRTL.TMP", "");
  for (const char* dir : {"C:\\tmp", "C:\\tmp\\"}) {
    // The buffer goes in holding a folder and comes back holding the new file's full path. Its
    // zero fill terminates the copied name.
    WCHAR buffer[64] = {};
    std::u16string d = W(dir);
    std::copy(d.begin(), d.end(), buffer);
    ULONG_PTR h = FileCreateUnique(buffer);
    ASSERT_NE(h, 0u) << dir;
    FileClose(h);
    EXPECT_EQ(std::u16string(buffer), u"C:\\tmp\\CBQRTL.TMP") << dir;
    // Frees the letter C for the second round, which would otherwise end at DBQRTL.TMP.
    std::filesystem::remove(Host("tmp/CBQRTL.TMP"));
  }
}

TEST_F(Files, CreateUniqueGivesUpAfterZOrInAMissingFolder) {
  std::filesystem::create_directories(Host("full"));
  // Takes all 26 letters, leaving no name to try.
  for (char c = 'A'; c <= 'Z'; c++) Put(std::string("full/") + c + "BQRTL.TMP", "");
  WCHAR full[64] = u"C:\\full";
  EXPECT_EQ(FileCreateUnique(full), 0u);
  WCHAR missing[64] = u"C:\\nowhere";
  EXPECT_EQ(FileCreateUnique(missing), 0u);
  WCHAR relative[64] = u"";
  EXPECT_EQ(FileCreateUnique(relative), 0u);
}

TEST_F(Files, CreateUniqueLeavesAnOverlongBufferUntouched) {
  std::u16string longDir = u"C:\\" + std::u16string(290, u'x');
  std::u16string buffer = longDir + std::u16string(20, u'#');
  // Ends the folder name at 293 characters; a backslash and a ten-character file name would make
  // 304, over the 295 limit. The "#" just behind the terminator would be overwritten by any
  // attempt to append.
  buffer[longDir.size()] = 0;
  EXPECT_EQ(FileCreateUnique(buffer.data()), 0u);
  EXPECT_EQ(buffer[longDir.size() + 1], u'#');
}

TEST_F(Files, DeleteAnswersOneAlsoForAMissingFile) {
  Put("gone.txt", "bye");
  EXPECT_EQ(FileDelete(u"C:\\gone.txt"), 1);
  EXPECT_FALSE(Exists("gone.txt"));
  EXPECT_EQ(FileDelete(u"C:\\never.txt"), 1);
  EXPECT_FALSE(Exists("never.txt"));
  // A missing file counts as deleted, but a path without a drive is refused.
  EXPECT_EQ(FileDelete(u"never.txt"), 0);
}

TEST_F(Files, RenameRefusesToReplaceAnExistingFile) {
  Put("old.txt", "old");
  Put("taken.txt", "taken");
  // The new name comes first and the old name second.
  EXPECT_EQ(FileRename(u"C:\\taken.txt", u"C:\\old.txt"), 0);
  EXPECT_EQ(Get("old.txt"), "old");
  EXPECT_EQ(Get("taken.txt"), "taken");
  EXPECT_EQ(FileRename(u"C:\\new.txt", u"C:\\old.txt"), 1);
  EXPECT_EQ(Get("new.txt"), "old");
  EXPECT_FALSE(Exists("old.txt"));
  EXPECT_EQ(FileRename(u"C:\\x.txt", u"C:\\missing.txt"), 0);
}

TEST_F(Files, SetFlagsChangesOnlyTheFourSettableBits) {
  Put("f.txt", "");
  std::filesystem::create_directories(Host("dir"));
  struct Case {
    const char16_t* path;
    ULONG set;
    ULONG mustHave, mustLack;
  };
  // The rows run in order on the same two paths, so a row also proves that bits set by an earlier
  // one are cleared: after 0x27, setting 0x01 must drop 0x26. Bits in neither mask are not
  // checked.
  const Case cases[] = {
      {u"C:\\f.txt", 0x27, 0x27, 0x10},
      {u"C:\\f.txt", 0x01, 0x01, 0x26},
      {u"C:\\f.txt", 0x10 | 0x100, 0, 0x37},  // directory and temporary bits are not taken
      {u"C:\\dir", 0x02, 0x12, 0x25},         // the directory bit stays
      {u"C:\\dir", 0, 0x10, 0x27},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSetFlags(c.path, c.set), 1);
    ULONG attributes = 0;
    ASSERT_EQ(FileGetFlags(c.path, &attributes), 1);
    EXPECT_EQ(attributes & c.mustHave, c.mustHave) << std::hex << c.set << " got " << attributes;
    EXPECT_EQ(attributes & c.mustLack, 0u) << std::hex << c.set << " got " << attributes;
  }
  EXPECT_EQ(FileSetFlags(u"C:\\missing", 0), 0);
  ULONG attributes = 0;
  EXPECT_EQ(FileGetFlags(u"C:\\missing", &attributes), 0);
  EXPECT_EQ(FileExists(u"C:\\dir"), 1);
}

TEST_F(Files, DiskInfoIsLimitedTo32Bits) {
  ULONG freeBytes = 0, totalBytes = 0;
  ASSERT_EQ(FileGetDiskInfo(u"C:\\", &freeBytes, &totalBytes), 1);
  struct statvfs host {};
  ASSERT_EQ(::statvfs(driveC_.c_str(), &host), 0);
  // Widened before multiplying, so the product is made in 64 bits. A host disk of 8 GB exceeds
  // 0xFFFFFFFF, and the service must then report exactly that maximum.
  uint64_t hostTotal = uint64_t(host.f_blocks) * host.f_frsize;
  if (hostTotal > 0xFFFFFFFFull) {
    EXPECT_EQ(totalBytes, 0xFFFFFFFFu);
  } else {
    EXPECT_GT(totalBytes, 0u);
  }
  EXPECT_LE(freeBytes, totalBytes);
  EXPECT_EQ(FileGetDiskInfo(u"C:\\", nullptr, nullptr), 1);
  EXPECT_EQ(FileGetDiskInfo(u"C:\\no\\such\\dir", &freeBytes, &totalBytes), 0);
}

TEST_F(Files, BadHandlesAndArgumentsFailCleanly) {
  char buffer[4];
  ULONG size;
  EXPECT_EQ(FileRead(0, buffer, 4), 0u);
  EXPECT_EQ(FileWrite(0x7FF0, buffer, 4), 0u);
  EXPECT_EQ(FileGetSize(0, &size), 0);
  EXPECT_EQ(FileSetPointer(0, 0), 0);
  EXPECT_EQ(FileSetSize(0, 0), 0);
  EXPECT_NE(FileClose(0), STATUS_SUCCESS);
  // A live handle makes the null pointer the only reason left for the next two calls to fail.
  ULONG_PTR h = FileCreateNew(u"C:\\h.txt");
  EXPECT_EQ(FileRead(h, nullptr, 4), 0u);
  EXPECT_EQ(FileGetSize(h, nullptr), 0);
  FileClose(h);
  EXPECT_EQ(FileRead(h, buffer, 4), 0u);  // closed
}

}  // namespace
