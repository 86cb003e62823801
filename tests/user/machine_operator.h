// The machine's operator at work: media put into and taken out of the recorder, as a person at
// the machine would, each command run to its end.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "machine_environment.h"
#include "program_runs.h"

namespace test {

// A command of the machine's operator ("insert E: E.img", "remove E:"), run to its end.
inline void OperateMachine(const std::string& Command) {
  const std::string host = std::string(MACHINE_HOST_PATH) + " --machine " + TestMachine();
  EXPECT_EQ(0u, RunToEnd(MACHINE_HOST_PATH, host + " " + Command)) << Command;
}

// A new blank disc of Kind ("CD-RW", "DVD+RW" ...) in the recorder E:, seen by the core.
inline void InsertNewDisc(const std::string& Name, const char* Kind) {
  const auto media = std::filesystem::path(TestMachine()) / "media";
  std::error_code ignored;
  std::filesystem::remove(media / (Name + ".img"), ignored);
  std::filesystem::remove(media / (Name + ".state"), ignored);
  OperateMachine("insert E: " + Name + ".img --new " + Kind);
  ASSERT_TRUE(RecorderSettles("the new disc in E:"));
}

}  // namespace test
