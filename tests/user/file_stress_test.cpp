// Several programs at once creating, writing, truncating, renaming and deleting files of random
// sizes on a volume of the file-system core; every byte is then checked against a model of
// their plans, and again after the medium has left the drive and come back (a remount).
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "handle_closer.h"
#include "memory_volume/memory_volume_control.h"
#include "program_runs.h"
#include "programs/file_stress_plan.h"

namespace {

constexpr int kPrograms = 4;
constexpr int kSteps = 120;
constexpr uint32_t kSeed = 18;

std::string Root() { return std::string(1, memvol::kDriveLetter) + ":"; }

// The names in Dir, sorted.
std::vector<std::string> Names(const std::string& Dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA f;
  HANDLE h = FindFirstFileA((Dir + "\\*").c_str(), &f);
  if (h == INVALID_HANDLE_VALUE) return names;
  do
    if (std::string(f.cFileName) != "." && std::string(f.cFileName) != "..") names.push_back(f.cFileName);
  while (FindNextFileA(h, &f));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// The whole content of a file, or why it could not be read.
::testing::AssertionResult Holds(const std::string& Path, const std::string& Expected) {
  HANDLE h = CreateFileA(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << Path << ": open failed, " << GetLastError();
  test::Closer closer{h};
  std::string data(Expected.size() + 1, '\0');
  DWORD got = 0;
  if (!ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr))
    return ::testing::AssertionFailure() << Path << ": read failed, " << GetLastError();
  data.resize(got);
  if (data.size() != Expected.size())
    return ::testing::AssertionFailure() << Path << ": " << data.size() << " bytes, expected " << Expected.size();
  auto at = std::mismatch(data.begin(), data.end(), Expected.begin());
  if (at.first != data.end())
    return ::testing::AssertionFailure() << Path << ": first wrong byte at " << (at.first - data.begin());
  return ::testing::AssertionSuccess();
}

void ExpectFolderHolds(const std::string& Dir, const stress::Model& Files) {
  std::vector<std::string> expected;
  for (const auto& [name, data] : Files) expected.push_back(name);
  EXPECT_EQ(expected, Names(Dir));
  for (const auto& [name, data] : Files) EXPECT_TRUE(Holds(Dir + "\\" + name, data));
}

// Sends a request of the memory volume's drive through a volume open.
bool DriveControl(DWORD Code, void* Out, DWORD OutLength) {
  HANDLE drive = CreateFileA(("\\\\.\\" + Root()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) return false;
  test::Closer closer{drive};
  DWORD returned = 0;
  return DeviceIoControl(drive, Code, nullptr, 0, Out, OutLength, &returned, nullptr) && returned == OutLength;
}

ULONG Reinsertions() {
  ULONG done = 0;
  return DriveControl(memvol::kReinsertionsCode, &done, sizeof done) ? done : 0;
}

PROCESS_INFORMATION StartStressProgram(const std::string& Dir, int Program) {
  std::string line = "file_stress_program " + Dir + " " + std::to_string(Program) + " " + std::to_string(kSeed) +
                     " " + std::to_string(kSteps);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION info = {};
  EXPECT_TRUE(CreateProcessA(FILE_STRESS_PROGRAM_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &start, &info))
      << GetLastError();
  return info;
}

TEST(CoreVolumeStress, ProgramsAtOnceLeaveEveryByteAsPlannedBeforeAndAfterARemount) {
  static int run = 0;  // a folder of its own for each run in this process
  const std::string dir = Root() + "\\stress-" + std::to_string(++run);
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << GetLastError();
  std::vector<PROCESS_INFORMATION> programs;
  for (int p = 0; p < kPrograms; ++p) programs.push_back(StartStressProgram(dir, p));
  for (int p = 0; p < kPrograms; ++p) {
    PROCESS_INFORMATION& info = programs[p];
    ASSERT_NE(nullptr, info.hProcess);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, test::kProgramLimitMs)) << "program " << p;
    DWORD code = ~0u;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(0u, code) << "program " << p;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  stress::Model files;
  for (int p = 0; p < kPrograms; ++p)
    stress::Walk(p, kSeed, kSteps, &files, [](const stress::Step&, const std::string&, const std::string&) { return true; });
  ASSERT_FALSE(files.empty());
  ExpectFolderHolds(dir, files);

  // The medium leaves the drive and comes back: the volume is mounted afresh from the medium.
  const ULONG before = Reinsertions();
  ASSERT_TRUE(DriveControl(memvol::kReinsertMediumCode, nullptr, 0));
  EXPECT_TRUE(WaitUntil([&] { return Reinsertions() > before; }, "the medium to be back in the drive"));
  SCOPED_TRACE("after the remount");
  ExpectFolderHolds(dir, files);
}

}  // namespace
