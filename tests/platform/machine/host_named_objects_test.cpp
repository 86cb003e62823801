// Named objects through the host's program link: a program's connections share its handles,
// its end abandons its mutexes however many connections it had, a wait never holds up the
// program's other connections, and malformed requests get their status.
#include <gtest/gtest.h>
#include <hostlink/channel.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wait_until.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <tuple>

#include "program_connection.h"
#include "server/host_server.h"

namespace {

using hostlink::Request;
using test::Connection;

// Connections made with the same number belong to one program; tests use kProgram + 1 and + 2 for
// others. All requests carry the same thread number, so programs are told apart by their
// connection.
constexpr uint32_t kProgram = 777, kThread = 1;
// Bounds the waits on the test's side, so a reply that never comes fails the test instead of
// hanging it.
constexpr auto kLimit = std::chrono::seconds(30);

// NameLength and EntryCount go into the record as given, while only the bytes of Name follow. An
// honest caller passes the name's size; the malformed rows pass 40 for a single byte or claim
// entries that are not sent.
std::vector<uint8_t> OpenPayload(hostlink::NamedObjectKind Kind, uint8_t Flags, const std::string& Name,
                                 uint32_t NameLength, uint8_t EntryCount = 0, int32_t Limit = 1) {
  std::vector<uint8_t> p;
  hostlink::NamedOpenRequest q = {uint8_t(Kind), Flags, hostlink::kDefaultSecurity, EntryCount, MAXIMUM_ALLOWED, 0, Limit,
                                  kThread, NameLength};
  hostlink::Append(&p, q);
  hostlink::AppendBytes(&p, Name.data(), Name.size());
  return p;
}

// The same request creates an object or opens one that exists: a second program using the name
// reaches the same object through a handle of its own.
uint32_t Opened(Connection& C, hostlink::NamedObjectKind Kind, uint8_t Flags, const std::string& Name,
                int32_t Limit = 1) {
  std::vector<uint8_t> r = C.Call(Request::NamedOpen, OpenPayload(Kind, Flags, Name, uint32_t(Name.size()), 0, Limit));
  hostlink::NamedOpenReply o = {};
  if (r.size() >= sizeof(o)) std::memcpy(&o, r.data(), sizeof(o));
  EXPECT_EQ(uint32_t(STATUS_SUCCESS), o.Status) << Name;
  return o.Handle;
}

// Count of 0 stands for the true number of handles; any other value is claimed in the record while
// the list stays as it is.
std::vector<uint8_t> WaitPayload(std::vector<uint32_t> Handles, uint32_t TimeoutMs, bool All = false,
                                 uint32_t Count = 0) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::NamedWaitRequest{kThread, TimeoutMs, All, 0, {}, Count ? Count : uint32_t(Handles.size())});
  hostlink::AppendBytes(&p, Handles.data(), Handles.size() * 4);
  return p;
}

// Count matters to a semaphore release; the event signals can leave it at 0.
std::vector<uint8_t> SignalPayload(uint32_t Handle, hostlink::NamedAction Action, int32_t Count = 0) {
  std::vector<uint8_t> p;
  hostlink::Append(&p, hostlink::NamedSignalRequest{Handle, uint8_t(Action), {}, Count, kThread});
  return p;
}

