// Helpers for tests of the runtime library's lock-bound services.
#pragma once
#include <gtest/gtest.h>
#include <ntddk.h>
#include <nt/clock.h>
#include <nt/loader.h>
#include <zevrtl.h>

#include <atomic>
#include <cstdlib>

#include "wait_until.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING);

// Starts the runtime driver as the system does and unloads it after the test, so that what it
// keeps (the property store, notify records, its time-out reference, recycled queue nodes) ends
// with the test.
class RuntimeDriver : public ::testing::Test {
 protected:
  void StartDriver() {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Driver\\ZEVRTL_M");
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDriver(&name, DriverEntry));
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    EXPECT_EQ(STATUS_SUCCESS, NtUnloadDriverImage(u"ZEVRTL_M"));
  }

 private:
  bool started_ = false;
};

// Runs Body(Argument) on a started system thread inside the system lock, and lets a test wait
// for its end.
struct LockedThread {
  std::atomic<bool> Done{false};
  void (*Body)(LockedThread*) = nullptr;
  void* Data = nullptr;
  SystemContext* Context = nullptr;

  static void Run(ULONG_PTR Self) {
    auto* t = reinterpret_cast<LockedThread*>(static_cast<uintptr_t>(Self));
    t->Body(t);
    t->Done = true;
  }
  // Call while holding the lock (the thread begins once the caller releases it).
  void Start(void (*B)(LockedThread*), void* D = nullptr) {
    Body = B;
    Data = D;
    Context = ThreadStart(Run, reinterpret_cast<ULONG_PTR>(this));
    ASSERT_NE(nullptr, Context);
  }
};

// Waits with the lock released until the thread has ended.
inline void JoinLocked(LockedThread& T) {
  ::testing::AssertionResult ended =
      WaitUntil([&] { return T.Done.load(); }, "the started thread to end", [] { ThreadSleep(1); });
  if (ended) return;
  // The thread's record lives in the test's frame, which must not end under it.
  ADD_FAILURE() << ended.message();
  std::abort();
}
