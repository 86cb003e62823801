// The machine's named objects as the host keeps them for its programs: names and their scopes,
// each kind's rules, waits bounded by their time-out, and mutexes abandoned by a program's end.
#include <gtest/gtest.h>
#include <wait_until.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "requests/named_objects.h"

namespace {

using std::chrono::milliseconds;

constexpr ObjectOwner kFirst = {100, 1}, kFirstOther = {100, 2}, kSecond = {200, 1};
constexpr NamedObjectSpec kManualEvent = {NamedObjectKind::Event, true, false, 0, 0};
constexpr NamedObjectSpec kFreeMutex = {NamedObjectKind::Mutex, false, false, 0, 0};
constexpr milliseconds kLimit{30000};

struct Opened {
  NTSTATUS Status;
  bool Existed;
  std::shared_ptr<NamedObject> Object;
};

Opened Open(NamedObjects& T, uint32_t Session, const char* Name, const NamedObjectSpec& Spec, bool OpenOnly = false) {
  Opened o{};
  o.Status = T.Open(Session, Name, Spec, OpenOnly, kFirst, &o.Object, &o.Existed);
  return o;
}

TEST(NamedObjects, NamesAndTheirScopes) {
  NamedObjects t;
  Opened a = Open(t, 1, "Local\\Ready", kManualEvent);
  ASSERT_EQ(STATUS_SUCCESS, a.Status);
  EXPECT_FALSE(a.Existed);
  struct Case {
    uint32_t Session;
    const char* Name;
    NamedObjectSpec Spec;
    bool OpenOnly;
    NTSTATUS Status;
    bool SameObject;
  };
  const Case cases[] = {
      {1, "Ready", kManualEvent, false, STATUS_SUCCESS, true},           // Local\ is the default
      {2, "Ready", kManualEvent, true, STATUS_OBJECT_NAME_NOT_FOUND, false},  // another session
      {1, "Global\\Ready", kManualEvent, true, STATUS_OBJECT_NAME_NOT_FOUND, false},
      {1, "Ready", kFreeMutex, false, STATUS_OBJECT_TYPE_MISMATCH, false},
      {1, "", kManualEvent, false, STATUS_OBJECT_NAME_INVALID, false},
      {1, "Global\\", kManualEvent, false, STATUS_OBJECT_NAME_INVALID, false},
      {1, "Sub\\Ready", kManualEvent, false, STATUS_OBJECT_NAME_INVALID, false},
      {1, "Sem", {NamedObjectKind::Semaphore, false, false, 3, 2}, false, STATUS_INVALID_PARAMETER, false},
  };
  for (const Case& c : cases) {
    Opened o = Open(t, c.Session, c.Name, c.Spec, c.OpenOnly);
    EXPECT_EQ(c.Status, o.Status) << c.Name;
    EXPECT_EQ(c.SameObject, o.Object == a.Object) << c.Name;
    if (NT_SUCCESS(o.Status)) t.Release(o.Object);
  }
  // A global name is one for every session; the name goes with its last reference.
  Opened g = Open(t, 1, "Global\\Shared", kManualEvent);
  EXPECT_EQ(g.Object, Open(t, 2, "Global\\Shared", kManualEvent, true).Object);
  t.Release(g.Object);
  t.Release(g.Object);
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Open(t, 1, "Global\\Shared", kManualEvent, true).Status);
  t.Release(a.Object);
}

