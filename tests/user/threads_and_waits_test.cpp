// Threads, waits, sleeping and thread-local storage as a program sees them.
#include <gtest/gtest.h>
#include <wait_until.h>
#include <windows.h>

#include <atomic>
#include <vector>

#include "handle_closer.h"

namespace {

using test::Closer;

constexpr DWORD kLimitMs = 30000;  // a wait that should end at once, bounded

struct Gate {
  HANDLE Go;
  std::atomic<DWORD> Id{0};
};

DWORD WaitAtGateThenAnswer(LPVOID Parameter) {
  auto* gate = static_cast<Gate*>(Parameter);
  gate->Id = GetCurrentThreadId();
  WaitForSingleObject(gate->Go, INFINITE);
  return 42;
}

TEST(Threads, RunWaitAndGiveTheirExitCode) {
  Gate gate{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  Closer go{gate.Go};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitAtGateThenAnswer, &gate, 0, &id);
  ASSERT_NE(nullptr, thread) << GetLastError();
  Closer closer{thread};
  EXPECT_NE(GetCurrentThreadId(), id);

  DWORD code = 0;
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(STILL_ACTIVE, code);

  ASSERT_TRUE(SetEvent(gate.Go));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(42u, code);
  EXPECT_EQ(id, gate.Id.load());  // the id CreateThread gave is the one the thread has
  // An ended thread stays signalled.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0));
}

DWORD EndThroughExitThread(LPVOID) { ExitThread(7); }

TEST(Threads, ExitThreadSetsTheCode) {
  HANDLE thread = CreateThread(nullptr, 0, EndThroughExitThread, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  Closer closer{thread};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(7u, code);
}

DWORD TerminateItself(LPVOID) {
  TerminateThread(GetCurrentThread(), 9);
  return 1;  // never reached
}

// A thread ends itself through TerminateThread; another thread cannot be cut off while it runs
// (it says so and runs on), and one that has ended needs no cutting off.
TEST(Threads, TerminateThreadEndsOnlyTheCallerOrAnEndedThread) {
  HANDLE self = CreateThread(nullptr, 0, TerminateItself, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, self);
  Closer selfCloser{self};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(self, kLimitMs));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(self, &code));
  EXPECT_EQ(9u, code);
  EXPECT_TRUE(TerminateThread(self, 3));

  Gate gate{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  Closer go{gate.Go};
  HANDLE other = CreateThread(nullptr, 0, WaitAtGateThenAnswer, &gate, 0, nullptr);
  ASSERT_NE(nullptr, other);
  Closer otherCloser{other};
  EXPECT_FALSE(TerminateThread(other, 3));
  EXPECT_EQ(DWORD(ERROR_NOT_SUPPORTED), GetLastError());
  ASSERT_TRUE(SetEvent(gate.Go));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, kLimitMs));
  ASSERT_TRUE(GetExitCodeThread(other, &code));
  EXPECT_EQ(42u, code);
}

struct Signal {
  HANDLE Ran;
  std::atomic<int> Done{0};  // threads that no longer touch Ran
};

void SignalFromRuntimeThread(void* Parameter) {
  auto* signal = static_cast<Signal*>(Parameter);
  SetEvent(signal->Ran);
  ++signal->Done;
}

TEST(Threads, BeginThreadRunsTheRoutineWithItsArgument) {
  constexpr int kThreads = 8;
  Signal signal{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  Closer closer{signal.Ran};
  // Several at once, each closing its own handle as it ends.
  int started = 0;
  for (int i = 0; i < kThreads; ++i) started += _beginthread(SignalFromRuntimeThread, 0, &signal) != uintptr_t(-1);
  EXPECT_EQ(kThreads, started);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(signal.Ran, kLimitMs));
  EXPECT_EQ(uintptr_t(-1), _beginthread(nullptr, 0, nullptr));
  // The event's handle value is given out again once closed: a late SetEvent would open the
  // next test's event.
  EXPECT_TRUE(WaitUntil([&] { return signal.Done == started; }, "every thread to signal"));
}

