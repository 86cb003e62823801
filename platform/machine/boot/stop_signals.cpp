#include "boot/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

// Written by the handler only; the pipe is never closed, so the handler never writes to a
// descriptor that was reused.
std::atomic<bool> gStopSignalled{false};
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  if (gStopSignalled.exchange(true)) return;  // one wake-up is enough
  char c = 's';
  (void)!write(gStopPipe[1], &c, 1);
}

}  // namespace

void CatchStopSignals() {
  if (gStopPipe[0] < 0 && pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

bool StopSignalled() { return gStopSignalled.load(); }

int StopSignalFd() { return gStopPipe[0]; }
