// Executive resources: recursive shared/exclusive locks that starve neither side.
//
// Ownership passes directly from a releasing thread to the waiters it wakes, so a woken waiter
// never has to compete again; the waiters queue in arrival order.
#include <nt/ex_resource.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace nt {
namespace {

// A thread that waits exclusively for a resource it holds shared would wait forever.
constexpr ULONG kBugCheckResourceSelfDeadlock = 0x000000E3;  // as for a resource not owned

// One thread's hold on the resource. Count is its recursion depth, shared and exclusive acquires
// alike; the entry goes when it reaches zero.
struct ResourceOwner {
  ERESOURCE_THREAD Thread;
  ULONG Count;
};

// Lives on the waiting thread's stack in WaitInQueue. The queue holds only a pointer to it, so it
// has to be unlinked before Granted is set.
struct ResourceWaiter {
  bool Exclusive;
  ERESOURCE_THREAD Thread;
  KEVENT Granted;
};

// With no Owners the resource is free and Queue is empty too, because the last release hands over
// before it drops Lock. While Exclusive is set there is exactly one owner.
struct ResourceState {
  std::mutex Lock;
  bool Exclusive = false;
  std::vector<ResourceOwner> Owners;
  std::deque<ResourceWaiter*> Queue;
};

// How a request treats exclusive waiters while the resource is held shared: Normal passes them
// only if the thread is already an owner, StarveExclusive always does, WaitForExclusive never
// does.
enum class SharedKind { Normal, StarveExclusive, WaitForExclusive };

ResourceState& StateOf(PERESOURCE R) { return *static_cast<ResourceState*>(R->Impl); }

ResourceOwner* FindOwner(ResourceState& s, ERESOURCE_THREAD Thread) {
  for (auto& o : s.Owners)
    if (o.Thread == Thread) return &o;
  return nullptr;
}

// Needs Lock held. A thread that is already an owner only gains a count; the mode changes only
// with a new owner. ActiveCount is the number of owning threads, not of acquires: one thread
// acquiring three times leaves it at 1.
void Grant(PERESOURCE R, ResourceState& s, ERESOURCE_THREAD Thread, bool Exclusive) {
  if (ResourceOwner* o = FindOwner(s, Thread)) {
    o->Count++;
    return;
  }
  s.Exclusive = Exclusive;
  s.Owners.push_back({Thread, 1});
  R->ActiveCount = static_cast<SHORT>(s.Owners.size());
}

bool HasExclusiveWaiter(const ResourceState& s) {
  return std::any_of(s.Queue.begin(), s.Queue.end(), [](const ResourceWaiter* w) { return w->Exclusive; });
}

// Hands the resource to every shared waiter in the queue.
void GrantSharedWaitersLocked(PERESOURCE R, ResourceState& s) {
  // Exclusive waiters are passed over: with shared A, exclusive B and shared C queued, A and C get
  // in together and B stays.
  for (auto it = s.Queue.begin(); it != s.Queue.end();) {
    ResourceWaiter* w = *it;
    if (w->Exclusive) {
      ++it;
      continue;
    }
    // The waiter's stack frame may be gone once its event is set, so unlinking it and recording
    // its ownership come first.
    it = s.Queue.erase(it);
    Grant(R, s, w->Thread, false);
    KeSetEvent(&w->Granted, 0, FALSE);
  }
}

// The resource has become free: the first waiter gets it (all shared waiters when it is shared).
void GrantWaitersLocked(PERESOURCE R, ResourceState& s) {
  if (s.Queue.empty()) return;
  ResourceWaiter* head = s.Queue.front();
  if (!head->Exclusive) {
    GrantSharedWaitersLocked(R, s);
    return;
  }
  s.Queue.pop_front();
  Grant(R, s, head->Thread, true);
  KeSetEvent(&head->Granted, 0, FALSE);
}

// Entered with Lock held, returns with it released. Queuing before the unlock lets a release in
// between find the waiter, and a notification event stays set, so a grant that comes before the
// wait is not lost. The granter has already recorded the ownership, so nothing is checked again
// after waking.
BOOLEAN WaitInQueue(PERESOURCE R, ResourceState& s, std::unique_lock<std::mutex>& Lock, bool Exclusive) {
  ResourceWaiter w;
  w.Exclusive = Exclusive;
  w.Thread = ExGetCurrentResourceThread();
  KeInitializeEvent(&w.Granted, NotificationEvent, FALSE);
  s.Queue.push_back(&w);
  R->ContentionCount++;
  Lock.unlock();
  KeWaitForSingleObject(&w.Granted, Executive, KernelMode, FALSE, nullptr);
  return TRUE;
}

BOOLEAN AcquireShared(PERESOURCE R, BOOLEAN Wait, SharedKind Kind) {
  ResourceState& s = StateOf(R);
  ERESOURCE_THREAD me = ExGetCurrentResourceThread();
  std::unique_lock<std::mutex> g(s.Lock);
  if (s.Owners.empty()) {
    Grant(R, s, me, false);
    return TRUE;
  }
  ResourceOwner* mine = FindOwner(s, me);
  if (s.Exclusive) {
    if (mine) {  // an exclusive owner asking for shared access just recurses
      mine->Count++;
      return TRUE;
    }
  } else {
    bool waiters = HasExclusiveWaiter(s);
    // In the Normal case an owner gets its nested access even past an exclusive waiter: that
    // waiter is waiting for this very owner to let go, so queuing here would deadlock the two.
    if ((mine && Kind != SharedKind::WaitForExclusive) || Kind == SharedKind::StarveExclusive || !waiters) {
      Grant(R, s, me, false);
      return TRUE;
    }
  }
  if (!Wait) return FALSE;
  return WaitInQueue(R, s, g, false);
}

}  // namespace
}  // namespace nt

