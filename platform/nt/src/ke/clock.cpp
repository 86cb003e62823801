// The one clock: real (monotonic) or virtual, and the accounting of running threads that lets
// the virtual clock jump to the next deadline when every stand-in thread is blocked.
#include <nt/clock.h>

#include <chrono>
#include <ctime>
#include <map>

#include "ke/dispatcher.h"

namespace nt {
namespace {

// 2026-01-01 00:00:00 UTC in NT time: where a virtual clock starts.
constexpr LONGLONG kVirtualEpoch = 134116992000000000LL;
constexpr LONGLONG kUnixEpochAsNt = 116444736000000000LL;

// All of it is guarded by DispatcherLock, and its times are in 100 ns units. Running equals the
// number of threads whose Counted flag is set, so the flag and the count must change together.
struct ClockState {
  bool Virtual = false;
  bool AutoAdvance = false;
  ULONGLONG VirtualNow = 0;  // interrupt time of the virtual clock
  LONGLONG ZoneBias = 0;
  LONG Running = 0;          // counted threads not blocked in a wait
  // Blocked threads with a time-out, soonest first, kept in real mode too so that a switch to
  // virtual finds them; threads may share a deadline.
  std::multimap<ULONGLONG, KTHREAD*> Deadlines;
  std::condition_variable IdleChanged;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
};

ClockState& State() {
  static ClockState* s = new ClockState;
  return *s;
}

// Finds the thread among equal deadlines, so WaitDeadline must still hold the value it was entered
// under.
void RemoveDeadline(KTHREAD* t) {
  auto& d = State().Deadlines;
  auto range = d.equal_range(t->WaitDeadline);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == t) {
      d.erase(it);
      return;
    }
  }
}

// Virtual mode: moves time to Target, ending every wait whose deadline has come.
void MoveVirtualTimeLocked(ULONGLONG Target) {
  ClockState& s = State();
  if (Target > s.VirtualNow) s.VirtualNow = Target;
  // Looks up the first entry afresh each turn, because ending a wait erases it through
  // ThreadRunningLocked and RemoveDeadline.
  while (!s.Deadlines.empty() && s.Deadlines.begin()->first <= s.VirtualNow) {
    KTHREAD* t = s.Deadlines.begin()->second;
    SatisfyWaitLocked(t, STATUS_TIMEOUT);  // removes the deadline
  }
}

// Jumps only to the first deadline. The thread woken there counts as running at once, so with
// deadlines at 50 and 80 the clock stops at 50 until that thread blocks again.
void MaybeAutoAdvanceLocked() {
  ClockState& s = State();
  if (!s.Virtual || !s.AutoAdvance || s.Running != 0 || s.Deadlines.empty()) return;
  MoveVirtualTimeLocked(s.Deadlines.begin()->first);
}

}  // namespace

ULONGLONG InterruptTimeLocked() {
  ClockState& s = State();
  if (s.Virtual) return s.VirtualNow;
  auto d = std::chrono::steady_clock::now() - s.Start;
  return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100);
}

ULONGLONG DeadlineFromTimeoutLocked(LONGLONG Timeout) {
  ULONGLONG now = InterruptTimeLocked();
  if (Timeout < 0) {
    // Adding 1 before the negation keeps the smallest LONGLONG from overflowing: -10000 gives 9999
    // + 1 = 10000, or 1 ms.
    ULONGLONG rel = static_cast<ULONGLONG>(-(Timeout + 1)) + 1;
    // A sum that wraps is held just below kNoDeadline, which would mean no time-out at all.
    return now + rel < now ? kNoDeadline - 1 : now + rel;
  }
  LARGE_INTEGER sys;
  sys.QuadPart = 0;
  {
    // Absolute: distance from the current system time.
    ClockState& s = State();
    if (s.Virtual) {
      sys.QuadPart = kVirtualEpoch + static_cast<LONGLONG>(s.VirtualNow);
    } else {
      auto since = std::chrono::system_clock::now().time_since_epoch();
      sys.QuadPart = kUnixEpochAsNt + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    }
  }
  if (Timeout <= sys.QuadPart) return now;
  return now + static_cast<ULONGLONG>(Timeout - sys.QuadPart);
}

void ThreadBlockedLocked(KTHREAD* t, std::unique_lock<std::mutex>&) {
  ClockState& s = State();
  t->Waiting = true;
  // Entered before the clock may advance below, since this thread's own deadline can be the next
  // one; its wait may then be over before it sleeps.
  if (t->WaitDeadline != kNoDeadline) s.Deadlines.emplace(t->WaitDeadline, t);
  if (t->Counted) {
    t->Counted = false;
    --s.Running;
    s.IdleChanged.notify_all();
  }
  MaybeAutoAdvanceLocked();
}

// SatisfyWaitLocked calls this on the waiter's behalf before waking it, so the virtual clock
// cannot jump on while the thread is still on its way out of the wait.
void ThreadRunningLocked(KTHREAD* t) {
  ClockState& s = State();
  if (t->Waiting) {
    if (t->WaitDeadline != kNoDeadline) RemoveDeadline(t);
    t->Waiting = false;
  }
  if (!t->Counted) {
    t->Counted = true;
    ++s.Running;
  }
}

void ThreadCountedLocked(KTHREAD* t, bool Counted) {
  ClockState& s = State();
  if (t->Counted == Counted) return;
  t->Counted = Counted;
  s.Running += Counted ? 1 : -1;
  s.IdleChanged.notify_all();
  if (!Counted) MaybeAutoAdvanceLocked();
}

