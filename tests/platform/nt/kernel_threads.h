// Helpers of the kernel stand-in's tests: system threads running a lambda, joined within the
// shared bound.
#pragma once
#include <gtest/gtest.h>
#include <nt/ps.h>
#include <wait_until.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace nttest {

// A system thread running Body; Join waits for it (bounded).
class KernelThread {
 public:
  explicit KernelThread(std::function<void()> Body) : State_(std::make_shared<State>()) {
    State_->Body = std::move(Body);
    auto* keep = new std::shared_ptr<State>(State_);
    NTSTATUS s = PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, Run, keep);
    if (!NT_SUCCESS(s)) {
      delete keep;
      ADD_FAILURE() << "thread not started";
      State_->Done = true;
    }
  }
  ~KernelThread() { Join(); }
  bool Done() const { return State_->Done.load(); }
  void Join() {
    if (!Joined_) {
      EXPECT_TRUE(WaitUntil([this] { return Done(); }, "a kernel thread to end"));
    }
    Joined_ = true;
  }

 private:
  struct State {
    std::function<void()> Body;
    std::atomic<bool> Done{false};
  };
  static VOID Run(PVOID Context) {
    auto* keep = static_cast<std::shared_ptr<State>*>(Context);
    (*keep)->Body();
    (*keep)->Done = true;
    delete keep;
  }
  std::shared_ptr<State> State_;
  bool Joined_ = false;
};

}  // namespace nttest
