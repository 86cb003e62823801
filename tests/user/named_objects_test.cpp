// Events, mutexes and semaphores shared by name between the machine's programs: the host keeps
// them, other programs open them, a killed owner leaves its mutex abandoned, and an object's
// security decides who opens it for what.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "handle_closer.h"
#include "started_program.h"

namespace {

using test::Closer;
using test::Start;
using test::Started;

constexpr DWORD kLimitMs = 30000;  // a wait that should end at once, bounded

TEST(NamedObjects, TwoProgramsShareAnEventAndAMutexLeftAbandonedByItsKilledOwner) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Local\\HolderReady");
  ASSERT_NE(nullptr, ready) << GetLastError();
  Closer readyCloser{ready};
  Started holder;
  ASSERT_TRUE(Start("test_program hold-mutex Global\\Held Local\\HolderReady", &holder)) << GetLastError();
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, kLimitMs));

  HANDLE held = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\Held");
  ASSERT_NE(nullptr, held) << GetLastError();
  Closer heldCloser{held};
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(held, 0));
  EXPECT_FALSE(ReleaseMutex(held));
  EXPECT_EQ(DWORD(ERROR_NOT_OWNER), GetLastError());
  ASSERT_TRUE(TerminateProcess(holder.Info.hProcess, 9));
  EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(held, kLimitMs));
  // Taken once abandoned, it is an ordinary mutex of its new owner.
  EXPECT_TRUE(ReleaseMutex(held));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 0));
  EXPECT_TRUE(ReleaseMutex(held));

  // Another program sets the event this one waits for.
  HANDLE signal = CreateEventA(nullptr, FALSE, FALSE, "Signal");
  Closer signalCloser{signal};
  Started setter;
  ASSERT_TRUE(Start("test_program set-event Local\\Signal", &setter));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(signal, kLimitMs));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(setter.Info.hProcess, kLimitMs));
  DWORD code = ~0u;
  GetExitCodeProcess(setter.Info.hProcess, &code);
  EXPECT_EQ(0u, code);
  // Auto-reset: the wait took the signal.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(signal, 0));
}

TEST(NamedObjects, NamesKindsAndTheirErrors) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "Kinds");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
  Closer firstCloser{first};
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, "Local\\Kinds");
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  Closer secondCloser{second};
  // One object: the second creation's settings count for nothing, its set shows through the first.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first, 0));
  ASSERT_TRUE(SetEvent(second));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 0));  // manual reset, as made
  ASSERT_TRUE(ResetEvent(first));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(second, 0));

  struct Outcome {
    HANDLE Got;
    DWORD Error;
  };
  auto outcome = [](HANDLE Got) { return Outcome{Got, GetLastError()}; };
  struct Case {
    const char* What;
    Outcome Got;
    DWORD Error;
  };
  const Case cases[] = {
      {"a mutex on an event's name", outcome(CreateMutexA(nullptr, FALSE, "Kinds")), ERROR_INVALID_HANDLE},
      {"a semaphore on an event's name", outcome(OpenSemaphoreA(SYNCHRONIZE, FALSE, "Kinds")), ERROR_INVALID_HANDLE},
      {"opening a name nobody made", outcome(OpenEventA(SYNCHRONIZE, FALSE, "Nobody")), ERROR_FILE_NOT_FOUND},
      {"another scope", outcome(OpenEventA(SYNCHRONIZE, FALSE, "Global\\Kinds")), ERROR_FILE_NOT_FOUND},
      {"a folder in the name", outcome(CreateEventA(nullptr, TRUE, FALSE, "Sub\\Kinds")), ERROR_INVALID_NAME},
      {"opening with no name", outcome(OpenMutexA(SYNCHRONIZE, FALSE, nullptr)), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nullptr, c.Got.Got) << c.What;
    EXPECT_EQ(c.Error, c.Got.Error) << c.What;
    if (c.Got.Got) CloseHandle(c.Got.Got);
  }

  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, "Global\\Counted");
  Closer semaphoreCloser{semaphore};
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(1, previous);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(DWORD(ERROR_TOO_MANY_POSTS), GetLastError());
  HANDLE waitAll[] = {semaphore, semaphore};
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, waitAll, TRUE, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, waitAll, FALSE, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
  // Closed, the handle is gone; with the last handle, the name too.
  EXPECT_TRUE(CloseHandle(semaphore));
  semaphoreCloser.Handle = nullptr;
  EXPECT_FALSE(SetEvent(semaphore));
  EXPECT_EQ(nullptr, OpenSemaphoreA(SYNCHRONIZE, FALSE, "Global\\Counted"));
}

