// A watch the host keeps on named objects for a thread that also waits for objects of its own
// process: the host, asked on a connection of the watch's own, tells when one of them could be
// taken and takes nothing, so the thread blocks on both kinds and takes from one side only.
#pragma once
#include <nt/ke.h>

#include <mutex>
#include <thread>
#include <vector>

#include "win32/process_api.h"

namespace win32 {

class HostConnection;

class NamedObjectsWatch {
 public:
  // Watches HostHandles for the calling thread, for up to Milliseconds; Seen is set once the
  // host has answered (or the watch could not start).
  NamedObjectsWatch(const std::vector<uint32_t>& HostHandles, DWORD Milliseconds, PKEVENT Seen);
  // A watch still running is given up: its connection is cut, which the host takes as the end
  // of the wait, and nothing was taken for it.
  ~NamedObjectsWatch();
  NamedObjectsWatch(const NamedObjectsWatch&) = delete;
  NamedObjectsWatch& operator=(const NamedObjectsWatch&) = delete;
  // Once Seen is set: WAIT_OBJECT_0 + i when one could be taken, WAIT_TIMEOUT, or WAIT_FAILED
  // (Error() says why).
  DWORD Result() const { return Result_; }
  DWORD Error() const { return Error_; }

 private:
  void Run(std::vector<uint8_t> Payload, DWORD Count);

  PKEVENT Seen_;
  HostConnection* Connection_ = nullptr;
  std::mutex Lock_;         // guards Done_ and Cut_: the connection is cut only while in use
  bool Done_ = false;
  bool Cut_ = false;
  DWORD Result_ = WAIT_FAILED;
  DWORD Error_ = 0;
  std::thread Thread_;
};

}  // namespace win32