TEST(HostNamedObjects, AProgramsConnectionsShareItsHandlesAndItsEndAbandonsItsMutex) {
  HostServer server;
  // The first two share a program number and so share handles; the third is another program.
  Connection main(&server, kProgram), waiting(&server, kProgram), other(&server, kProgram + 1);
  // The initial state makes the creating thread the owner, so the mutex is held from the start.
  const uint32_t mutex = Opened(main, hostlink::NamedObjectKind::Mutex, hostlink::kNamedInitialState, "Held");
  const uint32_t event = Opened(main, hostlink::NamedObjectKind::Event, 0, "Go");
  // The wait blocks its own connection only: the program's main connection sets the event.
  auto wait = std::async(std::launch::async, [&] { return waiting.Status(Request::NamedWait, WaitPayload({event}, 30000)); });
  EXPECT_EQ(uint32_t(STATUS_SUCCESS), main.Status(Request::NamedSignal, SignalPayload(event, hostlink::NamedAction::SetEvent)));
  ASSERT_EQ(std::future_status::ready, wait.wait_for(kLimit));
  EXPECT_EQ(uint32_t(STATUS_WAIT_0), wait.get());

  const uint32_t seen = Opened(other, hostlink::NamedObjectKind::Mutex, 0, "Held");
  // A timeout of 0 only asks for the present state, so STATUS_TIMEOUT means that the mutex is
  // still held.
  EXPECT_EQ(uint32_t(STATUS_TIMEOUT), other.Status(Request::NamedWait, WaitPayload({seen}, 0)));
  // One connection going is not the program's end.
  waiting.End();
  EXPECT_EQ(uint32_t(STATUS_TIMEOUT), other.Status(Request::NamedWait, WaitPayload({seen}, 0)));
  main.End();
  // With its last connection gone the program has ended without releasing the mutex. The abandoned
  // status still hands it to the waiter and tells it how the former owner went.
  EXPECT_EQ(uint32_t(STATUS_ABANDONED_WAIT_0), other.Status(Request::NamedWait, WaitPayload({seen}, 30000)));
  EXPECT_EQ(uint32_t(STATUS_INVALID_HANDLE), other.Status(Request::NamedWait, WaitPayload({mutex + 5}, 0)))
      << "another program's handles are not this one's";
}

TEST(HostNamedObjects, AProgramEndingInAWaitEndsItsWait) {
  HostServer server;
  Connection main(&server, kProgram), other(&server, kProgram + 1);
  Opened(main, hostlink::NamedObjectKind::Mutex, hostlink::kNamedInitialState, "Held");
  const uint32_t event = Opened(main, hostlink::NamedObjectKind::Event, 0, "Never");
  const uint32_t seen = Opened(other, hostlink::NamedObjectKind::Mutex, 0, "Held");
  auto waiter = std::make_unique<Connection>(&server, kProgram);
  // Sent without reading a reply, because none is due: the event is never set and the wait has no
  // limit.
  ASSERT_TRUE(hostlink::SendMessage(waiter->Fd, Request::NamedWait, WaitPayload({event}, hostlink::kWaitForever)));
  main.End();
  // Only the waiting connection is left of the program; its going ends the program.
  close(waiter->Fd);
  // The closed number may be given to another socket, so it must not be used again through this
  // connection.
  waiter->Fd = -1;
  // The session has to notice the closed socket while its wait is still pending. Once it has
  // ended, the mutex must already be abandoned, which is why the next wait can use a timeout of 0.
  ASSERT_TRUE(WaitUntil([&] { return waiter->Session->Ended(); }, "the wait to see its program gone"));
  EXPECT_EQ(uint32_t(STATUS_ABANDONED_WAIT_0), other.Status(Request::NamedWait, WaitPayload({seen}, 0)));
}