TEST(Waits, EventsMutexesAndSemaphoresAsWindowsHasThem) {
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  Closer c1{manual}, c2{automatic}, c3{semaphore}, c4{mutex};

  // A manual event stays set; an automatic one lets one wait through.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(automatic, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic, 0));
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));

  // A semaphore counts; a release past its limit is refused and changes nothing.
  LONG previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(DWORD(ERROR_TOO_MANY_POSTS), GetLastError());
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(1, previous);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));

  // A mutex is taken again by its owner, and released only by it.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  struct Other {
    HANDLE Mutex;
    BOOL Released;
    DWORD Error;
    DWORD Wait;
  } other{mutex, TRUE, 0, 0};
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto* o = static_cast<Other*>(p);
        o->Released = ReleaseMutex(o->Mutex);
        o->Error = GetLastError();
        o->Wait = WaitForSingleObject(o->Mutex, 0);
        return 0;
      }, &other, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  Closer t{thread};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));
  EXPECT_FALSE(other.Released);
  EXPECT_EQ(DWORD(ERROR_NOT_OWNER), other.Error);
  EXPECT_EQ(WAIT_TIMEOUT, other.Wait);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
}

TEST(Waits, AnyAllTimeOutAndBadHandles) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  Closer ca{a}, cb{b};
  const HANDLE both[] = {a, b};
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, TRUE, 0));
  SetEvent(a);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 0));

  // A timed wait lasts its time on the one clock.
  ResetEvent(a);
  const DWORD before = GetTickCount();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(a, 50));
  EXPECT_GE(GetTickCount() - before, 50u);

  struct Case {
    const char* What;
    std::vector<HANDLE> Handles;
    BOOL All;
    DWORD Error;
  };
  const Case cases[] = {
      {"a handle never opened", {reinterpret_cast<HANDLE>(0x7FF0)}, FALSE, ERROR_INVALID_HANDLE},
      {"a null handle", {nullptr}, FALSE, ERROR_INVALID_HANDLE},
      {"one object twice for all", {a, a}, TRUE, ERROR_INVALID_PARAMETER},
      {"more than the most", std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, b), FALSE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(DWORD(c.Handles.size()), c.Handles.data(), c.All, 0)) << c.What;
    EXPECT_EQ(c.Error, GetLastError()) << c.What;
  }
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x7FF0)));
  EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(Waits, SleepTakesItsTime) {
  const DWORD before = GetTickCount();
  Sleep(30);
  EXPECT_GE(GetTickCount() - before, 30u);
}

TEST(ThreadLocalStorage, EachThreadItsOwnAndFreedIndexesReadNull) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, index);
  int mine = 1;
  ASSERT_TRUE(TlsSetValue(index, &mine));
  struct Seen {
    DWORD Index;
    LPVOID Before;
    LPVOID After;
  } seen{index, &mine, &mine};
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto* s = static_cast<Seen*>(p);
        s->Before = TlsGetValue(s->Index);
        static int theirs = 2;
        TlsSetValue(s->Index, &theirs);
        s->After = TlsGetValue(s->Index);
        return 0;
      }, &seen, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  Closer t{thread};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLimitMs));
  EXPECT_EQ(nullptr, seen.Before);
  EXPECT_NE(nullptr, seen.After);
  EXPECT_NE(&mine, seen.After);
  EXPECT_EQ(&mine, TlsGetValue(index));

  // A value stored under an index freed since is not seen under the index given out again.
  ASSERT_TRUE(TlsFree(index));
  EXPECT_FALSE(TlsFree(index));
  const DWORD again = TlsAlloc();
  ASSERT_EQ(index, again);
  EXPECT_EQ(nullptr, TlsGetValue(again));
  EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
  TlsFree(again);
}

}  // namespace
