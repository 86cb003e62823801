// Read-ahead, for the streams whose file system asked for it (CcSetAdditionalCacheAttributes):
// a file object read on from where its last read ended, twice in a row, has the data
// after its read brought into the cache by the read-ahead thread while the reader uses what it
// got, in runs of whole views and never past the end of the file. The thread reads under the
// file system's read-ahead callbacks and gives up rather than wait for them; a failed read-ahead
// leaves the pages for the reader to read (and fail) itself, and one overtaken by a purge or a
// truncation keeps nothing. Behind such a reader, the clean views it has read are let go of.
#include <nt/ex.h>
#include <nt/ps.h>

#include <algorithm>
#include <deque>

#include "cc/cc_internal.h"

namespace nt {
namespace {

// Read ahead of a reader: twice its reads, at least this many views, at most that many.
constexpr ULONGLONG kLeastAhead = 4 * ULONGLONG(CC_VIEW_SIZE);
constexpr ULONGLONG kMostAhead = 16 * ULONGLONG(CC_VIEW_SIZE);

struct ReadAheadQueue {
  std::mutex Lock;
  KEVENT Wake;  // synchronisation: a map was queued
  std::deque<SharedCacheMap*> Maps;  // each holds a Busy count of the map
  ULONG Outstanding = 0;  // queued or being read
  std::vector<PKEVENT> IdleWaiters;
  ReadAheadQueue() { KeInitializeEvent(&Wake, SynchronizationEvent, FALSE); }
};

ReadAheadQueue& Queue() {
  static auto* q = new ReadAheadQueue;
  return *q;
}

bool Overlaps(ULONGLONG A0, ULONGLONG A1, ULONGLONG B0, ULONGLONG B1) { return A0 < B1 && B0 < A1; }

// Reads the map's queued range; returns whether its data was brought in.
bool ReadOne(SharedCacheMap* M, ULONGLONG From, ULONGLONG To, ULONG Generation) {
  const CACHE_MANAGER_CALLBACKS& c = M->Callbacks;
  if (c.AcquireForReadAhead && !c.AcquireForReadAhead(M->LazyWriteContext, FALSE)) return false;
  bool done = true;
  // A view at a time: a reader waiting for its part goes on as soon as that part is in.
  for (ULONGLONG at = From; done && at < To;) {
    const ULONGLONG next = std::min<ULONGLONG>((at / CC_VIEW_SIZE + 1) * CC_VIEW_SIZE, To);
    try {
      CcFillRangeAhead(M, at, next - at, Generation);
    } catch (const NtStatusException&) {
      done = false;  // the reader meets the error when it reads there itself
    }
    std::vector<PKEVENT> waiters;
    {
      std::lock_guard<std::mutex> g(M->Lock);
      if (M->Generation != Generation) done = false;
      if (done) M->ReadAheadFrom = next;
      waiters.swap(M->ReadAheadWaiters);
    }
    for (PKEVENT e : waiters) KeSetEvent(e, 0, FALSE);
    at = next;
  }
  if (c.AcquireForReadAhead && c.ReleaseFromReadAhead) c.ReleaseFromReadAhead(M->LazyWriteContext);
  return done;
}

VOID ReadAheadThread(PVOID) {
  ReadAheadQueue& q = Queue();
  for (;;) {
    SharedCacheMap* m = nullptr;
    {
      std::lock_guard<std::mutex> g(q.Lock);
      if (!q.Maps.empty()) {
        m = q.Maps.front();
        q.Maps.pop_front();
      }
    }
    if (!m) {
      KeWaitForSingleObject(&q.Wake, Executive, KernelMode, FALSE, nullptr);
      continue;
    }
    ULONGLONG from, to;
    ULONG generation;
    {
      std::lock_guard<std::mutex> g(m->Lock);
      from = m->ReadAheadFrom;
      to = m->ReadAheadTo;
      generation = m->Generation;
    }
    const bool done = ReadOne(m, from, to, generation);
    std::vector<PKEVENT> waiters;
    {
      std::lock_guard<std::mutex> g(m->Lock);
      m->ReadAheadQueued = false;
      // Not all brought in: a later read asks again from where it stopped.
      if (!done && m->Generation == generation) m->ReadAheadEnd = std::min(m->ReadAheadEnd, m->ReadAheadFrom);
      waiters.swap(m->ReadAheadWaiters);
    }
    for (PKEVENT e : waiters) KeSetEvent(e, 0, FALSE);
    bool unused;
    {
      std::lock_guard<std::mutex> g(CacheRegistryLock());
      m->Busy--;
      unused = m->OpenCount == 0 && m->Busy == 0;
    }
    if (unused) CcQueueUnusedMapRelease();
    std::vector<PKEVENT> idle;
    {
      std::lock_guard<std::mutex> g(q.Lock);
      if (--q.Outstanding == 0) idle.swap(q.IdleWaiters);
    }
    for (PKEVENT e : idle) KeSetEvent(e, 0, FALSE);
  }
}

void StartReadAheadThread() {
  static std::once_flag once;
  std::call_once(once, [] { PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, ReadAheadThread, nullptr); });
}

// With the map locked: a sequential reader of a large stream leaves behind it the clean views it
// has read, as a copy write does the views it wrote: the stream holds a few megabytes, not the
// whole file until it is closed.
void LetGoBehind(SharedCacheMap* M, ULONGLONG ReadFrom) {
  if (M->Views.size() <= kViewsKeptWhileWriting) return;
  const ULONGLONG current = ReadFrom / CC_VIEW_SIZE;
  for (auto it = M->Views.begin(); it != M->Views.end() && it->first < current;) {
    const CacheView& v = it->second;
    if (v.Dirty || v.Writing || v.Pins)
      ++it;
    else
      it = M->Views.erase(it);
  }
}

}  // namespace