TEST(NamedObjects, EachKindsRulesAndBoundedWaits) {
  NamedObjects t;
  auto event = Open(t, 1, "E", {NamedObjectKind::Event, false, true, 0, 0}).Object;
  auto semaphore = Open(t, 1, "S", {NamedObjectKind::Semaphore, false, false, 1, 2}).Object;
  auto mutex = Open(t, 1, "M", kFreeMutex).Object;
  // An automatic event lets one wait through.
  EXPECT_EQ(STATUS_WAIT_0, t.Wait({event.get()}, false, kFirst, milliseconds(0)));
  EXPECT_EQ(STATUS_TIMEOUT, t.Wait({event.get()}, false, kFirst, milliseconds(20)));
  // A semaphore refuses a release past its limit and changes nothing.
  LONG previous = -1;
  EXPECT_EQ(STATUS_SEMAPHORE_LIMIT_EXCEEDED, t.ReleaseSemaphore(*semaphore, 2, &previous));
  EXPECT_EQ(STATUS_SUCCESS, t.ReleaseSemaphore(*semaphore, 1, &previous));
  EXPECT_EQ(1, previous);
  // A mutex is the owning thread's, again and again, and only it releases it.
  EXPECT_EQ(STATUS_WAIT_0, t.Wait({mutex.get()}, false, kFirst, milliseconds(0)));
  EXPECT_EQ(STATUS_WAIT_0, t.Wait({mutex.get()}, false, kFirst, milliseconds(0)));
  EXPECT_EQ(STATUS_TIMEOUT, t.Wait({mutex.get()}, false, kFirstOther, milliseconds(0)));
  EXPECT_EQ(STATUS_MUTANT_NOT_OWNED, t.ReleaseMutex(*mutex, kFirstOther));
  EXPECT_EQ(STATUS_SUCCESS, t.ReleaseMutex(*mutex, kFirst));
  EXPECT_EQ(STATUS_SUCCESS, t.ReleaseMutex(*mutex, kFirst));
  EXPECT_EQ(STATUS_MUTANT_NOT_OWNED, t.ReleaseMutex(*mutex, kFirst));
  // Any takes the first that can be taken; all waits until every one can.
  EXPECT_EQ(STATUS_WAIT_0 + 1, t.Wait({event.get(), semaphore.get()}, false, kFirst, milliseconds(0)));
  EXPECT_EQ(STATUS_TIMEOUT, t.Wait({event.get(), semaphore.get()}, true, kFirst, milliseconds(0)));
  t.SetEvent(*event);
  EXPECT_EQ(STATUS_WAIT_0, t.Wait({event.get(), semaphore.get()}, true, kFirst, milliseconds(0)));
  EXPECT_EQ(STATUS_OBJECT_TYPE_MISMATCH, t.SetEvent(*mutex));
  for (auto* o : {&event, &semaphore, &mutex}) t.Release(*o);
}

// What a program sees of an event: the shared state mapped from the descriptor it is passed.
struct ProgramView {
  explicit ProgramView(const NamedObject& O) : State(hostlink::MapSharedEvent(O.EventFd())) {}
  ~ProgramView() { hostlink::UnmapSharedEvent(State); }
  uint32_t HostWaiters() const { return std::atomic_ref<uint32_t>(State->HostWaiters).load(); }
  hostlink::SharedEvent* State;
};

