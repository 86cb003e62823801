// Asking the machine host serving a machine to stop, and seeing whether it has let the machine
// go (it holds the machine's lock until its last file is saved). For tests and benchmarks.
#pragma once
#include <fcntl.h>
#include <hostlink/channel.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testtools {

// Whether no host holds the machine's lock.
inline bool NoHostHolds(const std::string& Machine) {
  int fd = open((Machine + "/host.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Asks the host serving Machine, if any, to stop; returns without waiting for it.
inline void AskHostToStop(const std::string& Machine) {
  int fd = hostlink::ConnectToHost(hostlink::SocketPath(Machine));
  if (fd < 0) return;
  hostlink::Request r;
  std::vector<uint8_t> reply;
  std::string error;
  hostlink::SendMessage(fd, hostlink::Request::Hello, nullptr, 0);
  hostlink::ReceiveMessage(fd, &r, &reply, &error);
  hostlink::SendMessage(fd, hostlink::Request::Shutdown, nullptr, 0);
  hostlink::ReceiveMessage(fd, &r, &reply, &error);
  close(fd);
}

}  // namespace testtools
