// What every test of the core shares: the core started afresh before each test and torn down
// after it (so that tests hold in one process and in any order), and a bounded wait.
#pragma once
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <ntddk.h>

#include "drive.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);

// Sleeps (the system lock released, on the virtual clock) until Done() holds, at most LimitMs of
// clock time; fails naming what it waited for.
template <typename Condition>
::testing::AssertionResult WaitUntil(const char* What, Condition Done, ULONG LimitMs = 120000) {
  constexpr ULONG kStepMs = 10;
  for (ULONG waited = 0; !Done(); waited += kStepMs) {
    if (waited >= LimitMs)
      return ::testing::AssertionFailure() << "waited " << LimitMs << " ms for " << What;
    ThreadSleep(kStepMs);
  }
  return ::testing::AssertionSuccess();
}

// The core as its start-up leaves it, on the virtual clock, with the system lock held.
struct CoreFixture : ::testing::Test {
  SystemLockScope lock;
  void SetUp() override {
    NtClockUseVirtual(TRUE);
    ASSERT_EQ(STATUS_SUCCESS, DriverEntry(nullptr, nullptr));
  }
  void TearDown() override { CoreTeardown(); }
};
