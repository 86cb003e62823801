// What every test of the core shares: the core started afresh before each test and torn down
// after it (so that tests hold in one process and in any order), and a bounded wait.
#pragma once
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <ntddk.h>

#include <wait_until.h>

#include "control/drive.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);

// Waits for what the core's threads bring about: sleeps between polls with the system lock
// released, on the virtual clock, within the shared real-time bound.
template <typename Condition>
::testing::AssertionResult WaitInCore(Condition Done, const char* What) {
  constexpr ULONG kStepMs = 10;
  return WaitUntil(Done, What, [] { ThreadSleep(kStepMs); });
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