using namespace nt;

NTKERNELAPI ERESOURCE_THREAD ExGetCurrentResourceThread() {
  return reinterpret_cast<ERESOURCE_THREAD>(KeGetCurrentThread());
}

NTKERNELAPI NTSTATUS ExInitializeResourceLite(PERESOURCE Resource) {
  Resource->Impl = new (std::nothrow) ResourceState;
  Resource->ActiveCount = 0;
  Resource->Flag = 0;
  Resource->ContentionCount = 0;
  return Resource->Impl ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTKERNELAPI NTSTATUS ExDeleteResourceLite(PERESOURCE Resource) {
  delete static_cast<ResourceState*>(Resource->Impl);
  Resource->Impl = nullptr;
  return STATUS_SUCCESS;
}

// Owners and waiters are thrown away with the old state, so no thread may hold or await the
// resource. The new allocation can fail, which leaves Impl null.
NTKERNELAPI NTSTATUS ExReinitializeResourceLite(PERESOURCE Resource) {
  ExDeleteResourceLite(Resource);
  return ExInitializeResourceLite(Resource);
}

NTKERNELAPI BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE Resource, BOOLEAN Wait) {
  ResourceState& s = StateOf(Resource);
  ERESOURCE_THREAD me = ExGetCurrentResourceThread();
  std::unique_lock<std::mutex> g(s.Lock);
  if (s.Owners.empty()) {
    Grant(Resource, s, me, true);
    return TRUE;
  }
  ResourceOwner* mine = FindOwner(s, me);
  if (mine && s.Exclusive) {
    mine->Count++;
    return TRUE;
  }
  if (!Wait) return FALSE;
  if (mine)
    KeBugCheckEx(kBugCheckResourceSelfDeadlock, reinterpret_cast<ULONG_PTR>(Resource), me, 0, 0);
  return WaitInQueue(Resource, s, g, true);
}

NTKERNELAPI BOOLEAN ExAcquireResourceSharedLite(PERESOURCE Resource, BOOLEAN Wait) {
  return AcquireShared(Resource, Wait, SharedKind::Normal);
}

NTKERNELAPI BOOLEAN ExAcquireSharedStarveExclusive(PERESOURCE Resource, BOOLEAN Wait) {
  return AcquireShared(Resource, Wait, SharedKind::StarveExclusive);
}

