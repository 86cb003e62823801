// Starting the test program as a process of its own, shared by the tests of programs.
#pragma once
#include <windows.h>

#include <string>

namespace test {

// How long a test waits for a program it started.
constexpr DWORD kProgramLimitMs = 30000;

}  // namespace test

// Starts a program and waits for its end; its exit code, or ~0 when it could not start or end.
inline DWORD RunToEnd(LPCSTR Application, std::string CommandLine) {
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(Application, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info))
    return ~0u;
  DWORD code = ~0u;
  if (WaitForSingleObject(info.hProcess, test::kProgramLimitMs) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}
