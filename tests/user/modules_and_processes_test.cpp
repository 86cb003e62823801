// Libraries and programs as a program finds them: full paths, or a bare name in its own folder
// or the system folder, never the current folder; and programs started as processes of their own.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine_environment.h"
#include "program_runs.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kLimitMs = 30000;

fs::path SystemFolder() { return fs::path(test::TestMachine()) / "drive_c" / "WINDOWS" / "system32"; }

// Puts a copy of File at Where (folders made), removed again when the test leaves.
struct PlacedFile {
  PlacedFile(const fs::path& File, const fs::path& Where) : Path(Where) {
    fs::create_directories(Where.parent_path());
    fs::copy_file(File, Where, fs::copy_options::overwrite_existing);
  }
  ~PlacedFile() {
    std::error_code ec;
    fs::remove(Path, ec);
  }
  fs::path Path;
};

// Runs the test in a folder of its own as the current folder, and goes back after.
struct InFolder {
  explicit InFolder(const fs::path& Folder) : Back(fs::current_path()) {
    fs::create_directories(Folder);
    fs::current_path(Folder);
  }
  ~InFolder() { fs::current_path(Back); }
  fs::path Back;
};

TEST(Libraries, BareNameNeverFromTheCurrentFolder) {
  const fs::path planted = fs::path(test::TestMachine()).parent_path() / "current";
  PlacedFile inCurrent(TEST_LIBRARY_PATH, planted / "PLANTED.DLL");
  InFolder here(planted);
  SetLastError(0);
  EXPECT_EQ(nullptr, LoadLibraryA("PLANTED.DLL"));
  EXPECT_EQ(DWORD(ERROR_MOD_NOT_FOUND), GetLastError());
  // A path relative to the current folder is no full path either.
  EXPECT_EQ(nullptr, LoadLibraryA(".\\PLANTED.DLL"));
  EXPECT_EQ(nullptr, LoadLibraryA("current\\..\\current\\PLANTED.DLL"));
  // Nor as a data file, as resource libraries are loaded.
  EXPECT_EQ(nullptr, LoadLibraryExA("PLANTED.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

TEST(Libraries, AsADataFileFromTheSystemFolder) {
  PlacedFile inSystem(TEST_LIBRARY_PATH, SystemFolder() / "Resources.dll");
  HMODULE data = LoadLibraryExA("RESOURCES.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, data) << GetLastError();
  EXPECT_TRUE(FreeLibrary(data));
  SetLastError(0);
  EXPECT_EQ(nullptr, LoadLibraryExA("RESOURCES.DLL", nullptr, 0x8));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(nullptr, LoadLibraryExA("RESOURCES.DLL", reinterpret_cast<HANDLE>(0x10), LOAD_LIBRARY_AS_DATAFILE));
}

TEST(Libraries, BareNameFromTheSystemFolderAndFullPaths) {
  PlacedFile inSystem(TEST_LIBRARY_PATH, SystemFolder() / "Planted.dll");
  // Names are matched ignoring case, as the machine's file system does.
  HMODULE byName = LoadLibraryA("PLANTED.DLL");
  ASSERT_NE(nullptr, byName) << GetLastError();
  // Through void (*)(), the type that says a pointer is to be cast again before the call.
  auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(byName, "TestLibraryAnswer")));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(42, answer());
  EXPECT_EQ(nullptr, GetProcAddress(byName, "NoSuchExport"));
  EXPECT_EQ(DWORD(ERROR_PROC_NOT_FOUND), GetLastError());

  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(byName, name, sizeof name);
  EXPECT_EQ(std::string("C:\\WINDOWS\\system32\\Planted.dll"), std::string(name, length));
  // Too small a buffer: cut, terminated, and said so.
  char small[8];
  EXPECT_EQ(DWORD(sizeof small), GetModuleFileNameA(byName, small, sizeof small));
  EXPECT_EQ(std::string("C:\\WIND"), small);
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());

  HMODULE byPath = LoadLibraryA("c:\\windows\\SYSTEM32\\planted.DLL");
  EXPECT_EQ(byName, byPath);
  EXPECT_TRUE(FreeLibrary(byPath));
  EXPECT_TRUE(FreeLibrary(byName));
  EXPECT_EQ(nullptr, LoadLibraryA("C:\\..\\drive_c\\WINDOWS\\system32\\planted.dll"));
  EXPECT_EQ(nullptr, LoadLibraryA(nullptr));
}

// The security library the programs load by name, as the machine's boot put it in the system
// folder, with the calls they look up in it.
TEST(Libraries, TheSystemsSecurityLibraryByName) {
  test::StartMachine();
  HMODULE advapi = LoadLibraryA("C:\\WINDOWS\\system32\\advapi32.dll");
  ASSERT_NE(nullptr, advapi) << GetLastError();
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(advapi, name, sizeof name);
  EXPECT_EQ(std::string("C:\\WINDOWS\\system32\\ADVAPI32.DLL"), std::string(name, length));
  // Compared as addresses: the calls' own types differ from FARPROC's.
  auto address = [](auto* Function) { return reinterpret_cast<uintptr_t>(Function); };
  EXPECT_EQ(address(&SetEntriesInAclA), address(GetProcAddress(advapi, "SetEntriesInAclA")));
  EXPECT_EQ(address(&CheckTokenMembership), address(GetProcAddress(advapi, "CheckTokenMembership")));
  EXPECT_EQ(address(&AllocateAndInitializeSid), address(GetProcAddress(advapi, "AllocateAndInitializeSid")));
  EXPECT_TRUE(FreeLibrary(advapi));
}

// The session library, found as programs find it: by the system folder's path.
TEST(Libraries, TheSystemsSessionLibraryByName) {
  test::StartMachine();
  char folder[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(folder, sizeof folder), 0u);
  HMODULE wts = LoadLibraryA((std::string(folder) + "\\WTSAPI32.DLL").c_str());
  ASSERT_NE(nullptr, wts) << GetLastError();
  auto address = [](auto* Function) { return reinterpret_cast<uintptr_t>(Function); };
  EXPECT_EQ(address(&WTSRegisterSessionNotification), address(GetProcAddress(wts, "WTSRegisterSessionNotification")));
  EXPECT_EQ(address(&WTSUnRegisterSessionNotification),
            address(GetProcAddress(wts, "WTSUnRegisterSessionNotification")));
  EXPECT_TRUE(FreeLibrary(wts));
}

TEST(Libraries, TheProgramsOwnFileName) {
  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(fs::read_symlink("/proc/self/exe").string(), std::string(name, length));
}

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Processes, StartedWithTheirCommandLineAndWaitedFor) {
  EXPECT_EQ(7u, RunToEnd(TEST_PROGRAM_PATH, "test_program exit 7"));
  // The whole code, not the byte the host system's exit status keeps.
  EXPECT_EQ(0x12345u, RunToEnd(TEST_PROGRAM_PATH, "test_program exit 74565"));

  // The command line arrives exactly as written, quotes and all.
  const fs::path out = fs::path(test::TestMachine()).parent_path() / "command line.txt";
  const std::string line = "test_program command-line \"" + out.string() + "\"  extra";
  EXPECT_EQ(0u, RunToEnd(TEST_PROGRAM_PATH, line));
  EXPECT_EQ(line, ReadFile(out));

  // A bare program name is found in the system folder, ignoring case; no name is no program.
  PlacedFile inSystem(TEST_PROGRAM_PATH, SystemFolder() / "TESTPROG.EXE");
  EXPECT_EQ(3u, RunToEnd(nullptr, "testprog.exe exit 3"));
  EXPECT_EQ(3u, RunToEnd("C:\\WINDOWS\\system32\\TestProg.exe", "x exit 3"));
  SetLastError(0);
  EXPECT_EQ(~0u, RunToEnd(nullptr, "no_such_program.exe exit 3"));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(Processes, TerminatedWithTheCodeGiven) {
  STARTUPINFOA start = {};
  PROCESS_INFORMATION info = {};
  char line[] = "test_program sleep";
  ASSERT_TRUE(CreateProcessA(TEST_PROGRAM_PATH, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info));
  DWORD code = 0;
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(info.hProcess, 0));
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(STILL_ACTIVE, code);
  ASSERT_TRUE(TerminateProcess(info.hProcess, 1234));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hThread, kLimitMs));
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(1234u, code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

TEST(Processes, ARunningProgramsFileStaysReadableButNotWritable) {
  PlacedFile program(TEST_PROGRAM_PATH, fs::path(test::TestMachine()) / "drive_c" / "Running" / "Running.exe");
  const char* path = "C:\\Running\\Running.exe";
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "RunningProgramStarted");
  ASSERT_NE(nullptr, ready);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION info = {};
  std::string line = "running hold-mutex RunningProgramMutex RunningProgramStarted";
  ASSERT_TRUE(CreateProcessA(path, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, kLimitMs));

  // While it runs its attributes, size and data are read as any file's; writing it is refused.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path)) << GetLastError();
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  EXPECT_TRUE(GetFileAttributesExA(path, GetFileExInfoStandard, &data)) << GetLastError();
  EXPECT_EQ(fs::file_size(program.Path), data.nFileSizeLow);
  HANDLE read = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, read) << GetLastError();
  CloseHandle(read);
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(DWORD(ERROR_SHARING_VIOLATION), GetLastError());

  EXPECT_TRUE(TerminateProcess(info.hProcess, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, kLimitMs));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(ready);
}

}  // namespace
