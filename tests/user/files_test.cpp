// A program's files on the machine's drives: C: (the machine folder's drive_c, served by the
// host from the folder), R: (the RAM-disk volume, served as requests to its file system) and M:
// (a volume of the file-system core over its memory formatter), each through the same calls;
// and two programs meeting on one file.
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wait_until.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine_environment.h"
#include "program_runs.h"
#include "ram_fs/ram_fs_control.h"

namespace fs = std::filesystem;

namespace {

// Larger than one message of the host, so that transfers go in several.
constexpr DWORD kLargeFile = 3 * (1u << 20) + 123;

std::vector<char> Pattern(size_t Size) {
  std::vector<char> data(Size);
  for (size_t i = 0; i < Size; ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  return data;
}

HANDLE Create(const std::string& Path, DWORD Disposition, DWORD Share = 0, DWORD Flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, Share, nullptr, Disposition, Flags, nullptr);
}

std::vector<std::string> Listed(const std::string& Pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA(Pattern.c_str(), &f);
  if (h == INVALID_HANDLE_VALUE) return names;
  // Folders of a volume list their dot entries; the tests look at the names they made.
  do
    if (std::strcmp(f.cFileName, ".") != 0 && std::strcmp(f.cFileName, "..") != 0) names.push_back(f.cFileName);
  while (FindNextFileA(h, &f));
  EXPECT_EQ(DWORD(ERROR_NO_MORE_FILES), GetLastError());
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes a folder with everything in it, read-only files too, through the program's calls.
void RemoveTree(const std::string& Folder) {
  for (const std::string& name : Listed(Folder + "\\*")) {
    const std::string path = Folder + "\\" + name;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      RemoveTree(path);
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  }
  RemoveDirectoryA(Folder.c_str());
}

// Each test works in a folder of its own on the drive, made anew: the drives outlive a test.
class DriveFiles : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    Dir = std::string(GetParam()) + "\\" + info->name();
    for (char& c : Dir)
      if (c == '/') c = '_';
    RemoveTree(Dir);
    ASSERT_TRUE(CreateDirectoryA(Dir.c_str(), nullptr)) << GetLastError();
  }
  std::string Dir;
};

