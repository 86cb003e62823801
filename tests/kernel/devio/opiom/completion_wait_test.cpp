// A request's waiter keeps its record and its system context on its stack; a spare wake-up may
// have it look at any moment. The completing thread must be done with both before the waiter
// can see the completion, or the waiter returns and the waker writes into a frame that is gone.
#include <gtest/gtest.h>
#include <wait_until.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "completion_wait.h"

namespace {

TEST(CompletionWait, TheCompletionShowsOnlyOnceTheWakerIsDone) {
  std::atomic<CompletionWait*> published{nullptr};
  std::atomic<bool> returned{false}, signalled{false};
  std::thread waiter([&] {
    SystemLockScope lock;
    CompletionWait w;
    CompletionWaitPrepare(&w);
    published = &w;
    CompletionWaitBlock(&w);
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return published.load() != nullptr; }, "the waiter to get ready"));
  std::thread waker;
  {
    // Taken once the waiter blocks: from here on the waiter cannot look until this is given back.
    SystemLockScope lock;
    waker = std::thread([&] {
      CompletionWaitSignal(published.load());
      signalled = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A waiter woken now by a spare wake-up would find the completion and go while the waker
    // has still to wake it.
    EXPECT_EQ(0, published.load()->Done) << "the completion shows before the waker is done";
    EXPECT_FALSE(signalled.load());
  }
  EXPECT_TRUE(WaitUntil([&] { return returned.load() && signalled.load(); }, "the waiter and the waker to end"));
  waker.join();
  waiter.join();
}

}  // namespace
