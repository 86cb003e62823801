// Cost of the system lock: an uncontended enter and leave, and a block/unblock hand-off
// between two threads (a ping-pong in which each side wakes the other and blocks).
#include <nt/clock.h>
#include <zevrtl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

double NanosPer(Clock::duration d, long n) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
}

struct PingPong {
  SystemContext* Main;
  SystemContext* Partner;
  long Rounds;
  std::atomic<bool> Done{false};
};

void Partner(ULONG_PTR arg) {
  auto* p = reinterpret_cast<PingPong*>(static_cast<uintptr_t>(arg));
  for (long i = 0; i < p->Rounds; ++i) {
    ThreadBlock(0);
    ThreadUnblock(p->Main);
  }
  p->Done = true;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? std::atol(argv[1]) : 200000;

  SystemContext c;
  auto start = Clock::now();
  for (long i = 0; i < rounds; ++i) {
    ThreadCreateSystemContext(&c);
    ThreadDestroySystemContext(&c);
  }
  std::printf("uncontended enter+leave of the system lock: %8.1f ns\n",
              NanosPer(Clock::now() - start, rounds));

  long handoffs = rounds / 10;
  PingPong p;
  p.Rounds = handoffs;
  ThreadCreateSystemContext(&c);
  p.Main = &c;
  p.Partner = ThreadStart(Partner, reinterpret_cast<ULONG_PTR>(&p));
  if (!p.Partner) {
    std::fprintf(stderr, "cannot start the partner thread\n");
    return 1;
  }
  start = Clock::now();
  for (long i = 0; i < handoffs; ++i) {
    ThreadUnblock(p.Partner);
    ThreadBlock(0);
  }
  auto elapsed = Clock::now() - start;
  while (!p.Done) ThreadSleep(1);
  ThreadDestroySystemContext(&c);
  std::printf("block/unblock hand-off between two threads:  %8.1f ns (one way)\n",
              NanosPer(elapsed, handoffs * 2));
  std::printf("(%ld enters, %ld round trips)\n",
              rounds, handoffs);
  return 0;
}