TEST_P(DriveFiles, CreateWriteReadResizeRenameListCopyAndDelete) {
  const std::string a = Dir + "\\a.txt", b = Dir + "\\b.txt", c = Dir + "\\c.txt";
  HANDLE h = Create(a, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  const std::vector<char> data = Pattern(kLargeFile);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), kLargeFile, &done, nullptr)) << GetLastError();
  EXPECT_EQ(kLargeFile, done);
  EXPECT_EQ(kLargeFile, GetFileSize(h, nullptr));
  EXPECT_EQ(0u, SetFilePointer(h, 0, nullptr, FILE_BEGIN));
  std::vector<char> back(kLargeFile + 10);
  ASSERT_TRUE(ReadFile(h, back.data(), static_cast<DWORD>(back.size()), &done, nullptr)) << GetLastError();
  ASSERT_EQ(kLargeFile, done);
  back.resize(done);
  EXPECT_TRUE(back == data);
  // At the end a read succeeds with nothing.
  ASSERT_TRUE(ReadFile(h, back.data(), 1, &done, nullptr));
  EXPECT_EQ(0u, done);
  EXPECT_EQ(10u, SetFilePointer(h, 10, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(FlushFileBuffers(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(10, size.QuadPart);
  LARGE_INTEGER move, at;
  move.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, move, &at, FILE_END));
  EXPECT_EQ(6, at.QuadPart);
  move.QuadPart = -7;
  EXPECT_FALSE(SetFilePointerEx(h, move, nullptr, FILE_CURRENT));
  EXPECT_EQ(DWORD(ERROR_NEGATIVE_SEEK), GetLastError());
  ASSERT_TRUE(CloseHandle(h));

  EXPECT_EQ(INVALID_HANDLE_VALUE, Create(a, CREATE_NEW));
  EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), GetLastError());
  h = Create(a, OPEN_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  CloseHandle(h);

  ASSERT_TRUE(MoveFileA(a.c_str(), b.c_str())) << GetLastError();
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(a.c_str()));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  ASSERT_TRUE(CopyFileA(b.c_str(), c.c_str(), TRUE)) << GetLastError();
  EXPECT_FALSE(CopyFileA(b.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), GetLastError());
  EXPECT_FALSE(MoveFileExA(b.c_str(), c.c_str(), 0));
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  ASSERT_TRUE(CreateDirectoryA((Dir + "\\sub").c_str(), nullptr));
  EXPECT_EQ((std::vector<std::string>{"b.txt", "c.txt"}), Listed(Dir + "\\*.txt"));
  EXPECT_EQ((std::vector<std::string>{"b.txt", "c.txt", "sub"}), Listed(Dir + "\\*"));
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA((Dir + "\\*.none").c_str(), nullptr));
  WIN32_FIND_DATAA found;
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA((Dir + "\\*.none").c_str(), &found));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());

  WIN32_FILE_ATTRIBUTE_DATA attributes;
  ASSERT_TRUE(GetFileAttributesExA(c.c_str(), GetFileExInfoStandard, &attributes));
  EXPECT_EQ(10u, attributes.nFileSizeLow);
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA((Dir + "\\sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY);

  // A read-only file stays until it is writable again; a folder until it is empty.
  ASSERT_TRUE(SetFileAttributesA(c.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(0u, GetFileAttributesA(c.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileA(c.c_str()));
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
  ASSERT_TRUE(SetFileAttributesA(c.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(RemoveDirectoryA(Dir.c_str()));
  EXPECT_EQ(DWORD(ERROR_DIR_NOT_EMPTY), GetLastError());
  EXPECT_TRUE(DeleteFileA(b.c_str()));
  EXPECT_TRUE(DeleteFileA(c.c_str()));
  EXPECT_TRUE(RemoveDirectoryA((Dir + "\\sub").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(Dir.c_str())) << GetLastError();
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(Dir.c_str()));
}

TEST_P(DriveFiles, TimesSurviveAndDeleteOnCloseRemoves) {
  const std::string path = Dir + "\\t.bin";
  HANDLE h = Create(path, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // 2020-01-01 as a file time.
  FILETIME when = {0x5C3A0000u, 0x01D5C03Cu}, back = {};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when)) << GetLastError();
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &back));
  // Times are kept to the host's resolution at least of a microsecond.
  const uint64_t set = (uint64_t(when.dwHighDateTime) << 32) | when.dwLowDateTime;
  const uint64_t got = (uint64_t(back.dwHighDateTime) << 32) | back.dwLowDateTime;
  EXPECT_LT(set > got ? set - got : got - set, 10u);
  CloseHandle(h);

  h = Create(path, OPEN_EXISTING, FILE_SHARE_DELETE, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
  CloseHandle(h);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
}

TEST_P(DriveFiles, ShareModesAndLocksBetweenPrograms) {
  const std::string path = Dir + "\\shared.dat";
  HANDLE h = Create(path, CREATE_NEW, FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Held for reading shared only: another program may not open it for writing.
  EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), RunToEnd(TEST_PROGRAM_PATH, "test_program open " + path + " 3"));
  CloseHandle(h);
  EXPECT_EQ(0u, RunToEnd(TEST_PROGRAM_PATH, "test_program open " + path + " 3"));

  // Another program's lock holds until it is killed: the host cleans up after it.
  h = Create(path, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  const std::string marker = Dir + "\\locked.mark";
  std::string line = "test_program lock " + path + " " + marker;
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessA(TEST_PROGRAM_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                             &info));
  ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; },
                        "the other program to take its lock"));
  EXPECT_FALSE(LockFile(h, 50, 0, 10, 0));
  EXPECT_EQ(DWORD(ERROR_LOCK_VIOLATION), GetLastError());
  char byte = 1;
  DWORD done;
  EXPECT_FALSE(WriteFile(h, &byte, 1, &done, nullptr));
  EXPECT_EQ(DWORD(ERROR_LOCK_VIOLATION), GetLastError());
  // Past its range the file is free.
  EXPECT_TRUE(LockFile(h, 100, 0, 10, 0));
  EXPECT_TRUE(UnlockFile(h, 100, 0, 10, 0));
  EXPECT_FALSE(UnlockFile(h, 100, 0, 10, 0));
  EXPECT_EQ(DWORD(ERROR_NOT_LOCKED), GetLastError());
  ASSERT_TRUE(TerminateProcess(info.hProcess, 1));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, test::kProgramLimitMs));
  EXPECT_TRUE(WaitUntil([&] { return LockFile(h, 50, 0, 10, 0) != FALSE; }, "the killed program's lock to go"));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(h);
}

