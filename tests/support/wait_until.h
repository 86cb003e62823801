// A bounded wait for something other threads bring about, shared by the tests.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Long enough for a loaded sanitizer build, short enough to fail well inside ctest's limit.
constexpr std::chrono::seconds kWaitLimit{30};

// Polls Done, calling Pause between polls, until it holds or Limit of real time has passed.
// The failure names what was awaited, so a test that would hang fails and says why.
template <typename Condition, typename PauseStep>
::testing::AssertionResult WaitUntil(Condition Done, const char* What, PauseStep Pause,
                                     std::chrono::milliseconds Limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return ::testing::AssertionFailure() << "gave up after " << Limit.count() << " ms waiting for " << What;
    Pause();
  }
  return ::testing::AssertionSuccess();
}

// The same, pausing a millisecond of real time between polls.
template <typename Condition>
::testing::AssertionResult WaitUntil(Condition Done, const char* What) {
  return WaitUntil(Done, What, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}
