// The drive access library as a program links it, against the test machine's recorder at E:.
// Each test starts from a fresh instance of the library, as a newly started program would.
#pragma once
#include <api/zevapi.h>
#include <gtest/gtest.h>
#include <wait_until.h>

#include "machine_environment.h"

namespace test {

// The drive the core knows in the test machine: its volume over the memory formatter.
constexpr int kDrive = 'M';

struct ApiOnMachine : ::testing::Test {
  void SetUp() override {
    StartMachine();
    MekTermInstance();
    ASSERT_EQ(1, MekInitInstance());
  }
  void TearDown() override { MekTermInstance(); }
};

// Handles this thread's messages until Done holds, for at most the wait limit.
template <typename Condition>
::testing::AssertionResult PumpUntil(Condition Done, const char* What) {
  return WaitUntil(Done, What, [] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(5);
  });
}

}  // namespace test