TEST_P(DriveFiles, AProgramKilledWhileWaitingForALockLeavesNothingOpen) {
  const std::string path = Dir + "\\contended.dat";
  HANDLE h = Create(path, CREATE_NEW, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_TRUE(LockFile(h, 0, 0, 10, 0));
  // The other program opens the file (sharing no delete) and waits for the range we hold.
  const std::string opened = Dir + "\\opened.mark";
  std::string line = "test_program lock " + path + " " + Dir + "\\never.mark " + opened;
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessA(TEST_PROGRAM_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                             &info));
  // Opening for delete is refused while its handle, which shares no delete, is open.
  auto deletable = [&] {
    HANDLE probe = CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesA(opened.c_str()) != INVALID_FILE_ATTRIBUTES; },
                        "the other program to open the file"));
  Sleep(300);  // its lock request reaches the host and waits there
  EXPECT_FALSE(deletable());
  EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());
  ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(info.hProcess, 0)) << "the other program did not wait";
  ASSERT_TRUE(TerminateProcess(info.hProcess, 1));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, test::kProgramLimitMs));
  // Still holding our lock, we see its handle closed by the host: the file may be deleted.
  EXPECT_TRUE(WaitUntil(deletable, "the killed program's handle to close"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((Dir + "\\never.mark").c_str()));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(h);
}

// "café" as the A calls spell it in the machine's code page, Windows-1252.
constexpr char kCafe[] = "caf\xE9";

TEST_P(DriveFiles, NamesOutsideAsciiAreKeptAndListedInTheCodePage) {
  const std::string folder = Dir + "\\" + kCafe + " \x80", file = folder + "\\" + kCafe + ".txt";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << GetLastError();
  HANDLE h = Create(file, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "au lait", 7, &done, nullptr));
  CloseHandle(h);
  EXPECT_EQ((std::vector<std::string>{std::string(kCafe) + " \x80"}), Listed(Dir + "\\*"));
  EXPECT_EQ((std::vector<std::string>{std::string(kCafe) + ".txt"}), Listed(folder + "\\caf*"));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data)) << GetLastError();
  EXPECT_EQ(7u, data.nFileSizeLow);
  EXPECT_TRUE(DeleteFileA(file.c_str())) << GetLastError();
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str())) << GetLastError();
}

TEST_P(DriveFiles, TrailingDotsAndSpacesAreTrimmedAsWindowsTrimsThem) {
  struct Row {
    const char* Given;
    const char* Kept;
  };
  // The last name loses all its trailing dots and spaces; a folder before a separator one dot.
  const Row rows[] = {{"name.", "name"}, {"two. . ", "two"}, {"dotted.txt...", "dotted.txt"},
                      {"folder.\\inner", "folder"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Given);
    const std::string given = Dir + "\\" + r.Given;
    if (std::strchr(r.Given, '\\')) {
      ASSERT_TRUE(CreateDirectoryA((Dir + "\\" + r.Kept).c_str(), nullptr));
    }
    HANDLE h = Create(given, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    CloseHandle(h);
    EXPECT_EQ((std::vector<std::string>{r.Kept}), Listed(Dir + "\\*"));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(given.c_str())) << "found again by the name given";
    EXPECT_TRUE(DeleteFileA(given.c_str())) << GetLastError();
    RemoveDirectoryA((Dir + "\\" + r.Kept).c_str());
  }
}

