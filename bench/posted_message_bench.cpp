// Round trip of a posted message between two threads of one program: this thread posts to a
// worker's queue, the worker posts back, each taking its message with GetMessageA. The rounds go
// on for about SECONDS (1 by default) after a warm-up.
//   posted_message_bench [SECONDS]
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr long kBatch = 1000;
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

// Rounds ping-pong rounds; false when the queue is gone.
bool Rounds(long Rounds) {
  MSG m;
  for (long i = 0; i < Rounds; ++i) {
    PostThreadMessageA(gWorkerThread, kPing, static_cast<WPARAM>(i), 0);
    if (!GetMessageA(&m, nullptr, kPong, kPong)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: posted_message_bench [SECONDS]\n");
    return 2;
  }
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  gMainThread = GetCurrentThreadId();
  HANDLE worker = CreateThread(nullptr, 0, Answer, nullptr, 0, nullptr);
  while (!gWorkerThread) Sleep(1);
  if (!Rounds(kBatch)) return 1;  // warm-up
  const auto begin = std::chrono::steady_clock::now();
  long rounds = 0;
  double elapsed = 0;
  do {
    if (!Rounds(kBatch)) return 1;
    rounds += kBatch;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  } while (elapsed < seconds);
  std::printf("posted message round trip between threads: %.2f us (%ld rounds)\n", elapsed * 1e6 / rounds, rounds);
  PostThreadMessageA(gWorkerThread, WM_QUIT, 0, 0);
  WaitForSingleObject(worker, INFINITE);
  return 0;
}
