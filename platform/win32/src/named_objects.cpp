/*
 * Turns calls on named events, mutexes and semaphores into requests to the host, and the host's
 * replies into handles, results and last errors. OpenNamedObject makes the HostNamedObject whose
 * host handle the later signal, wait and close requests carry. When the host passed an event's
 * state along, set, reset and wait work on that mapped memory, and the rights granted at open are
 * checked here. A per-thread flag, raised before a thread could come to own a mutex, decides
 * whether its end is reported.
 */
#include "named_objects.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host_connection.h"
#include "security_descriptor.h"
#include "status_to_error.h"
#include "win32/error_codes.h"
#include "win32/process_api.h"

namespace win32 {
namespace {

using hostlink::Request;

constexpr uint32_t kGenFailure = 0xC0000001;  // a reply without its status
// How often a long wait for an event's shared state looks whether the host is still there.
constexpr uint32_t kHostCheckMs = 1000;

// Whether the calling thread may own a named mutex: it made one owned or waited for one.
thread_local bool tMayOwnNamedMutex = false;

// A reply that is too short leaves Out untouched, so callers fill it with a failure status first
// and may ignore the result. Bytes beyond the record are not looked at.
template <typename T>
bool ReplyRecord(const std::vector<uint8_t>& Reply, T* Out) {
  if (Reply.size() < sizeof(T)) return false;
  std::memcpy(Out, Reply.data(), sizeof(T));
  return true;
}

// False, with ERROR_ACCESS_DENIED, unless the handle was granted Access.
bool Granted(const HostNamedObject& Object, ACCESS_MASK Access) {
  if (Object.Allows(Access)) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

}  // namespace

// Releases the mapping only; the host's handle is given up by Closed(). Event_ is null for an
// object without shared state.
HostNamedObject::~HostNamedObject() { hostlink::UnmapSharedEvent(Event_); }

BOOL HostNamedObject::Closed() {
  HostConnection* host = HostConnection::Get();
  if (!host) return FALSE;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::HandleRequest{Host_});
  if (!host->Call(Request::NamedClose, payload, &reply)) return FALSE;
  hostlink::StatusReply r = {kGenFailure};
  ReplyRecord(reply, &r);
  return Outcome(r.Status);
}

HANDLE OpenNamedObject(const NamedObjectRequest& Q) {
  const size_t nameLength = Q.Name ? std::strlen(Q.Name) : 0;
  if (nameLength == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (nameLength > hostlink::kMaxObjectNameBytes) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  hostlink::NamedOpenRequest q = {};
  std::vector<hostlink::AccessEntry> entries;
  if (!DescribeSecurity(Q.Attributes, &q.Security, &entries)) return nullptr;
  HostConnection* host = HostConnection::Get();
  if (!host) return nullptr;
  q.Kind = static_cast<uint8_t>(Q.Kind);
  q.Flags = Q.Flags;
  // The count travels in one byte, so there may be at most 255 entries.
  q.EntryCount = static_cast<uint8_t>(entries.size());
  q.DesiredAccess = Q.DesiredAccess;
  q.Count = Q.Count;
  q.Limit = Q.Limit;
  q.ThreadId = GetCurrentThreadId();
  q.NameLength = static_cast<uint32_t>(nameLength);
  // Raised before the call and left raised if it fails: a needless report at thread end does no
  // harm, while a missing one would leave an owned mutex unreported.
  if (Q.Kind == hostlink::NamedObjectKind::Mutex && (Q.Flags & hostlink::kNamedInitialState)) tMayOwnNamedMutex = true;
  std::vector<uint8_t> payload, reply;
  // The record comes first, then the name without its terminator, then the entries; NameLength and
  // EntryCount tell where each part ends.
  hostlink::Append(&payload, q);
  hostlink::AppendBytes(&payload, Q.Name, nameLength);
  hostlink::AppendBytes(&payload, entries.data(), entries.size() * sizeof(hostlink::AccessEntry));
  int passed = -1;
  if (!host->Call(Request::NamedOpen, payload, &reply, &passed)) return nullptr;
  // An event's shared state, when the host passed it: mapped, its descriptor no longer needed.
  hostlink::SharedEvent* event = passed >= 0 ? hostlink::MapSharedEvent(passed) : nullptr;
  if (passed >= 0) close(passed);
  hostlink::NamedOpenReply r = {kGenFailure, 0, 0, {}, 0};
  ReplyRecord(reply, &r);
  // Until an object takes the mapping over, each early return has to unmap it.
  if (!Outcome(r.Status)) {
    hostlink::UnmapSharedEvent(event);
    return nullptr;
  }
  if (r.Handle == 0) {
    hostlink::UnmapSharedEvent(event);
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  // The object owns the mapping from here on. If the table does not keep it, the last reference
  // goes with this statement and the destructor unmaps the event.
  HANDLE handle = InsertHandle(std::make_shared<HostNamedObject>(r.Handle, r.Granted, event));
  if (!handle) {
    // A temporary without the event closes the host's handle, so the mapping is not released a
    // second time.
    HostNamedObject(r.Handle).Closed();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(r.Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// The shared pointer keeps the object and its mapping alive while a caller uses them, even if the
// handle is closed meanwhile.
std::shared_ptr<HostNamedObject> NamedObjectOf(HANDLE Handle) {
  return std::dynamic_pointer_cast<HostNamedObject>(ObjectOf(Handle));
}

// Previous is written only on success. The thread id goes with the request because a mutex belongs
// to a thread, not to the whole program.
BOOL SignalNamedObject(const HostNamedObject& Object, hostlink::NamedAction Action, LONG Count, LONG* Previous) {
  HostConnection* host = HostConnection::Get();
  if (!host) return FALSE;
  hostlink::NamedSignalRequest q = {Object.Host(), static_cast<uint8_t>(Action), {}, Count, GetCurrentThreadId()};
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  if (!host->Call(Request::NamedSignal, payload, &reply)) return FALSE;
  hostlink::NamedSignalReply r = {kGenFailure, 0};
  ReplyRecord(reply, &r);
  if (!Outcome(r.Status)) return FALSE;
  if (Previous) *Previous = r.Previous;
  return TRUE;
}

BOOL SetNamedEvent(const HostNamedObject& Object) {
  if (!Object.Event()) return SignalNamedObject(Object, hostlink::NamedAction::SetEvent);
  if (!Granted(Object, EVENT_MODIFY_STATE)) return FALSE;
  // The host hears of it only when it holds waits for the event.
  if (hostlink::SetSharedEvent(*Object.Event())) return SignalNamedObject(Object, hostlink::NamedAction::EventSet);
  return TRUE;
}

BOOL ResetNamedEvent(const HostNamedObject& Object) {
  if (!Object.Event()) return SignalNamedObject(Object, hostlink::NamedAction::ResetEvent);
  if (!Granted(Object, EVENT_MODIFY_STATE)) return FALSE;
  // Unlike a set, a reset can satisfy no wait, so the host is not told.
  hostlink::ResetSharedEvent(*Object.Event());
  return TRUE;
}

// Object.Event() must not be null. The state is looked at before the deadline, so a wait of 0 ms
// still takes an event that is already set.
DWORD WaitSharedNamedEvent(const HostNamedObject& Object, DWORD Milliseconds) {
  if (!Granted(Object, SYNCHRONIZE)) return WAIT_FAILED;
  // Real time, as the host's waits: in slices, between which the wait looks whether the host
  // is still there. A wait on a host that stopped or was killed fails, as one on the host would.
  using Clock = std::chrono::steady_clock;
  // For INFINITE the deadline is merely the present time and is not consulted.
  const auto deadline = Clock::now() + std::chrono::milliseconds(Milliseconds == INFINITE ? 0 : Milliseconds);
  for (;;) {
    uint32_t slice = kHostCheckMs;
    if (Milliseconds != INFINITE) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A wait of 2500 ms runs in slices of about 1000, 1000 and 500 ms. The clamp keeps a
      // deadline already passed from turning into a huge unsigned slice.
      slice = static_cast<uint32_t>(std::clamp<long long>(left, 0, kHostCheckMs));
    }
    if (hostlink::WaitSharedEvent(*Object.Event(), slice)) return WAIT_OBJECT_0;
    if (Milliseconds != INFINITE && Clock::now() >= deadline) return WAIT_TIMEOUT;
    HostConnection* host = HostConnection::Get();
    if (!host || host->HostEnded()) {
      SetLastError(ERROR_GEN_FAILURE);
      return WAIT_FAILED;
    }
  }
}

DWORD WaitForNamedObjects(const std::vector<uint32_t>& HostHandles, bool All, DWORD Milliseconds) {
  // Any of these handles may be a mutex, which the wait would take for this thread, so the flag
  // goes up whatever they are.
  tMayOwnNamedMutex = true;
  HostConnection* connection = HostConnection::Borrow();
  if (!connection) return WAIT_FAILED;
  hostlink::NamedWaitRequest q = {GetCurrentThreadId(), Milliseconds, All, 0, {}, static_cast<uint32_t>(HostHandles.size())};
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, q);
  hostlink::AppendBytes(&payload, HostHandles.data(), HostHandles.size() * sizeof(uint32_t));
  const bool served = connection->Call(Request::NamedWait, payload, &reply);
  HostConnection::GiveBack(connection, served);
  if (!served) return WAIT_FAILED;
  hostlink::StatusReply r = {kGenFailure};
  ReplyRecord(reply, &r);
  const DWORD count = static_cast<DWORD>(HostHandles.size());
  // With three handles, 0 to 2, 128 to 130 and 258 (the timeout) are results; any other value is a
  // status to translate, including the one left by a short reply.
  if (r.Status < WAIT_OBJECT_0 + count || (r.Status >= WAIT_ABANDONED_0 && r.Status < WAIT_ABANDONED_0 + count) ||
      r.Status == WAIT_TIMEOUT)
    return r.Status;
  SetLastError(ErrorOfStatus(r.Status));
  return WAIT_FAILED;
}

// Has to run on the ending thread itself, since both the flag and the thread id are its own. The
// flag is cleared first, so a second call sends nothing.
void EndThreadNamedObjects() {
  if (!tMayOwnNamedMutex) return;
  tMayOwnNamedMutex = false;
  HostConnection* host = HostConnection::Get();
  if (!host) return;
  std::vector<uint8_t> payload, reply;
  hostlink::Append(&payload, hostlink::NamedThreadRequest{GetCurrentThreadId()});
  host->Call(Request::NamedThreadEnded, payload, &reply);
}

}  // namespace win32