TEST_P(DriveFiles, PatternsMatchAsWindowsMatchesThem) {
  ASSERT_TRUE(CreateDirectoryA((Dir + "\\cd2").c_str(), nullptr));
  for (const char* name : {"readme", "a.txt", "a.tx", "b.tar.gz", "c.t"}) {
    HANDLE h = Create(Dir + "\\" + name, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << name << " " << GetLastError();
    CloseHandle(h);
  }
  using Names = std::vector<std::string>;
  const Names all = {"a.tx", "a.txt", "b.tar.gz", "c.t", "cd2", "readme"};
  struct Row {
    const char* Pattern;
    Names Matched;
  };
  const Row rows[] = {
      {"*", all},
      {"*.*", all},  // names without a dot too
      {"*.", {"cd2", "readme"}},  // names without an extension
      {"*.txt", {"a.txt"}},
      {"*.tx?", {"a.tx", "a.txt"}},  // '?' stands for nothing at the end
      {"?.t", {"c.t"}},
      {"a.*", {"a.tx", "a.txt"}},
      {"*.gz", {"b.tar.gz"}},
      {"b.*", {"b.tar.gz"}},
      {"*.tar", {}},
      {"re?dme", {"readme"}},
      {"READ*", {"readme"}},
      {"CD2", {"cd2"}},
  };
  for (const Row& r : rows) EXPECT_EQ(r.Matched, Listed(Dir + "\\" + r.Pattern)) << r.Pattern;
}

TEST_P(DriveFiles, DeviceNamesAreRefusedInEveryFolder) {
  // These name the machine's devices in any folder, and it has none of them.
  for (const char* device : {"CON", "aux.txt", "Lpt1 .log", "nul.", "com9", "prn.tar.gz"}) {
    SCOPED_TRACE(device);
    const std::string path = Dir + "\\" + device;
    EXPECT_EQ(INVALID_HANDLE_VALUE, Create(path, CREATE_ALWAYS));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_FALSE(CreateDirectoryA(path.c_str(), nullptr));
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  }
  EXPECT_TRUE(Listed(Dir + "\\*").empty());
  // Names that only begin like one are ordinary names.
  for (const char* name : {"console.txt", "com10", "auxiliary", "nullify"}) {
    HANDLE h = Create(Dir + "\\" + name, CREATE_NEW);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << name << " " << GetLastError();
    CloseHandle(h);
  }
  EXPECT_EQ(4u, Listed(Dir + "\\*").size());
}

TEST_P(DriveFiles, AMissingFolderOnThePathIsAMissingPath) {
  WIN32_FIND_DATAA found;
  struct Row {
    std::string Pattern;
    DWORD Error;
  };
  const Row rows[] = {{Dir + "\\missing\\*", ERROR_PATH_NOT_FOUND},
                      {Dir + "\\missing\\deeper\\*.txt", ERROR_PATH_NOT_FOUND},
                      {Dir + "\\missing", ERROR_FILE_NOT_FOUND},
                      {Dir + "\\*.none", ERROR_FILE_NOT_FOUND}};
  for (const Row& r : rows) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(r.Pattern.c_str(), &found)) << r.Pattern;
    EXPECT_EQ(r.Error, GetLastError()) << r.Pattern;
  }
  EXPECT_EQ(INVALID_HANDLE_VALUE, Create(Dir + "\\file.txt", OPEN_EXISTING));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(DriveC, AFileInAMissingFolderIsAMissingPath) {
  HANDLE h = CreateFileA("C:\\missing\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), GetLastError());
}

INSTANTIATE_TEST_SUITE_P(OnEachDrive, DriveFiles, ::testing::Values("C:", "R:", "M:"),
                         [](const auto& Info) { return std::string(1, Info.param[0]); });

fs::path DriveC() { return fs::path(test::TestMachine()) / "drive_c"; }

TEST(DriveC, NamesStayInsideTheMachineFolder) {
  // ".." stops at the root, as on Windows.
  HANDLE h = Create("C:\\..\\..\\escape.txt", CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(DriveC() / "escape.txt"));
  EXPECT_FALSE(fs::exists(DriveC().parent_path().parent_path() / "escape.txt"));
  EXPECT_TRUE(DeleteFileA("c:/a/../escape.txt"));
  // A host link out of the folder is not followed.
  fs::create_directory_symlink(DriveC().parent_path(), DriveC() / "outside");
  EXPECT_EQ(INVALID_HANDLE_VALUE, Create("C:\\outside\\registry.reg", OPEN_EXISTING));
  EXPECT_EQ(INVALID_HANDLE_VALUE, Create("C:\\outside\\planted.txt", CREATE_NEW));
  EXPECT_FALSE(fs::exists(DriveC().parent_path() / "planted.txt"));
  fs::remove(DriveC() / "outside");
  // Relative names and devices are no drive paths.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("relative.txt"));
}

TEST(DriveC, HostNamesAreUtf8AndShowInTheCodePage) {
  const fs::path folder = DriveC() / "host_names";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Made on the host's side: one name 1252 holds, one it cannot.
  std::ofstream(folder / "caf\xC3\xA9.txt") << "x";
  std::ofstream(folder / "\xE6\x97\xA5\xE6\x9C\xAC.txt") << "y";
  EXPECT_EQ((std::vector<std::string>{"??.txt", std::string(kCafe) + ".txt"}), Listed("C:\\host_names\\*"));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((std::string("C:\\host_names\\") + kCafe + ".txt").c_str()))
      << GetLastError();
  // A name made by a program lands as UTF-8.
  HANDLE h = Create(std::string("C:\\host_names\\na\xEFve"), CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  CloseHandle(h);
  EXPECT_TRUE(fs::exists(folder / "na\xC3\xAFve"));
  fs::remove_all(folder);
}

TEST(DriveC, AProgramTakesNamesInTheMachinesCodePage) {
  const fs::path folder = DriveC() / "code_page";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "caf\xC3\xA9.txt") << "x";
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0,
                                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  auto setCodePage = [&](const char* Page) {
    return RegSetValueExA(key, "ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>(Page), DWORD(std::strlen(Page) + 1));
  };
  // The machine's setting goes back to 1252 however the test ends.
  std::unique_ptr<void, std::function<void(void*)>> restore(key, [&](void*) {
    setCodePage("1252");
    RegCloseKey(key);
  });
  // A program started while the machine's code page is UTF-8 names the file in UTF-8.
  ASSERT_EQ(ERROR_SUCCESS, setCodePage("65001"));
  const DWORD utf8 = RunToEnd(TEST_PROGRAM_PATH, "test_program open C:\\code_page\\caf\xC3\xA9.txt 0");
  const DWORD ansi = RunToEnd(TEST_PROGRAM_PATH, "test_program open C:\\code_page\\caf\xE9.txt 0");
  restore.reset();
  EXPECT_EQ(0u, utf8);
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), ansi) << "1252 bytes are no UTF-8 name";
  EXPECT_EQ(0u, RunToEnd(TEST_PROGRAM_PATH, "test_program open C:\\code_page\\caf\xE9.txt 0"));
  fs::remove_all(folder);
}

