// Helpers of the kernel stand-in's tests: system threads running a lambda, and a bounded wait
// that says what it waited for.
#pragma once
#include <gtest/gtest.h>
#include <nt/ps.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace nttest {

constexpr auto kWaitBound = std::chrono::seconds(10);

// Polls Condition in real time; fails the test (and returns false) after kWaitBound.
inline bool WaitUntil(const std::function<bool()>& Condition, const std::string& What) {
  auto until = std::chrono::steady_clock::now() + kWaitBound;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "timed out waiting for " << What;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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
    if (!Joined_) WaitUntil([this] { return Done(); }, "a kernel thread to end");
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
