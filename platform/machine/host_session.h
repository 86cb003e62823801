// One connected program: its identity, its open handles, and its requests served one after
// the other until it goes.
#pragma once
#include <ntddk.h>
#include <hostlink/channel.h>

#include "host_files.h"

#include <atomic>
#include <thread>
#include <vector>

class HostServer;

class HostSession {
 public:
  HostSession(HostServer* Server, int Fd, const IO_CALLER& Caller);
  ~HostSession();  // joins the thread and closes what the program left open
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void Start();
  // Ends the session from another thread (its socket is shut down).
  void Cut();
  bool Ended() const { return Ended_; }

 private:
  void Serve();
  // One handler per request; each returns the reply's payload.
  std::vector<uint8_t> Hello(hostlink::PayloadReader& In);
  std::vector<uint8_t> Open(hostlink::PayloadReader& In);
  std::vector<uint8_t> Close(hostlink::PayloadReader& In);
  std::vector<uint8_t> DeviceControl(hostlink::PayloadReader& In);
  std::vector<uint8_t> Medium(hostlink::PayloadReader& In);
  std::vector<uint8_t> Shutdown(hostlink::PayloadReader& In);
  PFILE_OBJECT FileOf(uint32_t Handle) const;
  void CloseAll();

  HostServer* Server_;
  int Fd_;
  IO_CALLER Caller_;
  bool Greeted_ = false;
  bool StopAfterReply_ = false;
  std::vector<PFILE_OBJECT> Handles_;  // handle n is slot n - 1; null when free
  HostFiles Files_;                    // its files on the machine's drives
  std::thread Thread_;
  std::atomic<bool> Ended_{false};
};
