// The requests on named events, mutexes and semaphores: the host's table of them, the program's
// handles in its process's record, and the rights each handle was given.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "requests/object_security.h"
#include "server/host_replies.h"
#include "server/host_server.h"
#include "server/host_session.h"

namespace {

using hostlink::Append;
using hostlink::NamedObjectKind;
using hostlink::PayloadReader;

constexpr ACCESS_MASK kQueryState = 0x0001;   // EVENT/SEMAPHORE/MUTANT_QUERY_STATE
constexpr ACCESS_MASK kModifyState = 0x0002;  // EVENT/SEMAPHORE_MODIFY_STATE
// How often a wait looks whether its program is still there: a program that ended in a wait
// must not keep its record, and so its mutexes, alive.
constexpr auto kPeerCheck = std::chrono::milliseconds(200);

const GenericMapping& MappingOf(NamedObjectKind Kind) {
  static const GenericMapping kSignalled = {READ_CONTROL | kQueryState, READ_CONTROL | kModifyState,
                                            READ_CONTROL | SYNCHRONIZE,
                                            STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | kQueryState | kModifyState};
  static const GenericMapping kMutex = {READ_CONTROL | kQueryState, READ_CONTROL, READ_CONTROL | SYNCHRONIZE,
                                        STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | kQueryState};
  return Kind == NamedObjectKind::Mutex ? kMutex : kSignalled;
}

std::vector<uint8_t> OpenReply(NTSTATUS Status, uint32_t Handle = 0, bool Existed = false, ACCESS_MASK Granted = 0) {
  hostlink::NamedOpenReply r = {static_cast<uint32_t>(Status), Handle, Existed, {}, Granted};
  std::vector<uint8_t> out;
  Append(&out, r);
  return out;
}

}  // namespace

std::vector<uint8_t> HostSession::NamedOpen(PayloadReader& In) {
  hostlink::NamedOpenRequest q;
  const uint8_t *name = nullptr, *entries = nullptr;
  if (!In.Get(&q) || q.Kind < uint8_t(NamedObjectKind::Event) || q.Kind > uint8_t(NamedObjectKind::Semaphore) ||
      q.Security > hostlink::kAccessList || q.EntryCount > hostlink::kMaxAccessEntries || q.NameLength == 0 ||
      q.NameLength > hostlink::kMaxObjectNameBytes || !In.Bytes(q.NameLength, &name) ||
      !In.Bytes(q.EntryCount * sizeof(hostlink::AccessEntry), &entries) || !In.AtEnd())
    return OpenReply(STATUS_INVALID_PARAMETER);
  const auto kind = static_cast<NamedObjectKind>(q.Kind);
  const NamedObjectSpec spec = {kind, (q.Flags & hostlink::kNamedManualReset) != 0,
                                (q.Flags & hostlink::kNamedInitialState) != 0, q.Count, q.Limit};
  ObjectSecurity security;
  security.Form = q.Security;
  security.Entries.resize(q.EntryCount);
  std::copy(entries, entries + q.EntryCount * sizeof(hostlink::AccessEntry),
            reinterpret_cast<uint8_t*>(security.Entries.data()));
  security.Creator = Caller_.UserName;

  std::shared_ptr<NamedObject> object;
  bool existed = false;
  NTSTATUS s = Server_->Named().Open(Caller_.SessionId, std::string(reinterpret_cast<const char*>(name), q.NameLength),
                                     spec, (q.Flags & hostlink::kNamedOpenOnly) != 0,
                                     {Caller_.ProcessId, q.ThreadId}, &object, &existed, security);
  if (!NT_SUCCESS(s)) return OpenReply(s);
  // The maker of an object may do all with it; one that opens it, what the object allows it.
  NamedHandle handle = {object, MappingOf(kind).All};
  if (existed) s = CheckAccess(object->Security(), Caller_, q.DesiredAccess, MappingOf(kind), &handle.Granted);
  const uint32_t number = NT_SUCCESS(s) ? Program_->Named.Add(handle) : 0;
  if (NT_SUCCESS(s) && number == 0) s = STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(s)) {
    Server_->Named().Release(object);
    return OpenReply(s);
  }
  std::vector<uint8_t> reply = OpenReply(STATUS_SUCCESS, number, existed, handle.Granted);
  // A handle that may both wait for an event and set it gets the event's shared state, and the
  // program does both itself from then on. The state can be written by whoever maps it, so a
  // handle with only one of the rights keeps asking the host, which checks them.
  constexpr ACCESS_MASK kSharedStateRights = SYNCHRONIZE | kModifyState;
  if (object->EventFd() >= 0 && (handle.Granted & kSharedStateRights) == kSharedStateRights) {
    Answered_ = true;
    hostlink::SendMessageWithFd(Fd_, hostlink::Request::NamedOpen, reply, object->EventFd());
    return {};
  }
  return reply;
}

