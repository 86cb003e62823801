// Starting the test program as a process of its own, closed when the test leaves.
#pragma once
#include <windows.h>

#include <string>

namespace test {

struct Started {
  PROCESS_INFORMATION Info = {};
  ~Started() {
    if (Info.hThread) CloseHandle(Info.hThread);
    if (Info.hProcess) CloseHandle(Info.hProcess);
  }
};

inline bool Start(std::string CommandLine, Started* Program) {
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  return CreateProcessA(TEST_PROGRAM_PATH, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                        &Program->Info);
}

}  // namespace test