TEST(NamedObjects, AnEventsSharedStateAndTheHostsWaitsSeeEachOthersChanges) {
  NamedObjects t;
  auto first = Open(t, 1, "First", {NamedObjectKind::Event, false, false, 0, 0}).Object;
  auto second = Open(t, 1, "Second", {NamedObjectKind::Event, false, false, 0, 0}).Object;
  ProgramView a(*first), b(*second);
  ASSERT_NE(nullptr, a.State);
  ASSERT_NE(nullptr, b.State);

  // A program's set while the host waits: the set says so, and telling the host ends the wait.
  auto any = std::async(std::launch::async, [&] { return t.Wait({first.get(), second.get()}, false, kSecond, kLimit); });
  ASSERT_TRUE(WaitUntil([&] { return a.HostWaiters() == 1 && b.HostWaiters() == 1; }, "the host's wait"));
  ASSERT_TRUE(hostlink::SetSharedEvent(*b.State));
  EXPECT_EQ(STATUS_SUCCESS, t.EventSet(*second));
  ASSERT_EQ(std::future_status::ready, any.wait_for(kLimit));
  EXPECT_EQ(STATUS_WAIT_0 + 1, any.get());
  EXPECT_FALSE(hostlink::SharedEventIsSet(*b.State)) << "the host's wait took the automatic event";
  EXPECT_EQ(0u, a.HostWaiters());
  EXPECT_FALSE(hostlink::SetSharedEvent(*a.State)) << "no wait of the host's is left to tell";

  // The host's set wakes a program asleep on the state; a wait for all takes both at once.
  ASSERT_TRUE(hostlink::TakeSharedEvent(*a.State));
  auto asleep = std::async(std::launch::async, [&] { return hostlink::WaitSharedEvent(*a.State, 30000); });
  EXPECT_EQ(STATUS_SUCCESS, t.SetEvent(*first));
  ASSERT_EQ(std::future_status::ready, asleep.wait_for(kLimit));
  EXPECT_TRUE(asleep.get());
  auto all = std::async(std::launch::async, [&] { return t.Wait({first.get(), second.get()}, true, kSecond, kLimit); });
  ASSERT_TRUE(WaitUntil([&] { return a.HostWaiters() == 1; }, "the host's wait for all"));
  if (hostlink::SetSharedEvent(*a.State)) t.EventSet(*first);
  EXPECT_EQ(std::future_status::timeout, all.wait_for(milliseconds(20))) << "the second is not set yet";
  EXPECT_EQ(STATUS_SUCCESS, t.SetEvent(*second));
  ASSERT_EQ(std::future_status::ready, all.wait_for(kLimit));
  EXPECT_EQ(STATUS_WAIT_0, all.get());
  EXPECT_FALSE(hostlink::TakeSharedEvent(*a.State));
  EXPECT_FALSE(hostlink::TakeSharedEvent(*b.State));
  // A manual event stays set for every wait; resetting it is seen by all.
  auto manual = Open(t, 1, "Manual", {NamedObjectKind::Event, true, true, 0, 0}).Object;
  ProgramView m(*manual);
  EXPECT_TRUE(hostlink::WaitSharedEvent(*m.State, 0));
  EXPECT_EQ(STATUS_WAIT_0, t.Wait({manual.get()}, false, kFirst, milliseconds(0)));
  hostlink::ResetSharedEvent(*m.State);
  EXPECT_EQ(STATUS_TIMEOUT, t.Wait({manual.get()}, false, kFirst, milliseconds(0)));
  EXPECT_FALSE(hostlink::WaitSharedEvent(*m.State, 10));
  for (auto* o : {&first, &second, &manual}) t.Release(*o);
}

TEST(NamedObjects, AMutexAbandonedByItsProgramsEnd) {
  NamedObjects t;
  auto mutex = Open(t, 1, "Global\\Lock", {NamedObjectKind::Mutex, false, true, 0, 0}).Object;  // kFirst owns it
  NTSTATUS seen = STATUS_PENDING;
  std::thread waiter([&] { seen = t.Wait({mutex.get()}, false, kSecond, kLimit); });
  t.ProcessEnded(kFirst.ProcessId);
  waiter.join();
  EXPECT_EQ(STATUS_ABANDONED_WAIT_0, seen);
  // Only the first wait after is told; the new owner holds it as any other.
  EXPECT_EQ(STATUS_SUCCESS, t.ReleaseMutex(*mutex, kSecond));
  EXPECT_EQ(STATUS_WAIT_0, t.Wait({mutex.get()}, false, kFirst, milliseconds(0)));
  t.Release(mutex);
}

TEST(NamedObjects, CutEndsEveryWait) {
  NamedObjects t;
  auto event = Open(t, 1, "Never", kManualEvent).Object;
  NTSTATUS seen = STATUS_PENDING;
  std::thread waiter([&] { seen = t.Wait({event.get()}, false, kFirst, kLimit); });
  t.Cut();
  waiter.join();
  EXPECT_EQ(STATUS_CANCELLED, seen);
  t.Release(event);
}

}  // namespace
