// A program's connection to a host session in the test's own process, for tests of requests
// as the host receives them.
#pragma once
#include <gtest/gtest.h>
#include <hostlink/channel.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/host_server.h"
#include "server/host_session.h"

namespace test {

// One connection of a program to the host, greeted, as the account named.
struct Connection {
  Connection(HostServer* Server, uint32_t ProcessId, const char* UserName = "someone", bool Administrator = false) {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    Fd = fds[0];
    IO_CALLER caller = {ProcessId, 1, FALSE, Administrator, {}, {}};
    std::strncpy(caller.UserName, UserName, sizeof(caller.UserName) - 1);
    Session = std::make_unique<HostSession>(Server, fds[1], caller);
    Session->Start();
    Call(hostlink::Request::Hello, {});
  }
  ~Connection() { End(); }
  void End() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
    Session.reset();
  }
  std::vector<uint8_t> Call(hostlink::Request R, const std::vector<uint8_t>& Payload) {
    EXPECT_TRUE(hostlink::SendMessage(Fd, R, Payload));
    hostlink::Request got;
    std::vector<uint8_t> reply;
    std::string error;
    EXPECT_TRUE(hostlink::ReceiveMessage(Fd, &got, &reply, &error)) << error;
    return reply;
  }
  uint32_t Status(hostlink::Request R, const std::vector<uint8_t>& Payload) {
    std::vector<uint8_t> r = Call(R, Payload);
    uint32_t s = 0xFFFFFFFF;
    if (r.size() >= 4) std::memcpy(&s, r.data(), 4);
    return s;
  }
  int Fd = -1;
  std::unique_ptr<HostSession> Session;
};

// A request and the status it must get.
struct RequestCase {
  const char* What;
  hostlink::Request R;
  std::vector<uint8_t> Payload;
  NTSTATUS Status;
};

inline void ExpectStatuses(Connection& C, const std::vector<RequestCase>& Cases) {
  for (const RequestCase& c : Cases) EXPECT_EQ(uint32_t(c.Status), C.Status(c.R, c.Payload)) << c.What;
}

}  // namespace test
