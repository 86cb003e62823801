// Another program of the machine with a window: the test program's "window-peer", whose window
// "ZevPeer" answers the messages its usage lists. Waits for it are bounded in real time, as it
// runs on real time whichever clock the test process uses.
#pragma once
#include <windows.h>

#include <chrono>
#include <functional>

#include "handle_closer.h"
#include "started_program.h"

namespace test {

constexpr DWORD kPeerLimitMs = 30000;
// The peer's messages.
constexpr UINT kPeerAsk = WM_USER + 1;         // answers wParam * 10 + lParam
constexpr UINT kPeerPost = WM_USER + 2;        // posts kPeerAnswer to the window wParam names
constexpr UINT kPeerAnswer = WM_USER + 3;      // lParam: the peer's process
constexpr UINT kPeerSaw = WM_USER + 4;         // the peer got broadcast wParam with its wParam lParam
constexpr UINT kPeerPlace = WM_USER + 5;       // wParam x | y << 16, lParam 0 top 1 top-most 2 not 3 bottom
constexpr UINT kPeerForeground = WM_USER + 6;  // takes the foreground
constexpr UINT kPeerCallBack = WM_USER + 8;    // sends lParam (3, 4) to the window wParam, answers + 1000
constexpr UINT kPeerStall = WM_USER + 9;       // tells window lParam, sleeps wParam ms, answers 9

// Until Done, or LimitMs of real time; the calling thread sleeps on the one clock meanwhile.
inline bool WaitInRealTime(const std::function<bool()>& Done, DWORD LimitMs = kPeerLimitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return Done();
    Sleep(1);
  }
  return true;
}

struct WindowPeer {
  Started Program;
  HWND Window = nullptr;

  // Starts the peer and finds its window.
  bool Start() {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Local\\PeerReady");
    Closer readyCloser{ready};
    if (!ready || !test::Start("test_program window-peer Local\\PeerReady", &Program) ||
        WaitForSingleObject(ready, kPeerLimitMs) != WAIT_OBJECT_0)
      return false;
    Window = FindWindowA("ZevPeer", nullptr);
    return Window != nullptr;
  }
  // Ends it, and waits until its window has left the desktop: the next test finds its own.
  void Stop() {
    if (!Program.Info.hProcess) return;
    TerminateProcess(Program.Info.hProcess, 1);
    WaitInRealTime([&] { return WaitForSingleObject(Program.Info.hProcess, 0) == WAIT_OBJECT_0; });
    WaitInRealTime([] { return FindWindowA("ZevPeer", nullptr) == nullptr; });
  }
};

}  // namespace test
