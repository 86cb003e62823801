// The machine folder of the test process: each test process has one of its own, made before
// its first test, and stops the host its programs started after its last.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace test {
// The recorder of the machine's hardware, attached to the core before the first test.
constexpr unsigned short kRecorder = 'E';
const std::string& TestMachine();
// Has the host start the machine (made on its first start), for tests that reach its files
// directly before any program call has.
void StartMachine();
// Waits (bounded) until the core has had the recorder at rest for longer than the class's
// media poll: a medium in it has been seen and its mount has started or ended by then.
::testing::AssertionResult RecorderSettles(const char* What);
}
