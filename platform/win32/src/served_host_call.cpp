#include "served_host_call.h"

#include <nt/clock.h>
#include <nt/ps.h>

#include <memory>

#include "host_connection.h"
#include "window_state.h"
#include "win32/error_codes.h"

namespace win32 {
namespace {

struct PendingCall {
  hostlink::Request What;
  std::vector<uint8_t> Payload, Reply;
  HostConnection* Connection = nullptr;
  uint32_t LimitMs = INFINITE;
  bool Served = false;
  DWORD Error = ERROR_SUCCESS;
  KEVENT Done;
};

// The helper thread: a system thread of the stand-in, so that the one clock counts it as running
// while the other program works, and stops counting it once the call has ended.
VOID RunCall(PVOID Context) {
  std::shared_ptr<PendingCall> call = *static_cast<std::shared_ptr<PendingCall>*>(Context);
  delete static_cast<std::shared_ptr<PendingCall>*>(Context);
  call->Served = call->Connection->Call(call->What, call->Payload, &call->Reply, call->LimitMs);
  if (!call->Served) call->Error = GetLastError();
  KeSetEvent(&call->Done, 0, FALSE);
}

}  // namespace

bool CallServingSentMessages(hostlink::Request What, const std::vector<uint8_t>& Payload,
                             std::vector<uint8_t>* Reply, uint32_t LimitMs) {
  auto call = std::make_shared<PendingCall>();
  call->What = What;
  call->Payload = Payload;
  call->LimitMs = LimitMs;
  KeInitializeEvent(&call->Done, NotificationEvent, FALSE);
  call->Connection = HostConnection::Borrow();
  if (!call->Connection) return false;
  const uint64_t due = LimitMs == INFINITE ? UINT64_MAX : NtClockNowMs() + LimitMs;
  auto* context = new std::shared_ptr<PendingCall>(call);
  if (!NT_SUCCESS(PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, RunCall, context))) {
    delete context;
    RunCall(new std::shared_ptr<PendingCall>(call));  // without a helper, on this thread
  }
  bool inTime = WaitServingSentMessages(&call->Done, due);
  if (!inTime) {
    // Ends the helper's call; the host drops the delivery with the connection.
    call->Connection->Cut();
    WaitServingSentMessages(&call->Done, UINT64_MAX);
  } else if (!call->Served && call->Error == ERROR_TIMEOUT) {
    // The other program used up the limit in real time: it passes on the one clock too.
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    WaitServingSentMessages(&never, due);
    inTime = false;
  }
  HostConnection::GiveBack(call->Connection, inTime && call->Served);
  if (!inTime) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  if (!call->Served) {
    SetLastError(call->Error);
    return false;
  }
  *Reply = std::move(call->Reply);
  return true;
}

}  // namespace win32