void WaitForWakeLocked(KTHREAD* t, std::unique_lock<std::mutex>& Lock) {
  ClockState& s = State();
  while (!t->Satisfied) {
    // On the virtual clock only MoveVirtualTimeLocked ends a wait by time, so the sleep has no
    // limit of its own.
    if (s.Virtual || t->WaitDeadline == kNoDeadline) {
      t->Wake.wait(Lock);
      continue;
    }
    // Worked out anew each turn, because NtClockUseReal moves Start.
    auto due = s.Start + std::chrono::nanoseconds(static_cast<int64_t>(t->WaitDeadline) * 100);
    // A signal may have won, or the clock gone virtual, while the lock was being taken back; both
    // are checked before the wait counts as timed out.
    if (t->Wake.wait_until(Lock, due) == std::cv_status::timeout && !t->Satisfied &&
        InterruptTimeLocked() >= t->WaitDeadline) {
      SatisfyWaitLocked(t, STATUS_TIMEOUT);
    }
  }
}

LONGLONG SystemTimeLocked() {
  ClockState& s = State();
  if (s.Virtual) return kVirtualEpoch + static_cast<LONGLONG>(s.VirtualNow);
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsNt + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

LONGLONG ZoneBiasLocked() { return State().ZoneBias; }

}  // namespace nt

using namespace nt;

NTKERNELAPI VOID NtClockUseVirtual(BOOLEAN AutoAdvance) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  ClockState& s = State();
  if (!s.Virtual) {
    // Read while Virtual is still false, so virtual time carries on from the real clock's reading.
    s.VirtualNow = InterruptTimeLocked();
    s.Virtual = true;
  }
  s.AutoAdvance = AutoAdvance;
}

NTKERNELAPI VOID NtClockUseReal() {
  std::lock_guard<std::mutex> g(DispatcherLock());
  ClockState& s = State();
  if (!s.Virtual) return;
  // The real clock restarts at the virtual moment, so deadlines already set keep their meaning.
  s.Start = std::chrono::steady_clock::now() - std::chrono::nanoseconds(static_cast<int64_t>(s.VirtualNow) * 100);
  s.Virtual = false;
  s.AutoAdvance = false;
  // Waiters with a deadline sleep without one on the virtual clock: they take it up again.
  for (const auto& [deadline, thread] : s.Deadlines) thread->Wake.notify_all();
}

NTKERNELAPI VOID NtClockSetAutoAdvance(BOOLEAN AutoAdvance) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  State().AutoAdvance = AutoAdvance;
  // With every thread blocked already, nothing else would start the first jump.
  MaybeAutoAdvanceLocked();
}

NTKERNELAPI BOOLEAN NtClockIsVirtual() {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return State().Virtual;
}

static bool OthersIdleLocked() {
  ClockState& s = State();
  KTHREAD* me = nullptr;
  // The caller may itself be counted; it is not blocked, but it is waiting for the others.
  me = CurrentThread();
  // With only a counted caller running this is 1 - 1 = 0, which is idle.
  return s.Running - (me->Counted ? 1 : 0) <= 0;
}

NTKERNELAPI VOID NtClockWaitIdle() {
  CurrentThread();
  std::unique_lock<std::mutex> g(DispatcherLock());
  State().IdleChanged.wait(g, [] { return OthersIdleLocked(); });
}

NTKERNELAPI VOID NtClockAdvance(ULONG Milliseconds) {
  CurrentThread();
  std::unique_lock<std::mutex> g(DispatcherLock());
  ClockState& s = State();
  if (!s.Virtual) return;
  ULONGLONG target = s.VirtualNow + static_cast<ULONGLONG>(Milliseconds) * 10000;
  // Steps from deadline to deadline, letting woken threads block again before the next move. Over
  // 100 ms, a thread that keeps delaying 30 ms wakes at 30, 60 and 90; one jump to the end would
  // wake it once, at 100.
  for (;;) {
    s.IdleChanged.wait(g, [] { return OthersIdleLocked(); });
    if (s.Deadlines.empty() || s.Deadlines.begin()->first > target) break;
    MoveVirtualTimeLocked(s.Deadlines.begin()->first);
  }
  MoveVirtualTimeLocked(target);
  s.IdleChanged.wait(g, [] { return OthersIdleLocked(); });
}

NTKERNELAPI ULONGLONG NtClockNowMs() {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return InterruptTimeLocked() / 10000;
}

NTKERNELAPI VOID NtClockSetZoneBias(LONGLONG Bias100ns) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  State().ZoneBias = Bias100ns;
}

// Time increment: 1 ms, so that the tick count is a millisecond count.
static constexpr ULONG kTimeIncrement = 10000;

NTKERNELAPI VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  CurrentTime->QuadPart = SystemTimeLocked();
}

NTKERNELAPI ULONGLONG KeQueryInterruptTime() {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return InterruptTimeLocked();
}

NTKERNELAPI VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  // Multiplied by KeQueryTimeIncrement, the count gives back interrupt time to within 1 ms.
  TickCount->QuadPart = static_cast<LONGLONG>(InterruptTimeLocked() / kTimeIncrement);
}

NTKERNELAPI ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

NTKERNELAPI VOID ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  // The bias is local minus system time: 36000000000 puts local time one hour ahead.
  LocalTime->QuadPart = SystemTime->QuadPart + ZoneBiasLocked();
}

NTKERNELAPI VOID ExLocalTimeToSystemTime(PLARGE_INTEGER LocalTime, PLARGE_INTEGER SystemTime) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  SystemTime->QuadPart = LocalTime->QuadPart - ZoneBiasLocked();
}
