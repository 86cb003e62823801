// What Linux itself does for the hand-offs the system's benchmarks measure, measured the same
// way: a pipe round trip between two processes, a condition-variable round trip between two
// threads, and an uncontended lock and unlock of a mutex.
//   linux_reference_bench pipe|condvar|mutex [SECONDS]
// Prints one line "<measure>: <value> <unit> (<rounds> rounds)"; each run lasts about SECONDS
// (1 by default) of work after a short warm-up.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Runs Batch (which does Rounds rounds) until Seconds have passed; the time per round in
// nanoseconds, and the rounds done, after one batch of warm-up.
template <typename F>
double NanosPerRound(double Seconds, long Rounds, F Batch, long* Done) {
  Batch(Rounds);
  long done = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    Batch(Rounds);
    done += Rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < Seconds);
  *Done = done;
  return elapsed * 1e9 / double(done);
}

bool WriteByte(int Fd) {
  const char c = 'p';
  return write(Fd, &c, 1) == 1;
}

bool ReadByte(int Fd) {
  char c;
  return read(Fd, &c, 1) == 1;
}

int Pipe(double Seconds) {
  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(there[1]);
    close(back[0]);
    while (ReadByte(there[0]) && WriteByte(back[1])) {
    }
    _exit(0);
  }
  close(there[0]);
  close(back[1]);
  bool ok = true;
  long rounds = 0;
  const double ns = NanosPerRound(Seconds, 1000, [&](long N) {
    for (long i = 0; i < N && ok; ++i) ok = WriteByte(there[1]) && ReadByte(back[0]);
  }, &rounds);
  close(there[1]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ok) return 1;
  std::printf("pipe round trip between two processes: %.2f us (%ld rounds)\n", ns / 1000, rounds);
  return 0;
}

int CondVar(double Seconds) {
  std::mutex m;
  std::condition_variable cv;
  long turn = 0;  // even: the main thread's turn, odd: the partner's
  bool stop = false;
  std::thread partner([&] {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv.wait(l, [&] { return stop || turn % 2 == 1; });
      if (stop) return;
      ++turn;
      cv.notify_all();
    }
  });
  long rounds = 0;
  const double ns = NanosPerRound(Seconds, 1000, [&](long N) {
    std::unique_lock<std::mutex> l(m);
    for (long i = 0; i < N; ++i) {
      ++turn;
      cv.notify_all();
      cv.wait(l, [&] { return turn % 2 == 0; });
    }
  }, &rounds);
  {
    std::lock_guard<std::mutex> l(m);
    stop = true;
  }
  cv.notify_all();
  partner.join();
  std::printf("condition variable round trip between threads: %.2f us (%ld rounds)\n", ns / 1000, rounds);
  return 0;
}

int Mutex(double Seconds) {
  std::mutex m;
  long rounds = 0;
  const double ns = NanosPerRound(Seconds, 100000, [&](long N) {
    for (long i = 0; i < N; ++i) {
      m.lock();
      m.unlock();
    }
  }, &rounds);
  std::printf("uncontended mutex lock+unlock: %.2f ns (%ld rounds)\n", ns, rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (argc < 2 || seconds <= 0) {
    std::fprintf(stderr, "usage: linux_reference_bench pipe|condvar|mutex [SECONDS]\n");
    return 2;
  }
  if (std::strcmp(argv[1], "pipe") == 0) return Pipe(seconds);
  if (std::strcmp(argv[1], "condvar") == 0) return CondVar(seconds);
  if (std::strcmp(argv[1], "mutex") == 0) return Mutex(seconds);
  std::fprintf(stderr, "unknown measure %s\n", argv[1]);
  return 2;
}
