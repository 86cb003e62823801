// The process's one connection to the host of its machine, made on first use. When no host
// serves the machine, one is started for it and left to stop by itself once idle.
//
// The machine is the folder ZEV_MACHINE names ("machine" by default); the host is the program
// ZEV_HOST names, or "machine_host" beside this program.
#pragma once
#include <hostlink/channel.h>

#include <functional>
#include <mutex>
#include <vector>

namespace win32 {

class HostConnection {
 public:
  // The connection, or null (with the last error set) when no host could be reached.
  static HostConnection* Get();
  // Sends one request and takes its reply; false (the last error set) when the host has gone.
  bool Call(hostlink::Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply);
  // The same, waiting at most LimitMs of real time for the reply (the other side is another
  // process, on real time): false with ERROR_TIMEOUT then, the connection out of step.
  bool Call(hostlink::Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply, uint32_t LimitMs);
  // The same, taking a descriptor the host passes with the reply into *Passed (-1 for none).
  bool Call(hostlink::Request R, const std::vector<uint8_t>& Payload, std::vector<uint8_t>* Reply, int* Passed);
  // A call whose request is Head followed by Length bytes at Data (a write's data; none when
  // null). The reply is read into a buffer the connection keeps and handed to Take before any
  // other call may use the connection: a stream of 1 MB transfers makes and clears no buffer.
  bool Call(hostlink::Request R, const std::vector<uint8_t>& Head, const void* Data, uint32_t Length,
            const std::function<void(const uint8_t* Reply, size_t Size)>& Take);
  // A connection of its own for a call that blocks (a wait), so that the process's other
  // threads go on being served meanwhile: a spare one, or a new one. Null (the last error set)
  // when the host cannot be reached. Given back after the call, with whether it was served.
  static HostConnection* Borrow();
  static void GiveBack(HostConnection* Connection, bool Served);
  // Ends the connection from another thread: a call waiting on it fails, and the host takes the
  // program as no longer waiting for it. A connection cut is never given back.
  void Cut();
  // Ends a connection in two steps, for a caller that must know the host has let go of what it
  // opened on it (a watched folder): StopSending ends the requests (a call waiting on the
  // connection is answered as given up), and once that call's thread is done, AwaitHostEnd
  // waits until the host ends its side, which it does only after closing them. False when
  // LimitMs of real time passed first. Such a connection is never given back.
  void StopSending();
  bool AwaitHostEnd(uint32_t LimitMs);
  // Who the host takes this program for (its account, whether an administrator); false (the
  // last error set) when no host could be reached.
  static bool Identity(hostlink::HelloReply* Out);
  // Whether the host has ended its side of the connection (it stopped, or was killed).
  bool HostEnded() const;
  ~HostConnection();

 private:
  explicit HostConnection(int Fd) : Fd_(Fd) {}
  // A greeted connection on Fd, or null (Fd closed).
  static HostConnection* Greeted(int Fd);
  int Fd_;
  std::mutex Lock_;
  hostlink::MessageBuffer Incoming_;  // guarded by Lock_
  hostlink::HelloReply Hello_ = {};
};

// Lets the host on the other end of the connection copy this program's request buffers.
void AllowHostToReachMemory(int Fd);

}  // namespace win32
