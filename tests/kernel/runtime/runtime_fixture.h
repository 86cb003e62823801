// Helpers for tests of the runtime library's lock-bound services.
#pragma once
#include <gtest/gtest.h>
#include <nt/clock.h>
#include <zevrtl.h>

#include <atomic>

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
  while (!T.Done) ThreadSleep(1);
}
