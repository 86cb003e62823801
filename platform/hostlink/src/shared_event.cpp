/*
 * Keeps an event's whole state in one atomic word, with a futex to sleep on it. The maker sizes a
 * memory file, maps it through the same checked path as a receiver of the descriptor, then fills
 * in its kind and first state. A wait alternates between trying to take the event and sleeping; a
 * set changes the word first and only then reads the sleeper and host counts.
 */
#include "hostlink/shared_event.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>

#include "hostlink/protocol.h"

namespace hostlink {
namespace {

constexpr uint32_t kSet = 1;
constexpr uint32_t kOneSet = 2;  // the count of sets, above the set bit

std::atomic_ref<uint32_t> Atomic(uint32_t& Field) { return std::atomic_ref<uint32_t>(Field); }

// The futex is shared between processes: no private flag.
long Futex(uint32_t* Word, int Op, uint32_t Value, const timespec* Timeout) {
  return syscall(SYS_futex, Word, Op, Value, Timeout, nullptr, 0);
}

}  // namespace

SharedEvent* MakeSharedEvent(bool ManualReset, bool Set, int* Fd) {
  const int fd = memfd_create("named event", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, sizeof(SharedEvent)) != 0) {
    close(fd);
    return nullptr;
  }
  // A newly sized memory file reads as zeros, so both waiter counts start at 0 without being
  // written.
  SharedEvent* e = MapSharedEvent(fd);
  if (!e) {
    close(fd);
    return nullptr;
  }
  e->ManualReset = ManualReset ? 1 : 0;
  Atomic(e->Word).store(Set ? kSet : 0);
  *Fd = fd;
  return e;
}

SharedEvent* MapSharedEvent(int Fd) {
  struct stat s;
  // The size must match exactly: touching mapped pages past the end of a shorter file would raise
  // SIGBUS. The descriptor stays open and the caller's, whatever the result.
  if (fstat(Fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_size != static_cast<off_t>(sizeof(SharedEvent))) {
    errno = EINVAL;
    return nullptr;
  }
  void* p = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedEvent*>(p);
}

void UnmapSharedEvent(SharedEvent* E) {
  if (E) munmap(E, sizeof(SharedEvent));
}

bool SharedEventIsSet(const SharedEvent& E) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(E.Word)).load() & kSet;
}

bool SetSharedEvent(SharedEvent& E) {
  auto word = Atomic(E.Word);
  uint32_t w = word.load();
  // Setting an event that is already set still changes the word: 0 becomes 3, then 5. A carry out
  // of the top bit leaves the set bit alone.
  while (!word.compare_exchange_weak(w, (w | kSet) + kOneSet)) {
  }
  // A sleeper counts itself before it looks at the word; this looks after changing it, so one
  // of the two sees the other.
  if (Atomic(E.Sleepers).load()) Futex(&E.Word, FUTEX_WAKE, INT_MAX, nullptr);
  return Atomic(E.HostWaiters).load() != 0;
}

void ResetSharedEvent(SharedEvent& E) { Atomic(E.Word).fetch_and(~kSet); }

bool TakeSharedEvent(SharedEvent& E) {
  auto word = Atomic(E.Word);
  uint32_t w = word.load();
  for (;;) {
    if (!(w & kSet)) return false;
    // A manual-reset event stays set for other takers. Otherwise a failed exchange reloads w, and
    // the loop checks the set bit again, so one set satisfies one taker.
    if (E.ManualReset || word.compare_exchange_weak(w, w & ~kSet)) return true;
  }
}

bool WaitSharedEvent(SharedEvent& E, uint32_t Milliseconds) {
  using Clock = std::chrono::steady_clock;
  const bool forever = Milliseconds == kWaitForever;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : Milliseconds);
  auto word = Atomic(E.Word);
  auto sleepers = Atomic(E.Sleepers);
  for (;;) {
    if (TakeSharedEvent(E)) return true;
    timespec left = {}, *limit = nullptr;
    if (!forever) {
      const auto rest = deadline - Clock::now();
      // The event is tried before the clock, so a wait of 0 milliseconds can still take it.
      if (rest <= Clock::duration::zero()) return false;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
      // The futex timeout is relative, so it is worked out afresh on each pass: 1.5 s left gives
      // {1, 500000000}.
      left = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      limit = &left;
    }
    sleepers.fetch_add(1);
    const uint32_t w = word.load();
    // Asleep only while the word is still one with the event not set.
    if (!(w & kSet)) Futex(&E.Word, FUTEX_WAIT, w, limit);
    sleepers.fetch_sub(1);
  }
}

}  // namespace hostlink
