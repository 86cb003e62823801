// The process's one connection to the host of its machine, made on first use. When no host
// serves the machine, one is started for it and left to stop by itself once idle.
//
// The machine is the folder ZEV_MACHINE names ("machine" by default); the host is the program
// ZEV_HOST names, or "machine_host" beside this program.
#pragma once
#include <hostlink/channel.h>

#include <mutex>
#include <vector>

namespace win32 {

class HostConnection {
 public:
  // The connection, or null (with the last error set) when no host could be reached.
  static HostConnection* Get();
  // Sends one request and takes its reply; false (the last error set) when the host has gone.
  bool Call(hostlink::Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply);

 private:
  explicit HostConnection(int Fd) : Fd_(Fd) {}
  int Fd_;
  std::mutex Lock_;
};

// Lets the host on the other end of the connection copy this program's request buffers.
void AllowHostToReachMemory(int Fd);

}  // namespace win32