TEST(Drives, LettersKindsAndVolumes) {
  const DWORD drives = GetLogicalDrives();
  EXPECT_NE(0u, drives & (1u << ('C' - 'A')));
  EXPECT_NE(0u, drives & (1u << ('R' - 'A')));
  struct Row {
    const char* Root;
    UINT Kind;
  };
  const Row rows[] = {{"C:\\", DRIVE_FIXED}, {"r:\\", DRIVE_REMOVABLE}, {"Q:\\", DRIVE_NO_ROOT_DIR},
                      {"C:\\WINDOWS", DRIVE_NO_ROOT_DIR}};
  for (const Row& r : rows) EXPECT_EQ(r.Kind, GetDriveTypeA(r.Root)) << r.Root;

  char label[32], system[32];
  DWORD serial = 0, component = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationA("R:\\", label, sizeof label, &serial, &component, &flags, system, sizeof system))
      << GetLastError();
  EXPECT_STREQ("RAMTEST", label);
  EXPECT_STREQ("RAMFS", system);
  EXPECT_NE(0u, serial);
  EXPECT_EQ(255u, component);
  char tiny[3];
  EXPECT_FALSE(GetVolumeInformationA("R:\\", tiny, sizeof tiny, nullptr, nullptr, nullptr, nullptr, 0));
  // M: is a volume of the file-system core, which answers the full size class the call asks.
  for (const char* root : {"C:\\", "R:\\", "M:\\"}) {
    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExA(root, &available, &total, &free)) << root << " " << GetLastError();
    EXPECT_GT(total.QuadPart, 0u) << root;
    EXPECT_LE(free.QuadPart, total.QuadPart) << root;
    // The cluster form says the same, in clusters.
    DWORD perCluster = 0, sectorBytes = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(root, &perCluster, &sectorBytes, &freeClusters, &clusters)) << root;
    const ULONGLONG clusterBytes = ULONGLONG(perCluster) * sectorBytes;
    ASSERT_GT(clusterBytes, 0u) << root;
    EXPECT_EQ(std::min<ULONGLONG>(total.QuadPart / clusterBytes, 0xFFFFFFFF), clusters) << root;
    // C:'s free space is the host's file system's, which other processes change meanwhile.
    if (root[0] != 'C') {
      EXPECT_EQ(std::min<ULONGLONG>(available.QuadPart / clusterBytes, 0xFFFFFFFF), freeClusters) << root;
    }
  }
}

