// Cost of the system lock: the bare lock (a thread that holds a context gives the lock up and
// takes it back, as a preemptive section does, with no context made or ended), and a
// block/unblock hand-off between two threads (a ping-pong in which each side wakes the other and
// blocks). Each figure is about SECONDS (1 by default) of work after a warm-up.
//   runtime_lock_bench [SECONDS]
#include <nt/clock.h>
#include <zevrtl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Since) { return std::chrono::duration<double>(Clock::now() - Since).count(); }

struct PingPong {
  SystemContext* Main;
  SystemContext* Partner;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Done{false};
};

void Partner(ULONG_PTR arg) {
  auto* p = reinterpret_cast<PingPong*>(static_cast<uintptr_t>(arg));
  for (;;) {
    ThreadBlock(0);
    if (p->Stop) break;
    ThreadUnblock(p->Main);
  }
  p->Done = true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: runtime_lock_bench [SECONDS]\n");
    return 2;
  }
  constexpr long kBatch = 100000;
  SystemContext c;
  ThreadCreateSystemContext(&c);
  auto bareBatch = [] {
    for (long i = 0; i < kBatch; ++i) ThreadEndPreemptive(ThreadBeginPreemptive());
  };
  bareBatch();  // warm-up
  long rounds = 0;
  auto start = Clock::now();
  do {
    bareBatch();
    rounds += kBatch;
  } while (Seconds(start) < seconds);
  std::printf("system lock, bare give-up and take-back: %.2f ns (%ld rounds)\n", Seconds(start) * 1e9 / rounds, rounds);

  PingPong p;
  p.Main = &c;
  p.Partner = ThreadStart(Partner, reinterpret_cast<ULONG_PTR>(&p));
  if (!p.Partner) {
    std::fprintf(stderr, "cannot start the partner thread\n");
    return 1;
  }
  constexpr long kHandoffBatch = 1000;
  auto handoffBatch = [&] {
    for (long i = 0; i < kHandoffBatch; ++i) {
      ThreadUnblock(p.Partner);
      ThreadBlock(0);
    }
  };
  handoffBatch();
  long handoffs = 0;
  start = Clock::now();
  do {
    handoffBatch();
    handoffs += kHandoffBatch;
  } while (Seconds(start) < seconds);
  const double elapsed = Seconds(start);
  p.Stop = true;
  ThreadUnblock(p.Partner);
  while (!p.Done) ThreadSleep(1);
  ThreadDestroySystemContext(&c);
  std::printf("block/unblock round trip between two threads: %.2f us (%ld rounds)\n", elapsed * 1e6 / handoffs,
              handoffs);
  return 0;
}