// A program killed in its wait must not take the next signal: the program started after it,
// waiting on the same event, gets it.
TEST(HostNamedObjects, AWaiterWhoseProgramIsGoneTakesNoSignal) {
  HostServer server;
  Connection setter(&server, kProgram), next(&server, kProgram + 2);
  // Opened without the manual-reset flag, so one signal satisfies one wait. If the dead program's
  // wait took it, nothing would be left for the next one.
  const uint32_t event = Opened(setter, hostlink::NamedObjectKind::Event, 0, "Ping");
  auto gone = std::make_unique<Connection>(&server, kProgram + 1);
  const uint32_t goneEvent = Opened(*gone, hostlink::NamedObjectKind::Event, 0, "Ping");
  ASSERT_TRUE(hostlink::SendMessage(gone->Fd, Request::NamedWait, WaitPayload({goneEvent}, hostlink::kWaitForever)));
  close(gone->Fd);
  gone->Fd = -1;
  const uint32_t nextEvent = Opened(next, hostlink::NamedObjectKind::Event, 0, "Ping");
  // The signal goes out without first waiting for the dead session to end, so the host has to find
  // the closed connection itself before giving the event away.
  EXPECT_EQ(uint32_t(STATUS_SUCCESS), setter.Status(Request::NamedSignal, SignalPayload(event, hostlink::NamedAction::SetEvent)));
  // The event was set before this wait began, so it succeeds only if the signal was kept; the
  // limit makes a lost signal a timeout.
  EXPECT_EQ(uint32_t(STATUS_WAIT_0), next.Status(Request::NamedWait, WaitPayload({nextEvent}, 20000)));
  ASSERT_TRUE(WaitUntil([&] { return gone->Session->Ended(); }, "the wait to see its program gone"));
}

// The status of the reply that comes on C, or ~0 when none comes within the limit.
uint32_t ReplyStatus(Connection& C) {
  // Polling first puts a limit on the read below, which could otherwise block for good when no
  // reply is sent.
  pollfd p = {C.Fd, POLLIN, 0};
  if (poll(&p, 1, int(std::chrono::milliseconds(kLimit).count())) != 1) return ~0u;
  Request r;
  std::vector<uint8_t> reply;
  std::string error;
  uint32_t s = ~0u;
  if (hostlink::ReceiveMessage(C.Fd, &r, &reply, &error) && reply.size() >= 4) std::memcpy(&s, reply.data(), 4);
  return s;
}

// Waits that a signal satisfies are answered once each, whichever session answers them, and
// each waiting connection's next request gets its own reply.
TEST(HostNamedObjects, SatisfiedWaitsAreAnsweredOnceAndTheirConnectionsServeOn) {
  HostServer server;
  Connection setter(&server, kProgram), first(&server, kProgram + 1), second(&server, kProgram + 2);
  // The limit of 2 leaves room for releasing both units in one signal.
  const uint32_t semaphore = Opened(setter, hostlink::NamedObjectKind::Semaphore, 0, "Two", 2);
  const uint32_t event = Opened(setter, hostlink::NamedObjectKind::Event, hostlink::kNamedManualReset, "Open");
  for (const auto& [kind, name, handle] :
       {std::tuple{hostlink::NamedObjectKind::Semaphore, "Two", semaphore},
        std::tuple{hostlink::NamedObjectKind::Event, "Open", event}}) {
    const uint8_t flags = kind == hostlink::NamedObjectKind::Event ? hostlink::kNamedManualReset : 0;
    const uint32_t a = Opened(first, kind, flags, name, 2), b = Opened(second, kind, flags, name, 2);
    // Both waits are left pending on their connections, and ReplyStatus collects the replies after
    // the signal. Had the signal come first, the semaphore's two units or the event's set state
    // would still satisfy both.
    ASSERT_TRUE(hostlink::SendMessage(first.Fd, Request::NamedWait, WaitPayload({a}, hostlink::kWaitForever)));
    ASSERT_TRUE(hostlink::SendMessage(second.Fd, Request::NamedWait, WaitPayload({b}, hostlink::kWaitForever)));
    const auto action = kind == hostlink::NamedObjectKind::Event ? hostlink::NamedAction::SetEvent
                                                                 : hostlink::NamedAction::ReleaseSemaphore;
    EXPECT_EQ(uint32_t(STATUS_SUCCESS), setter.Status(Request::NamedSignal, SignalPayload(handle, action, 2))) << name;
    EXPECT_EQ(uint32_t(STATUS_WAIT_0), ReplyStatus(first)) << name;
    EXPECT_EQ(uint32_t(STATUS_WAIT_0), ReplyStatus(second)) << name;
    // The semaphore goes from 0 to 2 and the two waits take one each, so a further wait times out.
    // The manual-reset event stays set and satisfies it. A wait answered twice would put its spare
    // reply in front of this one.
    const uint32_t after = kind == hostlink::NamedObjectKind::Event ? uint32_t(STATUS_WAIT_0) : uint32_t(STATUS_TIMEOUT);
    EXPECT_EQ(after, first.Status(Request::NamedWait, WaitPayload({a}, 0))) << name << ": nothing left over";
    EXPECT_EQ(after, second.Status(Request::NamedWait, WaitPayload({b}, 0))) << name;
  }
}

