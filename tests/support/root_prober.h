// A program browsing a drive while something else works on it: a thread of its own opens the
// drive's root, lists it and asks for its volume's name over and over, and keeps the longest
// call and the errors it saw.
#pragma once
#include <wait_until.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace test {

// Far beyond any answer a drive gives, far below a hang.
constexpr auto kLongestRootOpen = std::chrono::seconds(20);

// The state outlives the prober, so that a call that never comes back cannot take the test's
// stack with it.
class RootProber {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RootProber(char Letter) : State_(std::make_shared<State>()) {
    State_->Root = std::string(1, Letter) + ":\\";
    std::thread([s = State_] { Run(*s); }).detach();
  }
  ~RootProber() { State_->Stop = true; }
  RootProber(const RootProber&) = delete;
  RootProber& operator=(const RootProber&) = delete;

  // Stops probing; false when a call is still inside the file system after the bound.
  ::testing::AssertionResult Stop() {
    State_->Stop = true;
    return WaitUntil([s = State_] { return s->Ended.load(); }, "the last open of the root to come back",
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }, kLongestRootOpen);
  }
  // Waits (bounded) until Count more calls have come back.
  ::testing::AssertionResult AwaitMore(int Count) {
    const int from = Opens();
    return WaitUntil([&] { return Opens() >= from + Count; }, "more opens of the root",
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }, kLongestRootOpen);
  }
  Clock::duration Longest() const { return State_->Longest.load(); }
  int Opens() const { return State_->Opens.load(); }
  // The distinct error codes seen, in the order first seen.
  std::string Errors() const {
    std::lock_guard<std::mutex> lock(State_->Lock);
    return State_->Errors;
  }

 private:
  struct State {
    std::string Root;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Ended{false};
    std::atomic<Clock::duration> Longest{Clock::duration::zero()};
    std::atomic<int> Opens{0};
    std::mutex Lock;
    std::string Errors;
  };
  static void Note(State& S, Clock::time_point Start, DWORD Error) {
    const auto took = Clock::now() - Start;
    if (took > S.Longest.load()) S.Longest = took;
    ++S.Opens;
    if (!Error) return;
    std::lock_guard<std::mutex> lock(S.Lock);
    const std::string code = " " + std::to_string(Error) + " ";
    if ((" " + S.Errors).find(code) == std::string::npos) S.Errors += code.substr(1);
  }
  static void Run(State& S) {
    const std::string pattern = S.Root + "*";
    while (!S.Stop) {
      auto start = Clock::now();
      HANDLE root = CreateFileA(S.Root.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      Note(S, start, root == INVALID_HANDLE_VALUE ? GetLastError() : 0);
      if (root != INVALID_HANDLE_VALUE) CloseHandle(root);
      start = Clock::now();
      WIN32_FIND_DATAA found;
      HANDLE find = FindFirstFileA(pattern.c_str(), &found);
      Note(S, start, find == INVALID_HANDLE_VALUE ? GetLastError() : 0);
      if (find != INVALID_HANDLE_VALUE) FindClose(find);
      start = Clock::now();
      char label[MAX_PATH] = "", fileSystem[MAX_PATH] = "";
      const BOOL named =
          GetVolumeInformationA(S.Root.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, fileSystem, MAX_PATH);
      Note(S, start, named ? 0 : GetLastError());
      Sleep(5);
    }
    S.Ended = true;
  }
  std::shared_ptr<State> State_;
};

}  // namespace test
