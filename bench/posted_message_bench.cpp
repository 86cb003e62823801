// Round trip of a posted message between two threads of one program: this thread posts to a
// worker's queue, the worker posts back, each taking its message with GetMessageA.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

constexpr long kRounds = 20000;
constexpr UINT kPing = WM_APP + 1, kPong = WM_APP + 2;

std::atomic<DWORD> gMainThread{0}, gWorkerThread{0};

DWORD Answer(LPVOID) {
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts to it
  gWorkerThread = GetCurrentThreadId();
  while (GetMessageA(&m, nullptr, 0, 0))
    if (m.message == kPing) PostThreadMessageA(gMainThread, kPong, m.wParam, 0);
  return 0;
}

}  // namespace

int main() {
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  gMainThread = GetCurrentThreadId();
  HANDLE worker = CreateThread(nullptr, 0, Answer, nullptr, 0, nullptr);
  while (!gWorkerThread) Sleep(1);
  const auto begin = std::chrono::steady_clock::now();
  for (long i = 0; i < kRounds; ++i) {
    PostThreadMessageA(gWorkerThread, kPing, static_cast<WPARAM>(i), 0);
    if (!GetMessageA(&m, nullptr, kPong, kPong)) return 1;
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() / kRounds;
  std::printf("posted message round trip between threads: %.2f us (%ld rounds)\n", us, kRounds);
  PostThreadMessageA(gWorkerThread, WM_QUIT, 0, 0);
  WaitForSingleObject(worker, INFINITE);
  return 0;
}
