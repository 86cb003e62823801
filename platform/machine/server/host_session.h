// One connected program: its identity, its open handles, and its requests served one after
// the other until it goes.
#pragma once
#include <ntddk.h>
#include <hostlink/channel.h>

#include "requests/host_files.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "server/program_records.h"

class HostServer;

class HostSession {
 public:
  // Account is whose rights C:'s files are reached with (the host's own unless given).
  HostSession(HostServer* Server, int Fd, const IO_CALLER& Caller,
              const CallerAccount& Account = CallerAccount::OfHost());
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
  // Named objects (requests/host_named_objects.cpp).
  std::vector<uint8_t> NamedOpen(hostlink::PayloadReader& In);
  std::vector<uint8_t> NamedSignal(hostlink::PayloadReader& In);
  std::vector<uint8_t> NamedWait(hostlink::PayloadReader& In);
  std::vector<uint8_t> NamedClose(hostlink::PayloadReader& In);
  std::vector<uint8_t> NamedThreadEnded(hostlink::PayloadReader& In);
  // Whether the program has closed this connection (or the host cut it).
  bool PeerGone() const;
  // The registry (requests/host_registry.cpp).
  std::vector<uint8_t> RegOpen(hostlink::PayloadReader& In);
  std::vector<uint8_t> RegClose(hostlink::PayloadReader& In);
  std::vector<uint8_t> RegSetValue(hostlink::PayloadReader& In);
  std::vector<uint8_t> RegQueryValue(hostlink::PayloadReader& In);
  std::vector<uint8_t> RegEnumKey(hostlink::PayloadReader& In);
  std::vector<uint8_t> RegEnumValue(hostlink::PayloadReader& In);
  std::vector<uint8_t> RegDeleteKey(hostlink::PayloadReader& In);
  std::vector<uint8_t> RegDeleteValue(hostlink::PayloadReader& In);
  // Windows of other programs (requests/host_window_requests.cpp).
  std::vector<uint8_t> WindowAdd(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowRemove(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowFind(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowCopyData(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowReceive(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowAnswer(hostlink::PayloadReader& In);
  // The machine's clipboard (requests/host_clipboard.cpp); false for another request.
  bool ServeClipboard(hostlink::Request R, hostlink::PayloadReader& In, std::vector<uint8_t>* Reply);
  std::vector<uint8_t> WindowMessage(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowQuery(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowBroadcast(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowPlace(hostlink::PayloadReader& In);
  std::vector<uint8_t> NotifyIconSet(hostlink::PayloadReader& In);
  std::vector<uint8_t> NotifyIconList(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowFromPoint(hostlink::PayloadReader& In);
  std::vector<uint8_t> WindowForeground(hostlink::PayloadReader& In);
  // The operator's power and session commands (requests/host_operator.cpp).
  std::vector<uint8_t> Operator(hostlink::PayloadReader& In);
  PFILE_OBJECT FileOf(uint32_t Handle) const;
  // Replaces a control's input that names a handle of the connection with a kernel handle of
  // the same file object (*Opened, for the caller to close); the input is left as it is for
  // other controls.
  NTSTATUS KernelHandleInput(uint32_t Code, std::vector<uint8_t>* Input, HANDLE* Opened) const;
  void CloseAll();

  HostServer* Server_;
  int Fd_;
  IO_CALLER Caller_;
  std::shared_ptr<ProgramRecord> Program_;  // shared with the process's other connections
  bool Greeted_ = false;
  bool StopAfterReply_ = false;
  bool Answered_ = false;  // the request's reply was sent by another session (a satisfied wait)
  std::vector<PFILE_OBJECT> Handles_;  // handle n is slot n - 1; null when free
  HostFiles Files_;                    // its files on the machine's drives
  std::thread Thread_;
  std::atomic<bool> Ended_{false};
};
