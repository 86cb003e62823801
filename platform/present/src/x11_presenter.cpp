// The X11 presenter: a thread of its own holds the display connection; the layer's threads only
// note which top-level windows changed and wake it. It draws those again and feeds the display's
// input into input routing.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "x11_display.h"

namespace present {
namespace {

// The thread also looks at the display this often when nothing wakes it.
constexpr int kIdlePollMs = 200;
// At exit the thread is given this long to finish what it is doing (an input message it hands to
// a window whose thread has stopped taking them would hold it for ever); then it is left behind.
constexpr std::chrono::seconds kStopLimit{2};

class Presenter {
 public:
  explicit Presenter(std::unique_ptr<X11Display> Display) : Display_(std::move(Display)) {
    if (pipe2(Wake, O_CLOEXEC | O_NONBLOCK) != 0) Wake[0] = Wake[1] = -1;
    Thread = std::thread([this] { Run(); });
  }

  void Changed(HWND TopLevel) {
    {
      std::lock_guard<std::mutex> g(Lock);
      if (Stopping) return;
      Due.insert(TopLevel);
    }
    WakeUp();
  }

  void CursorChanged(HCURSOR Shape) {
    {
      std::lock_guard<std::mutex> g(Lock);
      if (Stopping) return;
      NewCursor = Shape;
      CursorDue = true;
    }
    WakeUp();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> g(Lock);
      if (Stopping) return;
      Stopping = true;
    }
    WakeUp();
    std::unique_lock<std::mutex> g(Lock);
    if (Ended.wait_for(g, kStopLimit, [this] { return Finished; })) {
      g.unlock();
      Thread.join();
      Display_.reset();
    } else {
      Thread.detach();  // it and the display go with the process
    }
  }

 private:
  void WakeUp() {
    const char byte = 1;
    if (Wake[1] >= 0 && write(Wake[1], &byte, 1) < 0) {
      // Full: a wake is pending already.
    }
  }

  void Run() {
    for (;;) {
      std::set<HWND> due;
      bool cursorDue = false;
      HCURSOR cursor = nullptr;
      {
        std::lock_guard<std::mutex> g(Lock);
        if (Stopping) break;
        due.swap(Due);
        std::swap(cursorDue, CursorDue);
        cursor = NewCursor;
      }
      if (cursorDue) Display_->UseCursor(cursor);
      for (HWND top : due) Display_->Show(top);
      Display_->HandleEvents();
      pollfd waits[2] = {{Display_->Connection(), POLLIN, 0}, {Wake[0], POLLIN, 0}};
      poll(waits, Wake[0] >= 0 ? 2 : 1, kIdlePollMs);
      char drained[64];
      while (Wake[0] >= 0 && read(Wake[0], drained, sizeof drained) > 0) {
      }
    }
    std::lock_guard<std::mutex> g(Lock);
    Finished = true;
    Ended.notify_all();
  }

  std::unique_ptr<X11Display> Display_;
  int Wake[2] = {-1, -1};
  std::thread Thread;
  std::mutex Lock;  // guards Due, NewCursor, CursorDue, Stopping, Finished
  std::condition_variable Ended;
  std::set<HWND> Due;
  HCURSOR NewCursor = nullptr;
  bool CursorDue = false, Stopping = false, Finished = false;
};

Presenter* gPresenter = nullptr;  // made once by the start call; lives to the end of the process

void WindowChanged(HWND TopLevel) { gPresenter->Changed(TopLevel); }
void Stop() { gPresenter->Stop(); }
void CursorChanged(HCURSOR Shape) { gPresenter->CursorChanged(Shape); }

const WINDOW_UI_PRESENTER kPresenter = {WindowChanged, Stop, CursorChanged};

}  // namespace
}  // namespace present

extern "C" __attribute__((visibility("default"))) const WINDOW_UI_PRESENTER* WindowUiPresenterStart() {
  using namespace present;
  if (gPresenter) return &kPresenter;
  std::unique_ptr<X11Display> display = X11Display::Open();
  if (!display) return nullptr;
  gPresenter = new Presenter(std::move(display));
  return &kPresenter;
}