std::vector<uint8_t> HostSession::NamedSignal(PayloadReader& In) {
  hostlink::NamedSignalRequest q;
  hostlink::NamedSignalReply r = {static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0};
  NamedHandle h;
  if (!In.Get(&q) || !In.AtEnd()) {
  } else if (!Program_->Named.Get(q.Handle, &h)) {
    r.Status = static_cast<uint32_t>(STATUS_INVALID_HANDLE);
  } else {
    NamedObjects& named = Server_->Named();
    NTSTATUS s = STATUS_INVALID_PARAMETER;
    // Releasing a mutex asks only that the caller own it.
    const auto action = static_cast<hostlink::NamedAction>(q.Action);
    if (action != hostlink::NamedAction::ReleaseMutex && !(h.Granted & kModifyState)) {
      s = STATUS_ACCESS_DENIED;
    } else {
      switch (action) {
        case hostlink::NamedAction::SetEvent: s = named.SetEvent(*h.Object); break;
        case hostlink::NamedAction::ResetEvent: s = named.ResetEvent(*h.Object); break;
        case hostlink::NamedAction::EventSet: s = named.EventSet(*h.Object); break;
        case hostlink::NamedAction::ReleaseMutex: s = named.ReleaseMutex(*h.Object, {Caller_.ProcessId, q.ThreadId}); break;
        case hostlink::NamedAction::ReleaseSemaphore: {
          LONG previous = 0;  // the reply's fields are packed: not to be written through a pointer
          s = named.ReleaseSemaphore(*h.Object, q.Count, &previous);
          r.Previous = previous;
          break;
        }
      }
    }
    r.Status = static_cast<uint32_t>(s);
  }
  std::vector<uint8_t> out;
  Append(&out, r);
  return out;
}

bool HostSession::PeerGone() const {
  pollfd p = {Fd_, POLLRDHUP, 0};
  return poll(&p, 1, 0) != 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

std::vector<uint8_t> HostSession::NamedWait(PayloadReader& In) {
  hostlink::NamedWaitRequest q;
  if (!In.Get(&q) || q.Count == 0 || q.Count > hostlink::kMaxNamedWait) return StatusOnly(STATUS_INVALID_PARAMETER);
  std::vector<NamedHandle> held(q.Count);
  NamedWaiter waiter;
  waiter.Objects.resize(q.Count);
  for (uint32_t i = 0; i < q.Count; ++i) {
    uint32_t number;
    if (!In.Get(&number)) return StatusOnly(STATUS_INVALID_PARAMETER);
    if (!Program_->Named.Get(number, &held[i])) return StatusOnly(STATUS_INVALID_HANDLE);
    if (!(held[i].Granted & SYNCHRONIZE)) return StatusOnly(STATUS_ACCESS_DENIED);
    waiter.Objects[i] = held[i].Object.get();
    // Waiting for all of one object twice could never be satisfied.
    if (q.All && std::count(waiter.Objects.begin(), waiter.Objects.begin() + i, waiter.Objects[i]))
      return StatusOnly(STATUS_INVALID_PARAMETER);
  }
  if (!In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  waiter.All = q.All != 0;
  waiter.WatchOnly = q.WatchOnly != 0;
  waiter.Caller = {Caller_.ProcessId, q.ThreadId};
  waiter.Gone = [this] { return PeerGone(); };
  // The signalling session answers in this one's place; this thread is held in the wait
  // meanwhile, so nothing else is written on the connection.
  waiter.Answer = [this](NTSTATUS Status) { hostlink::SendMessage(Fd_, hostlink::Request::NamedWait, StatusOnly(Status)); };
  const bool forever = q.TimeoutMs == hostlink::kWaitForever;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : q.TimeoutMs);
  for (;;) {
    auto slice = kPeerCheck;
    if (!forever) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      slice = std::clamp(left, std::chrono::milliseconds(0), kPeerCheck);
    }
    bool answered = false;
    const NTSTATUS s = Server_->Named().Wait(waiter, slice, &answered);
    if (answered) {
      Answered_ = true;
      return {};
    }
    if (s != STATUS_TIMEOUT) return StatusOnly(s);
    if (!forever && std::chrono::steady_clock::now() >= deadline) return StatusOnly(STATUS_TIMEOUT);
    if (PeerGone()) return StatusOnly(STATUS_CANCELLED);
  }
}

std::vector<uint8_t> HostSession::NamedClose(PayloadReader& In) {
  hostlink::HandleRequest q;
  NamedHandle h;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  if (!Program_->Named.Remove(q.Handle, &h)) return StatusOnly(STATUS_INVALID_HANDLE);
  Server_->Named().Release(h.Object);
  return StatusOnly(STATUS_SUCCESS);
}

std::vector<uint8_t> HostSession::NamedThreadEnded(PayloadReader& In) {
  hostlink::NamedThreadRequest q;
  if (!In.Get(&q) || !In.AtEnd()) return StatusOnly(STATUS_INVALID_PARAMETER);
  // A program speaks only for its own threads: the process is the host system's word.
  Server_->Named().ThreadEnded({Caller_.ProcessId, q.ThreadId});
  return StatusOnly(STATUS_SUCCESS);
}