// A descriptor's access list as a program builds it: entries for well-known groups.
struct AccessList {
  struct Grant {
    SID_IDENTIFIER_AUTHORITY Authority;
    DWORD Rid;
    ACCESS_MODE Mode;
    DWORD Rights;
  };
  explicit AccessList(std::initializer_list<Grant> Grants) {
    std::vector<EXPLICIT_ACCESS_A> entries;
    for (Grant g : Grants) {
      PSID sid = nullptr;
      EXPECT_TRUE(AllocateAndInitializeSid(&g.Authority, 1, g.Rid, 0, 0, 0, 0, 0, 0, 0, &sid));
      Sids.push_back(sid);
      EXPECT_TRUE(sid);
      EXPLICIT_ACCESS_A e = {};
      e.grfAccessPermissions = g.Rights;
      e.grfAccessMode = g.Mode;
      e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
      e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
      e.Trustee.ptstrName = static_cast<LPSTR>(sid);
      entries.push_back(e);
    }
    EXPECT_EQ(DWORD(ERROR_SUCCESS), SetEntriesInAclA(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &Acl));
    InitializeSecurityDescriptor(&Descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&Descriptor, TRUE, Acl, FALSE);
    Attributes = {sizeof(SECURITY_ATTRIBUTES), &Descriptor, FALSE};
  }
  ~AccessList() {
    for (PSID sid : Sids) FreeSid(sid);
    LocalFree(Acl);
  }
  std::vector<PSID> Sids;
  PACL Acl = nullptr;
  SECURITY_DESCRIPTOR Descriptor;
  SECURITY_ATTRIBUTES Attributes;
};

constexpr SID_IDENTIFIER_AUTHORITY kWorld = SECURITY_WORLD_SID_AUTHORITY, kNt = SECURITY_NT_AUTHORITY;

TEST(NamedObjects, SecurityDecidesWhoOpensForWhat) {
  // The interactive users may wait, not set; everyone else nothing.
  AccessList waitOnly({{kNt, SECURITY_INTERACTIVE_RID, SET_ACCESS, SYNCHRONIZE}});
  HANDLE made = CreateEventA(&waitOnly.Attributes, TRUE, FALSE, "Guarded");
  ASSERT_NE(nullptr, made) << GetLastError();
  Closer madeCloser{made};
  EXPECT_TRUE(SetEvent(made));  // its maker may do all with it

  HANDLE waiter = OpenEventA(SYNCHRONIZE, FALSE, "Guarded");
  ASSERT_NE(nullptr, waiter) << GetLastError();
  Closer waiterCloser{waiter};
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiter, 0));
  EXPECT_FALSE(ResetEvent(waiter));
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_EQ(nullptr, OpenEventA(EVENT_MODIFY_STATE, FALSE, "Guarded"));
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
  // Creating an existing object asks for all access.
  EXPECT_EQ(nullptr, CreateEventA(nullptr, TRUE, FALSE, "Guarded"));
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());

  // A denial outweighs a grant; no access list at all lets everyone do all.
  AccessList denied({{kWorld, SECURITY_WORLD_RID, GRANT_ACCESS, GENERIC_ALL},
                     {kNt, SECURITY_INTERACTIVE_RID, DENY_ACCESS, SEMAPHORE_MODIFY_STATE}});
  HANDLE counted = CreateSemaphoreA(&denied.Attributes, 0, 1, "Denied");
  Closer countedCloser{counted};
  EXPECT_EQ(nullptr, OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, "Denied"));
  HANDLE synchronize = OpenSemaphoreA(SYNCHRONIZE, FALSE, "Denied");
  EXPECT_NE(nullptr, synchronize);
  Closer synchronizeCloser{synchronize};
  SECURITY_DESCRIPTOR open;
  InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES toAll = {sizeof toAll, &open, FALSE};
  HANDLE mutex = CreateMutexA(&toAll, FALSE, "OpenToAll");
  Closer mutexCloser{mutex};
  HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "OpenToAll");
  EXPECT_NE(nullptr, opened) << GetLastError();
  Closer openedCloser{opened};
}

TEST(NamedObjects, AnEventHandlesRightsHoldWhereverItIsSetOrWaitedFor) {
  HANDLE made = CreateEventA(nullptr, FALSE, FALSE, "Rights");
  ASSERT_NE(nullptr, made) << GetLastError();
  HANDLE setter = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Rights");
  HANDLE waiter = OpenEventA(SYNCHRONIZE, FALSE, "Rights");
  Closer madeCloser{made}, setterCloser{setter}, waiterCloser{waiter};
  ASSERT_NE(nullptr, setter) << GetLastError();
  ASSERT_NE(nullptr, waiter) << GetLastError();
  EXPECT_TRUE(SetEvent(setter));
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(setter, 0));
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(SetEvent(waiter));
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
  // The one set is taken once, whichever handle waits.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiter, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(made, 0));
  HANDLE both[] = {waiter, made};
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 0));
  EXPECT_TRUE(ResetEvent(setter));
}