void CcNoteCacheDropped(SharedCacheMap* M) {
  M->Generation++;
  M->ReadAheadEnd = 0;
}

void CcNoteRead(PFILE_OBJECT File, SharedCacheMap* M, ULONGLONG Offset, ULONG Length) {
  auto* p = static_cast<PrivateCacheMap*>(File->PrivateCacheMap);
  if (!p || !Length) return;
  const ULONGLONG end = Offset + Length;
  {
    std::lock_guard<std::mutex> g(M->Lock);
    p->SequentialReads = Offset == p->LastReadEnd ? p->SequentialReads + 1 : 0;
    p->LastReadEnd = end;
    if (p->SequentialReads) LetGoBehind(M, Offset);
    if (M->ReadAheadDisabled || p->SequentialReads == 0 || M->ReadAheadQueued) return;
    const ULONGLONG ahead = std::clamp<ULONGLONG>(2ULL * Length, kLeastAhead, kMostAhead);
    // Asked again once the reader has come within half of it, so that it goes in large runs.
    const ULONGLONG asked = std::max(M->ReadAheadEnd, end);
    if (asked - end >= ahead / 2) return;
    const ULONGLONG to = std::min<ULONGLONG>((end + ahead + CC_VIEW_SIZE - 1) / CC_VIEW_SIZE * CC_VIEW_SIZE,
                                             static_cast<ULONGLONG>(M->Sizes.FileSize.QuadPart));
    if (asked >= to) return;
    M->ReadAheadQueued = true;
    M->ReadAheadFrom = asked;
    M->ReadAheadTo = to;
    M->ReadAheadEnd = to;
  }
  {
    std::lock_guard<std::mutex> g(CacheRegistryLock());
    M->Busy++;
  }
  StartReadAheadThread();
  ReadAheadQueue& q = Queue();
  {
    std::lock_guard<std::mutex> g(q.Lock);
    q.Maps.push_back(M);
    q.Outstanding++;
  }
  KeSetEvent(&q.Wake, 0, FALSE);
}

void CcWaitForReadAhead(SharedCacheMap* M, ULONGLONG Offset, ULONG Length) {
  std::unique_lock<std::mutex> g(M->Lock);
  while (M->ReadAheadQueued && Overlaps(Offset, Offset + Length, M->ReadAheadFrom, M->ReadAheadTo))
    CcWaitForWake(M->ReadAheadWaiters, g);
}

void CcWaitForReadAheadIdle() {
  ReadAheadQueue& q = Queue();
  KEVENT idle;
  KeInitializeEvent(&idle, NotificationEvent, FALSE);
  {
    std::lock_guard<std::mutex> g(q.Lock);
    if (q.Outstanding == 0) return;
    q.IdleWaiters.push_back(&idle);
  }
  KeWaitForSingleObject(&idle, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace nt
