/*
 * Runs one host wait on a background thread and sets the caller's event when it ends. The
 * constructor borrows a connection and starts Run, which stores the outcome under the lock before
 * setting Seen. The destructor cuts a call still open and joins, so Seen must stay valid until
 * then.
 */
#include "named_objects_watch.h"

#include <hostlink/protocol.h>

#include <cstring>

#include "host_connection.h"
#include "status_to_error.h"
#include "win32/error_codes.h"

namespace win32 {

NamedObjectsWatch::NamedObjectsWatch(const std::vector<uint32_t>& HostHandles, DWORD Milliseconds, PKEVENT Seen)
    : Seen_(Seen) {
  const DWORD count = static_cast<DWORD>(HostHandles.size());
  // The thread id is read here because Run executes on another thread.
  hostlink::NamedWaitRequest q = {GetCurrentThreadId(), Milliseconds, 0, 1, {}, count};
  std::vector<uint8_t> payload;
  hostlink::Append(&payload, q);
  hostlink::AppendBytes(&payload, HostHandles.data(), HostHandles.size() * sizeof(uint32_t));
  Connection_ = HostConnection::Borrow();
  if (!Connection_) {
    Error_ = GetLastError();
    Done_ = true;
    KeSetEvent(Seen_, 0, FALSE);
    return;
  }
  Thread_ = std::thread([this, payload, count] { Run(payload, count); });
}

NamedObjectsWatch::~NamedObjectsWatch() {
  {
    std::lock_guard<std::mutex> g(Lock_);
    if (!Done_) {
      Cut_ = true;
      // Run clears Connection_ under this lock together with setting Done_, so the pointer is
      // still valid here.
      Connection_->Cut();
    }
  }
  if (Thread_.joinable()) Thread_.join();
}

void NamedObjectsWatch::Run(std::vector<uint8_t> Payload, DWORD Count) {
  std::vector<uint8_t> reply;
  const bool served = Connection_->Call(hostlink::Request::NamedWait, Payload, &reply);
  DWORD result = WAIT_FAILED, error = GetLastError();
  hostlink::StatusReply r = {0xC0000001};  // a reply without its status
  if (served && reply.size() >= sizeof(r)) std::memcpy(&r, reply.data(), sizeof(r));
  // For two handles only 0, 1 and 258 count as results.
  if (served && (r.Status < WAIT_OBJECT_0 + Count || r.Status == WAIT_TIMEOUT)) {
    result = r.Status;
  } else if (served) {
    error = ErrorOfStatus(r.Status);
  }
  {
    std::lock_guard<std::mutex> g(Lock_);
    Done_ = true;
    Result_ = result;
    Error_ = error;
    // A cut connection is out of step with the host: it goes.
    HostConnection::GiveBack(Connection_, served && !Cut_);
    Connection_ = nullptr;
  }
  KeSetEvent(Seen_, 0, FALSE);
}

}  // namespace win32
