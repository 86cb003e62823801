// The system's folders as programs ask for them, and files without version resources.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "machine_environment.h"

namespace {

TEST(SystemFolders, AnswerTheMachinesWindowsAndSystemFolders) {
  char folder[MAX_PATH];
  UINT n = GetWindowsDirectoryA(folder, sizeof folder);
  EXPECT_EQ("C:\\WINDOWS", std::string(folder, n));
  n = GetSystemDirectoryA(folder, sizeof folder);
  EXPECT_EQ("C:\\WINDOWS\\system32", std::string(folder, n));
  // Too small a buffer: the size needed, nothing written.
  char small[4] = "abc";
  EXPECT_EQ(std::strlen("C:\\WINDOWS") + 1, GetWindowsDirectoryA(small, sizeof small));
  EXPECT_STREQ("abc", small);
  // The folder is there for programs to look into.
  test::StartMachine();
  n = GetSystemDirectoryA(folder, sizeof folder);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder));
}

TEST(SystemFolders, FilesCarryNoVersionResource) {
  char folder[MAX_PATH];
  GetSystemDirectoryA(folder, sizeof folder);
  DWORD handle = 7;
  SetLastError(0);
  EXPECT_EQ(0u, GetFileVersionInfoSizeA(folder, &handle));
  EXPECT_EQ(0u, handle);
  EXPECT_EQ(DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
  char block[16];
  EXPECT_FALSE(GetFileVersionInfoA(folder, 0, sizeof block, block));
  LPVOID value = block;
  UINT length = 5;
  EXPECT_FALSE(VerQueryValueA(block, "\\", &value, &length));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(0u, length);
}

}  // namespace