DWORD TakeAndEnd(LPVOID Taken) {
  *static_cast<HANDLE*>(Taken) = CreateMutexA(nullptr, TRUE, "ThreadHeld");
  return *static_cast<HANDLE*>(Taken) ? 0 : 1;
}

TEST(NamedObjects, AThreadThatEndsOwningAMutexLeavesItAbandoned) {
  HANDLE taken = nullptr;
  HANDLE thread = CreateThread(nullptr, 0, TakeAndEnd, &taken, 0, nullptr);
  Closer threadCloser{thread};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));
  // The thread's handle stays open in the process, so the name lives on; it is closed when the
  // test ends, so that the mutex goes and a later run makes it anew.
  Closer takenCloser{taken};
  ASSERT_NE(nullptr, taken);
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "ThreadHeld");
  ASSERT_NE(nullptr, mutex);
  Closer mutexCloser{mutex};
  EXPECT_EQ(WAIT_ABANDONED_0, WaitForSingleObject(mutex, kLimitMs));
  EXPECT_TRUE(ReleaseMutex(mutex));
}

struct NamedSetter {
  HANDLE Event;
};

DWORD SetAfterAWhile(LPVOID Parameter) {
  Sleep(20);
  return SetEvent(static_cast<NamedSetter*>(Parameter)->Event) ? 0 : 1;
}

TEST(NamedObjects, WaitsBlockNoOtherThreadAndMixWithLocalObjects) {
  HANDLE named = CreateEventA(nullptr, FALSE, FALSE, "Mixed");
  HANDLE local = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Closer namedCloser{named}, localCloser{local};
  // The main thread waits on the host while another thread's set must still reach it.
  NamedSetter setter{named};
  HANDLE thread = CreateThread(nullptr, 0, SetAfterAWhile, &setter, 0, nullptr);
  Closer threadCloser{thread};
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(named, kLimitMs));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));

  HANDLE both[] = {local, named};
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 20));
  NamedSetter localSetter{local};
  HANDLE second = CreateThread(nullptr, 0, SetAfterAWhile, &localSetter, 0, nullptr);
  Closer secondCloser{second};
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, FALSE, kLimitMs));
  ASSERT_TRUE(SetEvent(named));
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, kLimitMs));
  // Taken from one side only: the other stays as it was.
  ASSERT_TRUE(SetEvent(named));
  ASSERT_TRUE(SetEvent(local));
  const DWORD first = WaitForMultipleObjects(2, both, FALSE, 0);
  ASSERT_TRUE(first == WAIT_OBJECT_0 || first == WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(both[1 - (first - WAIT_OBJECT_0)], 0));
  // All of both kinds at once cannot be promised.
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, both, TRUE, 0));
  EXPECT_EQ(DWORD(ERROR_NOT_SUPPORTED), GetLastError());
}

DWORD ReleaseAfterAWhile(LPVOID Semaphore) {
  Sleep(300);
  return ReleaseSemaphore(static_cast<HANDLE>(Semaphore), 1, nullptr) ? 0 : 1;
}

// How often the calling thread has gone to sleep so far.
long SleepsOfThisThread() {
  rusage usage = {};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

TEST(NamedObjects, AMixedWaitBlocksUntilEitherSideAndTakesFromOneOnly) {
  HANDLE local = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE count = CreateSemaphoreA(nullptr, 0, 2, "MixedCount");
  ASSERT_NE(nullptr, count) << GetLastError();
  Closer localCloser{local}, countCloser{count};
  HANDLE both[] = {local, count};
  HANDLE thread = CreateThread(nullptr, 0, ReleaseAfterAWhile, count, 0, nullptr);
  Closer threadCloser{thread};
  const long before = SleepsOfThisThread();
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, kLimitMs));
  // Blocked until the release: a wait that looked every few milliseconds slept a hundred times.
  EXPECT_LT(SleepsOfThisThread() - before, 40);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(count, 0));  // the one count was taken
  ASSERT_TRUE(SetEvent(local));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, FALSE, kLimitMs));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));

  // A named mutex its killed owner left is taken as abandoned, with its index.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Local\\MixedHolderReady");
  Closer readyCloser{ready};
  Started holder;
  ASSERT_TRUE(Start("test_program hold-mutex Global\\MixedHeld Local\\MixedHolderReady", &holder)) << GetLastError();
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, kLimitMs));
  HANDLE held = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\MixedHeld");
  ASSERT_NE(nullptr, held) << GetLastError();
  Closer heldCloser{held};
  HANDLE withMutex[] = {local, held};
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, withMutex, FALSE, 20));
  ASSERT_TRUE(TerminateProcess(holder.Info.hProcess, 9));
  EXPECT_EQ(WAIT_ABANDONED_0 + 1, WaitForMultipleObjects(2, withMutex, FALSE, kLimitMs));
  EXPECT_TRUE(ReleaseMutex(held));
}

}  // namespace
