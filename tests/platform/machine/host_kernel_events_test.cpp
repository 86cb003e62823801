// The host's answers to hard-error pop-ups, taken from the machine folder's script.
#include <gtest/gtest.h>
#include <temp_folder.h>

#include <filesystem>
#include <fstream>

#include "requests/host_kernel_events.h"

namespace {

TEST(HardErrorScript, AnswersInOrderThenCancels) {
  testtools::TempFolder machine;
  std::ofstream(std::filesystem::path(machine.Path) / kHardErrorAnswersFile) << "retry\r\n\ncancel\nlater\nretry\n";
  HardErrorScript script(machine.Path);
  struct Row {
    NT_HARD_ERROR_RESPONSE Answer;
    const char* Said;
  };
  // Blank lines are skipped; a line that is no answer cancels and says so.
  const Row rows[] = {{NtHardErrorRetry, "retry"},
                      {NtHardErrorCancel, "cancel"},
                      {NtHardErrorCancel, "cancel (\"later\" is no answer)"},
                      {NtHardErrorRetry, "retry"},
                      {NtHardErrorCancel, "cancel (no scripted answer)"},
                      {NtHardErrorCancel, "cancel (no scripted answer)"}};
  for (const Row& r : rows) {
    std::string said;
    EXPECT_EQ(r.Answer, script.Next(&said));
    EXPECT_EQ(r.Said, said);
  }
}

TEST(HardErrorScript, WithoutAScriptEveryPopUpIsCancelled) {
  testtools::TempFolder machine;
  HardErrorScript script(machine.Path);
  std::string said;
  EXPECT_EQ(NtHardErrorCancel, script.Next(&said));
}

}  // namespace
