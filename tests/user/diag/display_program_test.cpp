// ZEVDiag.exe as a program of its own on the test machine: it opens a window for each trace
// window, a later start only hands its line over, and closing a window ends the program.
#include <diag/wire/diag_ioctl.h>
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine_environment.h"
#include "program_runs.h"

namespace {

// Null while no such window exists, so it serves both as a wait condition and as a lookup.
HWND DisplayOf(LPCSTR Name) { return FindWindowA("ZEVDiagnosticWindow", Name); }

TEST(DisplayProgram, SecondStartHandsOverAndClosingAWindowEndsIt) {
  test::StartMachine();
  // Stays open until the end of the test, because a trace window goes with the handle that created
  // it.
  HANDLE writer = CreateFileA("\\\\.\\BQDIAGV", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  std::vector<char> block(32, 0);
  // Copies the 12 letters without a terminator; the 20 zero bytes left in the block end the name.
  std::memcpy(block.data(), "ProgramWatch", 12);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(writer, DIAG_IOCTL_CREATE_WINDOW, block.data(), 32, block.data(), 32, &returned, nullptr));

  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION first = {};
  std::string line = "\"" ZEVDIAG_PATH "\"";
  ASSERT_TRUE(CreateProcessA(ZEVDIAG_PATH, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &first));
  EXPECT_TRUE(WaitUntil([] { return DisplayOf("ProgramWatch") != nullptr; }, "the display window"));
  // The first program must be fully up before the second start, which is expected to find it
  // running.
  EXPECT_TRUE(WaitUntil([] { return FindWindowA("BQDIAG", nullptr) != nullptr; }, "the program's main window"));

  EXPECT_EQ(0u, RunToEnd(ZEVDIAG_PATH, "\"" ZEVDIAG_PATH "\" anything")) << "a later start ends at once";
  // A timeout is the wanted result: the process handle is signalled only when the process ends.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first.hProcess, 200)) << "the first runs on";

  // Posted, not sent, so the test does not wait inside a window procedure of the program it is
  // closing.
  if (HWND shown = DisplayOf("ProgramWatch")) PostMessageA(shown, WM_CLOSE, 0, 0);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first.hProcess, test::kProgramLimitMs));
  CloseHandle(first.hThread);
  CloseHandle(first.hProcess);
  EXPECT_EQ(nullptr, FindWindowA("BQDIAG", nullptr));
  CloseHandle(writer);
  DWORD handle = 0;
  // The size is zero when a file has no version resource.
  EXPECT_NE(0u, GetFileVersionInfoSizeA(ZEVDIAG_PATH, &handle)) << "the program carries the system's version";
}

}  // namespace
