// ZEV.exe run as a user runs it from a shell: a process of its own on the test machine (the
// environment's ZEV_MACHINE), its output captured, its input given, bounded in time.
#pragma once
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

namespace test {

constexpr std::chrono::seconds kZevLimit{60};

struct ZevRun {
  int ExitCode = -1;  // -1: did not end in time (then killed) or could not start
  std::string Output;
};

// A running ZEV.exe whose input stays open until Finish.
class ZevProcess {
 public:
  explicit ZevProcess(const std::vector<std::string>& Arguments) : Child(ZEV_PROGRAM_PATH, Arguments) {}
  void Write(const std::string& Text) { Child.Write(Text); }
  void CloseInput() { Child.CloseInput(); }
  void Interrupt() { Child.Signal(SIGINT); }
  // Reads the output until it holds Text or the limit passes.
  bool ReadUntil(const std::string& Text, std::chrono::milliseconds Limit = kZevLimit) {
    return Child.ReadUntil(Text, Limit);
  }
  // Closes the input, reads the rest and waits for the end, killing a program that overstays.
  ZevRun Finish() {
    Child.CloseInput();
    Child.ReadToEnd(kZevLimit);
    ZevRun run;
    run.ExitCode = Child.WaitForEnd(kZevLimit);
    run.Output = Child.Output();
    return run;
  }

 private:
  ChildProcess Child;
};

inline ZevRun RunZev(const std::vector<std::string>& Arguments, const std::string& Input = "") {
  ZevProcess zev(Arguments);
  zev.Write(Input);
  return zev.Finish();
}

}  // namespace test
