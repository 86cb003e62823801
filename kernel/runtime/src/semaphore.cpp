// The runtime's recursive semaphore: an owner lock with a first-in, first-out queue of waiters
// and direct hand-off to the first of them.
#include <runtime/memory.h>
#include <runtime/sync.h>

struct SemWaitBlock {
  ULONG Tag;  // "SMBK"
  ULONG Granted;
  SystemContext* Context;
  SemWaitBlock* Next;
};

static void Append(Semaphore* S, SemWaitBlock* W) {
  SemWaitBlock** link = &S->Waiters;
  while (*link) link = &(*link)->Next;
  *link = W;
}

static void Unlink(Semaphore* S, SemWaitBlock* W) {
  for (SemWaitBlock** link = &S->Waiters; *link; link = &(*link)->Next) {
    if (*link == W) {
      *link = W->Next;
      return;
    }
  }
}

ZEVRTL_API Semaphore* SemAlloc() {
  auto* s = static_cast<Semaphore*>(Rtl::malloc(sizeof(Semaphore)));
  if (!s) return nullptr;
  s->Tag = SEMAPHORE_TAG;
  s->Owner = nullptr;
  s->Count = 0;
  s->Waiters = nullptr;
  return s;
}

ZEVRTL_API Semaphore* SemFree(Semaphore* S) {
  if (S) {
    S->Tag = 0;
    Rtl::free(S);
  }
  return nullptr;
}

ZEVRTL_API UCHAR SemLockTimeout(Semaphore* S, ULONG Milliseconds) {
  SystemContext* me = ThreadActive();
  ULONG t = Milliseconds;
  for (;;) {
    if (!S->Owner) {
      S->Owner = me;
      S->Count = 1;
      return 1;
    }
    if (S->Owner == me) {
      ++S->Count;
      return 1;
    }
    if (t == 0) return 0;
    SemWaitBlock w = {TAG4('S', 'M', 'B', 'K'), 0, me, nullptr};
    Append(S, &w);
    if (t == WAIT_FOREVER) {
      ThreadBlock(0);
      // Only a grant should wake us; any other wake-up leaves the queue and queues anew, so
      // the wait block is never linked twice.
      if (!w.Granted) Unlink(S, &w);
      continue;
    }
    UCHAR woken = ThreadBlockTimeout(t);
    if (!woken && w.Granted) ThreadBlock(1);  // absorb the grant's late wake-up
    if (!w.Granted) Unlink(S, &w);
    t = 0;  // one wait at most: the re-check takes it or gives up
  }
}

ZEVRTL_API UCHAR SemLock(Semaphore* S) { return SemLockTimeout(S, WAIT_FOREVER); }

ZEVRTL_API VOID SemUnlock(Semaphore* S) {
  if (--S->Count != 0) return;
  S->Owner = nullptr;
  if (SemWaitBlock* first = S->Waiters) {
    S->Waiters = first->Next;
    first->Granted = 1;
    S->Owner = first->Context;  // fixed now: later callers wait behind
    ThreadUnblock(first->Context);
  }
}

ZEVRTL_API ULONG SemCheck(Semaphore* S) {
  return S->Count != 0 && S->Owner == ThreadActive() ? 1 : 0;
}
