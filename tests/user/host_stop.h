// Stopping the machine host a test's program started, and waiting for it to be gone before the
// test removes its machine folder: a host still saving would write into a folder being removed.
#pragma once
#include <gtest/gtest.h>
#include <host_shutdown.h>
#include <wait_until.h>
#include <signal.h>

#include <fstream>
#include <string>

namespace test {

// Asks the host serving Machine to stop and waits, bounded, until it has let the machine go;
// one that does not is sent SIGTERM, and waited for again.
inline void StopHostAndWait(const std::string& Machine) {
  testtools::AskHostToStop(Machine);
  if (WaitUntil([&] { return testtools::NoHostHolds(Machine); }, "the host to stop and save its files")) return;
  pid_t pid = 0;
  std::ifstream(Machine + "/host.lock") >> pid;
  if (pid > 0) kill(pid, SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return testtools::NoHostHolds(Machine); }, "the host to stop on SIGTERM"));
}

}  // namespace test
