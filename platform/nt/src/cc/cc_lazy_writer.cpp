// The lazy writer: one interval after dirty data appears, and every interval while some
// remains, it writes the dirty data of each stream under the file system's lazy-write
// callbacks, and lets go of the caches nobody uses any more.
#include <nt/clock.h>
#include <nt/ob.h>
#include <nt/io_fs.h>
#include <nt/ps.h>


#include "cc/cc_internal.h"

namespace nt {
namespace {

// A stream whose writes keep failing is given up after this many passes (a lost delayed write).
constexpr ULONG kLazyWriteAttempts = 3;

struct LazyWriter {
  std::mutex Lock;
  KEVENT Wake;  // synchronisation: a pass was scheduled or asked for
  bool Scheduled = false;
  bool ReleaseAsked = false;  // caches nobody uses are to be let go of without a pass
  ULONGLONG DueMs = 0;
  std::vector<PKEVENT> PassWaiters;  // woken at the end of the next pass
  LazyWriter() { KeInitializeEvent(&Wake, SynchronizationEvent, FALSE); }
};

LazyWriter& Writer() {
  static auto* w = new LazyWriter;
  return *w;
}

bool AnyDirty(SharedCacheMap* M) {
  std::lock_guard<std::mutex> g(M->Lock);
  return CcRangeHasUnwrittenData(M, 0, ~0ULL);
}

// Writes one stream's dirty data under its file system's callbacks.
void WriteBehind(SharedCacheMap* M) {
  if (!AnyDirty(M)) return;
  if (!M->Callbacks.AcquireForLazyWrite(M->LazyWriteContext, TRUE)) return;
  NTSTATUS s = CcWriteDirtyViews(M, 0, ~0ULL, false);
  M->Callbacks.ReleaseFromLazyWrite(M->LazyWriteContext);
  if (NT_SUCCESS(s)) {
    M->FailedLazyWrites = 0;
    std::lock_guard<std::mutex> g(M->Lock);
    M->WriteBehindFailed = false;
  } else if (++M->FailedLazyWrites >= kLazyWriteAttempts) {
    {
      std::lock_guard<std::mutex> g(M->Lock);
      for (auto& [index, view] : M->Views) view.Dirty = 0;
      M->LostWrite = true;
    }
    M->FailedLazyWrites = 0;
    // The user hears of the loss, and so does the next flush of the file.
    IoRaiseInformationalHardError(STATUS_LOST_WRITEBEHIND_DATA, &M->FileObject->FileName, nullptr);
  }
}

// Lets go of the caches nobody uses any more, dropping their file objects outside every lock.
void ReleaseUnusedMaps() {
  std::vector<PFILE_OBJECT> released;
  {
    std::lock_guard<std::mutex> g(CacheRegistryLock());
    std::vector<SharedCacheMap*> maps = CacheMaps();
    for (SharedCacheMap* m : maps)
      if (PFILE_OBJECT f = CcDeleteMapIfUnusedLocked(m)) released.push_back(f);
  }
  for (PFILE_OBJECT f : released) ObDereferenceObject(f);
}

// One pass over every stream; returns whether dirty data remains.
bool Pass() {
  std::vector<SharedCacheMap*> maps;
  {
    std::lock_guard<std::mutex> g(CacheRegistryLock());
    maps = CacheMaps();
    for (SharedCacheMap* m : maps) m->Busy++;
  }
  for (SharedCacheMap* m : maps) WriteBehind(m);
  bool dirty = false;
  std::vector<PFILE_OBJECT> released;
  {
    std::lock_guard<std::mutex> g(CacheRegistryLock());
    for (SharedCacheMap* m : maps) {
      m->Busy--;
      if (PFILE_OBJECT f = CcDeleteMapIfUnusedLocked(m)) {
        released.push_back(f);
        continue;
      }
      dirty |= AnyDirty(m);
    }
  }
  for (PFILE_OBJECT f : released) ObDereferenceObject(f);
  return dirty;
}

VOID LazyWriterThread(PVOID) {
  LazyWriter& w = Writer();
  for (;;) {
    LARGE_INTEGER timeout;
    bool timed;
    {
      std::lock_guard<std::mutex> g(w.Lock);
      timed = w.Scheduled && w.PassWaiters.empty();
      ULONGLONG now = NtClockNowMs();
      timeout.QuadPart = -static_cast<LONGLONG>((w.DueMs > now ? w.DueMs - now : 0) * 10000);
    }
    if (!timed || timeout.QuadPart != 0)
      KeWaitForSingleObject(&w.Wake, Executive, KernelMode, FALSE, timed ? &timeout : nullptr);
    std::vector<PKEVENT> waiters;
    ULONGLONG start;
    {
      std::unique_lock<std::mutex> g(w.Lock);
      start = NtClockNowMs();
      bool due = w.Scheduled && start >= w.DueMs;
      bool release = w.ReleaseAsked;
      w.ReleaseAsked = false;
      if (!due && w.PassWaiters.empty()) {
        // A pass lets go of unused caches too; without one, only that is done.
        g.unlock();
        if (release) ReleaseUnusedMaps();
        continue;
      }
      waiters.swap(w.PassWaiters);
      if (due) w.Scheduled = false;
    }
    bool dirty = Pass();
    {
      std::lock_guard<std::mutex> g(w.Lock);
      if (dirty && !w.Scheduled) {
        w.Scheduled = true;
        w.DueMs = start + CC_LAZY_WRITER_SCAN_MS;
      }
    }
    for (PKEVENT e : waiters) KeSetEvent(e, 0, FALSE);
  }
}

}  // namespace

void CcStartLazyWriter() {
  static std::once_flag once;
  std::call_once(once, [] { PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, LazyWriterThread, nullptr); });
}

void CcQueueUnusedMapRelease() {
  LazyWriter& w = Writer();
  {
    std::lock_guard<std::mutex> g(w.Lock);
    w.ReleaseAsked = true;
  }
  KeSetEvent(&w.Wake, 0, FALSE);
}

void CcNoteDirtyData() {
  LazyWriter& w = Writer();
  std::lock_guard<std::mutex> g(w.Lock);
  if (w.Scheduled) return;
  w.Scheduled = true;
  w.DueMs = NtClockNowMs() + CC_LAZY_WRITER_SCAN_MS;
  KeSetEvent(&w.Wake, 0, FALSE);
}

}  // namespace nt

using namespace nt;

NTKERNELAPI NTSTATUS CcWaitForCurrentLazyWriterActivity() {
  // A read-ahead under way keeps its stream's cache: it ends first, for the pass to let go of it.
  CcWaitForReadAheadIdle();
  CcStartLazyWriter();
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  LazyWriter& w = Writer();
  {
    std::lock_guard<std::mutex> g(w.Lock);
    w.PassWaiters.push_back(&done);
  }
  KeSetEvent(&w.Wake, 0, FALSE);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return STATUS_SUCCESS;
}