TEST(HostNamedObjects, MalformedRequestsAreRefusedWithTheirStatus) {
  HostServer server;
  Connection c(&server, kProgram);
  // A live handle, so the rows that use it are refused for the fault they name.
  const uint32_t event = Opened(c, hostlink::NamedObjectKind::Event, 0, "Ok");
  using hostlink::NamedObjectKind;
  // A wait takes at most 64 handles on NT, hence the row with 65. All rows run on one connection,
  // so a refusal must leave it able to serve the next.
  test::ExpectStatuses(c, {
      {"open, record cut short", Request::NamedOpen, {1, 2, 3}, STATUS_INVALID_PARAMETER},
      {"open, no such kind", Request::NamedOpen, OpenPayload(NamedObjectKind(9), 0, "X", 1), STATUS_INVALID_PARAMETER},
      {"open, no name", Request::NamedOpen, OpenPayload(NamedObjectKind::Event, 0, "", 0), STATUS_INVALID_PARAMETER},
      {"open, name longer than sent", Request::NamedOpen, OpenPayload(NamedObjectKind::Event, 0, "X", 40),
       STATUS_INVALID_PARAMETER},
      {"open, entries not sent", Request::NamedOpen, OpenPayload(NamedObjectKind::Event, 0, "X", 1, 2),
       STATUS_INVALID_PARAMETER},
      {"open, NUL inside the name", Request::NamedOpen, OpenPayload(NamedObjectKind::Event, 0, std::string("A\0B", 3), 3),
       STATUS_OBJECT_NAME_INVALID},
      {"wait, no handles", Request::NamedWait, WaitPayload({}, 0), STATUS_INVALID_PARAMETER},
      {"wait, more handles said than sent", Request::NamedWait, WaitPayload({event}, 0, false, 2),
       STATUS_INVALID_PARAMETER},
      {"wait, too many handles", Request::NamedWait, WaitPayload({event}, 0, false, 65), STATUS_INVALID_PARAMETER},
      {"wait for all of one twice", Request::NamedWait, WaitPayload({event, event}, 0, true), STATUS_INVALID_PARAMETER},
      {"signal, no such action", Request::NamedSignal, SignalPayload(event, hostlink::NamedAction(9)),
       STATUS_INVALID_PARAMETER},
      {"signal, no such handle", Request::NamedSignal, SignalPayload(99, hostlink::NamedAction::SetEvent),
       STATUS_INVALID_HANDLE},
      {"thread ended, record cut short", Request::NamedThreadEnded, {1}, STATUS_INVALID_PARAMETER},
      {"signal, wrong kind", Request::NamedSignal, SignalPayload(event, hostlink::NamedAction::ReleaseSemaphore, 1),
       STATUS_OBJECT_TYPE_MISMATCH},
  });
  std::vector<uint8_t> closing;
  hostlink::Append(&closing, hostlink::HandleRequest{event});
  // The event can still be closed, so none of the refused requests cost the program its handle.
  EXPECT_EQ(uint32_t(STATUS_SUCCESS), c.Status(Request::NamedClose, closing));
  EXPECT_EQ(uint32_t(STATUS_INVALID_HANDLE), c.Status(Request::NamedClose, closing)) << "closed once";
}

}  // namespace