// The machine's drives keep no 8.3 names: an existing name is its own short form.
TEST(ShortNames, AnExistingNameIsItsOwnShortForm) {
  const std::string name = "C:\\Long Folder Name For Short Path";
  ASSERT_TRUE(CreateDirectoryA(name.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  char out[MAX_PATH];
  EXPECT_EQ(name.size(), GetShortPathNameA(name.c_str(), out, sizeof out));
  EXPECT_EQ(name, out);
  EXPECT_EQ(name.size() + 1, GetShortPathNameA(name.c_str(), out, 4));  // the size needed
  EXPECT_EQ(0u, GetShortPathNameA((name + "\\missing.txt").c_str(), out, sizeof out));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_TRUE(RemoveDirectoryA(name.c_str()));
}

// A volume of the file-system core takes a new label and shows it; what no volume can take is
// refused with the error programs report, and the label stays.
TEST(VolumeLabels, SetOnACoreVolumeAndShownAfter) {
  char before[64] = {};
  ASSERT_TRUE(GetVolumeInformationA("M:\\", before, sizeof before, nullptr, nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(SetVolumeLabelA("m:\\", "Backup 7")) << GetLastError();
  char shown[64] = {};
  ASSERT_TRUE(GetVolumeInformationA("M:\\", shown, sizeof shown, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_STREQ("Backup 7", shown);

  struct Case {
    const char* Root;
    const char* Label;
    DWORD Error;
  };
  const Case cases[] = {
      {"M:\\", "a/b", ERROR_LABEL_TOO_LONG},
      {"M:\\", "a label far longer than any volume takes", ERROR_LABEL_TOO_LONG},
      {"M:", "x", ERROR_INVALID_NAME},
      {"M:\\dir", "x", ERROR_INVALID_NAME},
      {nullptr, "x", ERROR_INVALID_NAME},
      {"C:\\", "x", ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(SetVolumeLabelA(c.Root, c.Label)) << (c.Root ? c.Root : "null") << " " << c.Label;
    EXPECT_EQ(c.Error, GetLastError()) << (c.Root ? c.Root : "null") << " " << c.Label;
  }
  ASSERT_TRUE(GetVolumeInformationA("M:\\", shown, sizeof shown, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_STREQ("Backup 7", shown);
  EXPECT_TRUE(SetVolumeLabelA("M:\\", before));
}

// Starts the test program with a command line; its process and thread handles.
PROCESS_INFORMATION StartProgram(std::string Line) {
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION info = {};
  EXPECT_TRUE(CreateProcessA(TEST_PROGRAM_PATH, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                             &info))
      << GetLastError();
  return info;
}

TEST(RamVolume, AProgramWaitingForAChangeHearsOfIt) {
  const std::string dir = "R:\\watched";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  PROCESS_INFORMATION watcher = StartProgram("test_program watch " + dir + " change-");
  ASSERT_NE(nullptr, watcher.hProcess);
  // Its request may not have arrived yet: changes go on until it has heard of one.
  int made = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        HANDLE f = Create(dir + "\\change-" + std::to_string(made++), CREATE_NEW);
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        return WaitForSingleObject(watcher.hProcess, 50) == WAIT_OBJECT_0;
      },
      "the watching program to hear of a change"));
  DWORD code = ~0u;
  GetExitCodeProcess(watcher.hProcess, &code);
  EXPECT_EQ(0u, code);
  CloseHandle(watcher.hThread);
  CloseHandle(watcher.hProcess);

  for (int i = 0; i < made; ++i) DeleteFileA((dir + "\\change-" + std::to_string(i)).c_str());

  // A program killed while it waits leaves nothing waiting in the host: the folder can go.
  const std::string marker = "C:\\watching.mark";
  watcher = StartProgram("test_program watch " + dir + " never- " + marker);
  ASSERT_NE(nullptr, watcher.hProcess);
  ASSERT_TRUE(WaitUntil([&] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; },
                        "the watcher to hold the folder open"));
  DeleteFileA(marker.c_str());
  // Time for its request to reach the host and wait there.
  Sleep(300);
  ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(watcher.hProcess, 0)) << "the watcher did not wait";
  ASSERT_TRUE(TerminateProcess(watcher.hProcess, 1));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watcher.hProcess, test::kProgramLimitMs));
  CloseHandle(watcher.hThread);
  CloseHandle(watcher.hProcess);
  // The folder goes once its last handle, the killed watcher's, is closed by the host: only
  // then may the name be made again.
  EXPECT_TRUE(RemoveDirectoryA(dir.c_str())) << GetLastError();
  EXPECT_TRUE(WaitUntil([&] { return CreateDirectoryA(dir.c_str(), nullptr) != FALSE; },
                        "the killed watcher's handle to be closed"));
  RemoveDirectoryA(dir.c_str());
}

TEST(RamVolume, AChangedMediumIsVerifiedAndTheNewOneServed) {
  HANDLE f = Create("R:\\on-the-old-medium.txt", CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  CloseHandle(f);
  DWORD before = 0;
  ASSERT_TRUE(GetVolumeInformationA("R:\\", nullptr, 0, &before, nullptr, nullptr, nullptr, 0));
  // The operator puts another medium into the disk.
  HANDLE disk = CreateFileA("\\\\.\\R:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, disk) << GetLastError();
  DWORD serial = before + 1, returned = 0;
  ASSERT_TRUE(DeviceIoControl(disk, ramfs::kChangeMediumCode, &serial, sizeof serial, nullptr, 0, &returned, nullptr))
      << GetLastError();
  CloseHandle(disk);
  // The next open verifies the volume, finds another medium and mounts it: the old file is gone.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("R:\\on-the-old-medium.txt"));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  DWORD after = 0;
  ASSERT_TRUE(GetVolumeInformationA("R:\\", nullptr, 0, &after, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(serial, after);
}

}  // namespace
