// Full paths as the programs require them for libraries and help files.
#include <common/library_paths.h>
#include <gtest/gtest.h>

namespace {

// Tables the paths IsFullPath must accept, a drive letter with colon and backslash or a server
// share, against near misses such as "C:X.DLL", which depends on the drive's current folder.
TEST(LibraryPaths, OnlyADriveOrShareRootedPathIsFull) {
  struct Case {
    const char* Path;
    BOOL Full;
  } cases[] = {
      {"C:\\Program Files\\X.DLL", TRUE}, {"c:\\", TRUE},          {"\\\\server\\share\\X.DLL", TRUE},
      {"C:X.DLL", FALSE},                 {"X.DLL", FALSE},        {"Folder\\X.DLL", FALSE},
      {".\\X.DLL", FALSE},                {"\\X.DLL", FALSE},      {"\\\\\\X.DLL", FALSE},
      {"", FALSE},                        {nullptr, FALSE},
  };
  // The message replaces null, which must not be streamed as text.
  for (const Case& c : cases) EXPECT_EQ(c.Full, IsFullPath(c.Path)) << (c.Path ? c.Path : "(null)");
}

}  // namespace
