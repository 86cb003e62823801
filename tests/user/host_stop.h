// Stopping the machine host a test's program started, and waiting for it to be gone before the
// test removes its machine folder: a host still saving would write into a folder being removed.
#pragma once
#include <gtest/gtest.h>
#include <hostlink/channel.h>
#include <wait_until.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test {

// Whether no host holds the machine's lock (it is held until the host's last file is saved).
inline bool NoHostHolds(const std::string& Machine) {
  int fd = open((Machine + "/host.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Asks the host serving Machine to stop and waits, bounded, until it has let the machine go;
// one that does not is sent SIGTERM, and waited for again.
inline void StopHostAndWait(const std::string& Machine) {
  int fd = hostlink::ConnectToHost(hostlink::SocketPath(Machine));
  if (fd >= 0) {
    hostlink::Request r;
    std::vector<uint8_t> reply;
    std::string error;
    hostlink::SendMessage(fd, hostlink::Request::Hello, nullptr, 0);
    hostlink::ReceiveMessage(fd, &r, &reply, &error);
    hostlink::SendMessage(fd, hostlink::Request::Shutdown, nullptr, 0);
    hostlink::ReceiveMessage(fd, &r, &reply, &error);
    close(fd);
  }
  if (WaitUntil([&] { return NoHostHolds(Machine); }, "the host to stop and save its files")) return;
  pid_t pid = 0;
  std::ifstream(Machine + "/host.lock") >> pid;
  if (pid > 0) kill(pid, SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return NoHostHolds(Machine); }, "the host to stop on SIGTERM"));
}

}  // namespace test