NTKERNELAPI BOOLEAN ExAcquireSharedWaitForExclusive(PERESOURCE Resource, BOOLEAN Wait) {
  return AcquireShared(Resource, Wait, SharedKind::WaitForExclusive);
}

NTKERNELAPI VOID ExReleaseResourceForThreadLite(PERESOURCE Resource, ERESOURCE_THREAD ResourceThreadId) {
  ResourceState& s = StateOf(Resource);
  std::lock_guard<std::mutex> g(s.Lock);
  auto it = std::find_if(s.Owners.begin(), s.Owners.end(),
                         [&](const ResourceOwner& o) { return o.Thread == ResourceThreadId; });
  if (it == s.Owners.end())
    KeBugCheckEx(kBugCheckResourceSelfDeadlock, reinterpret_cast<ULONG_PTR>(Resource), ResourceThreadId, 1, 0);
  // An exclusive acquire followed by a shared one from the same thread gives Count 2, and the
  // resource stays exclusive until the second release.
  if (--it->Count != 0) return;
  s.Owners.erase(it);
  Resource->ActiveCount = static_cast<SHORT>(s.Owners.size());
  if (!s.Owners.empty()) return;
  s.Exclusive = false;
  GrantWaitersLocked(Resource, s);
}

NTKERNELAPI VOID ExReleaseResourceLite(PERESOURCE Resource) {
  ExReleaseResourceForThreadLite(Resource, ExGetCurrentResourceThread());
}

// Renames the current thread's entry, after which the thread itself no longer counts as an owner.
// The release has to pass the same pointer to ExReleaseResourceForThreadLite;
// ExReleaseResourceLite would look for the thread and bug check.
NTKERNELAPI VOID ExSetResourceOwnerPointer(PERESOURCE Resource, PVOID OwnerPointer) {
  ResourceState& s = StateOf(Resource);
  std::lock_guard<std::mutex> g(s.Lock);
  if (ResourceOwner* o = FindOwner(s, ExGetCurrentResourceThread()))
    o->Thread = reinterpret_cast<ERESOURCE_THREAD>(OwnerPointer);
}

// The owner keeps its entry and Count, so it owes as many releases as before. Shared waiters come
// in at once, even past exclusive ones, which wait until the last owner is gone.
NTKERNELAPI VOID ExConvertExclusiveToSharedLite(PERESOURCE Resource) {
  ResourceState& s = StateOf(Resource);
  std::lock_guard<std::mutex> g(s.Lock);
  if (!s.Exclusive) return;
  s.Exclusive = false;
  GrantSharedWaitersLocked(Resource, s);
}

NTKERNELAPI BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE Resource) {
  ResourceState& s = StateOf(Resource);
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Exclusive && FindOwner(s, ExGetCurrentResourceThread()) != nullptr;
}

// Gives the current thread's recursion count, for an exclusive owner too, so nonzero means held in
// either mode.
NTKERNELAPI ULONG ExIsResourceAcquiredSharedLite(PERESOURCE Resource) {
  ResourceState& s = StateOf(Resource);
  std::lock_guard<std::mutex> g(s.Lock);
  ResourceOwner* o = FindOwner(s, ExGetCurrentResourceThread());
  return o ? o->Count : 0;
}

NTKERNELAPI ULONG ExGetSharedWaiterCount(PERESOURCE Resource) {
  ResourceState& s = StateOf(Resource);
  std::lock_guard<std::mutex> g(s.Lock);
  return static_cast<ULONG>(std::count_if(s.Queue.begin(), s.Queue.end(), [](auto* w) { return !w->Exclusive; }));
}

NTKERNELAPI ULONG ExGetExclusiveWaiterCount(PERESOURCE Resource) {
  ResourceState& s = StateOf(Resource);
  std::lock_guard<std::mutex> g(s.Lock);
  return static_cast<ULONG>(std::count_if(s.Queue.begin(), s.Queue.end(), [](auto* w) { return w->Exclusive; }));
}
