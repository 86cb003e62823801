// The stand-in shell as a program of its own for each test, commanded on its standard input.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "child_process.h"

namespace test {

// Generous: an ASan build on a loaded two-core machine starts and answers slowly.
constexpr std::chrono::seconds kShellAnswerLimit{60};

class StandInShell : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Shell.ReadUntil("ready\n", kShellAnswerLimit)) << Shell.Output(); }
  void TearDown() override {
    Shell.Write("quit\n");
    EXPECT_EQ(0, Shell.WaitForEnd(kShellAnswerLimit)) << Shell.Output();
  }
  // The command's answer: its lines up to "ok" or "error: ..." (the last line). Meanwhile runs
  // while the test waits, for windows of its thread that the shell's command may reach.
  std::string Ask(const std::string& Command, const std::function<void()>& Meanwhile = {}) {
    const size_t from = Shell.Output().size();
    Shell.Write(Command + "\n");
    const auto ended = [&] {
      const std::string said = Shell.Output().substr(from);
      const auto hasLine = [&](const char* Line) {
        return said.rfind(Line, 0) == 0 || said.find(std::string("\n") + Line) != std::string::npos;
      };
      return hasLine("ok\n") || hasLine("error: ");
    };
    for (auto deadline = std::chrono::steady_clock::now() + kShellAnswerLimit;
         !ended() && std::chrono::steady_clock::now() < deadline;) {
      if (Meanwhile) Meanwhile();
      Shell.ReadUntil("\n", std::chrono::milliseconds(Meanwhile ? 10 : 100), Shell.Output().size());
    }
    return Shell.Output().substr(from);
  }
  test::ChildProcess Shell{EXPLORER_PATH, {}};
};

}  // namespace test
