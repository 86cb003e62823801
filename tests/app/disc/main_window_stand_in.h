// A window of the test's thread standing in for the application's main window: it keeps every
// private message the disc services send or post to it, in order, and answers each with the
// answer the test set for it (0 when none). Its procedure runs on the test's thread, so a job on
// another thread waits for it until the test pumps.
#pragma once
#include <windows.h>
#include <wait_until.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace test {

class MainWindowStandIn {
 public:
  struct Message {
    UINT Id;
    WPARAM W;
    LPARAM L;
  };

  MainWindowStandIn() {
    WNDCLASSA c = {};
    c.lpfnWndProc = Procedure;
    c.lpszClassName = kClass;
    RegisterClassA(&c);
    Window_ = CreateWindowExA(0, kClass, "Tovanel", 0, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrA(Window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~MainWindowStandIn() {
    DestroyWindow(Window_);
    UnregisterClassA(kClass, nullptr);
  }
  MainWindowStandIn(const MainWindowStandIn&) = delete;
  MainWindowStandIn& operator=(const MainWindowStandIn&) = delete;

  HWND Get() const { return Window_; }
  // What the window answers Id with from now on.
  void Answer(UINT Id, LRESULT Result) {
    Handlers_[Id] = [Result](WPARAM, LPARAM) { return Result; };
  }
  // Or Handler's answer, for a message whose record must be read while it is sent.
  void Handle(UINT Id, std::function<LRESULT(WPARAM, LPARAM)> Handler) { Handlers_[Id] = std::move(Handler); }
  const std::vector<Message>& Seen() const { return Seen_; }
  // The messages with Id, in order.
  std::vector<Message> SeenOf(UINT Id) const {
    std::vector<Message> of;
    for (const Message& m : Seen_)
      if (m.Id == Id) of.push_back(m);
    return of;
  }
  // Handles this thread's messages until Id has come (bounded).
  ::testing::AssertionResult PumpUntil(UINT Id, const char* What,
                                       std::chrono::milliseconds Limit = std::chrono::seconds(180)) {
    return WaitUntil([&] { return !SeenOf(Id).empty(); }, What, [] { PumpFor(std::chrono::milliseconds(10)); },
                     Limit);
  }
  static void PumpFor(std::chrono::milliseconds Time) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    std::this_thread::sleep_for(Time);
  }

 private:
  static constexpr char kClass[] = "TovanelMainStandIn";
  static LRESULT Procedure(HWND Window, UINT Id, WPARAM W, LPARAM L) {
    auto* self = reinterpret_cast<MainWindowStandIn*>(GetWindowLongPtrA(Window, GWLP_USERDATA));
    if (!self || Id < WM_APP) return DefWindowProcA(Window, Id, W, L);
    self->Seen_.push_back({Id, W, L});
    const auto handler = self->Handlers_.find(Id);
    return handler == self->Handlers_.end() ? 0 : handler->second(W, L);
  }
  HWND Window_ = nullptr;
  std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> Handlers_;
  std::vector<Message> Seen_;
};

}  // namespace test
