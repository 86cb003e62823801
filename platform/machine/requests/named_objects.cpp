/*
 * Keeps named events, mutexes and semaphores in one table and hands them to the waits that ask for
 * them. Open turns a name into a key and counts a user, and the last Release frees the name. A
 * wait first tries to take its objects and is queued only if it can't; a later change of state
 * goes through SatisfyWaiters, which takes the objects for queued waits and answers them. One lock
 * guards the names, counts, owners and queue. Event state is in shared memory that programs change
 * without that lock, so an event seen as set can be gone when it is taken.
 */
#include "requests/named_objects.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr char kGlobalPrefix[] = "Global\\";
constexpr char kLocalPrefix[] = "Local\\";
constexpr size_t kMaxNameChars = 260;

// The table's key of a name seen from a session; empty when the name is not one.
std::string KeyOf(uint32_t SessionId, const std::string& Name) {
  auto starts = [&](const char* Prefix) { return Name.compare(0, std::strlen(Prefix), Prefix) == 0; };
  // A plain name gets the session's scope, so in session 3 both "X" and "Local\X" become
  // "Session\3\X". The prefixes are matched by exact case: "global\X" is taken as a plain name and
  // then refused for its backslash.
  std::string rest = Name, scope = "Session\\" + std::to_string(SessionId) + "\\";
  if (starts(kGlobalPrefix)) {
    rest = Name.substr(std::strlen(kGlobalPrefix));
    scope = "Global\\";
  } else if (starts(kLocalPrefix)) {
    rest = Name.substr(std::strlen(kLocalPrefix));
  }
  // A further backslash would name a folder of the object namespace; none is served.
  if (rest.empty() || rest.size() > kMaxNameChars || rest.find_first_of(std::string("\\\0", 2)) != std::string::npos)
    return {};
  // The length limit applies to the part after the prefix. The search set above is built with an
  // explicit length of 2, without which the zero byte would end it.
  return scope + rest;
}

}  // namespace

NamedObject::~NamedObject() {
  hostlink::UnmapSharedEvent(Event_);
  if (EventFd_ >= 0) close(EventFd_);
}

NTSTATUS NamedObjects::Open(uint32_t SessionId, const std::string& Name, const NamedObjectSpec& Spec, bool OpenOnly,
                            const ObjectOwner& Caller, std::shared_ptr<NamedObject>* Object, bool* Existed,
                            const ObjectSecurity& Security) {
  const std::string key = KeyOf(SessionId, Name);
  if (key.empty()) return STATUS_OBJECT_NAME_INVALID;
  // This runs before the lookup, so a bad count or limit fails even when a semaphore of that name
  // exists. OpenOnly skips it, since nothing would be created.
  if (!OpenOnly && Spec.Kind == NamedObjectKind::Semaphore &&
      (Spec.Limit <= 0 || Spec.Count < 0 || Spec.Count > Spec.Limit))
    return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(Lock_);
  auto it = Names_.find(key);
  // The table holds weak references, so an entry whose object is already destroyed counts as
  // absent and is overwritten below.
  std::shared_ptr<NamedObject> o = it == Names_.end() ? nullptr : it->second.lock();
  *Existed = o != nullptr;
  if (o) {
    if (o->Kind() != Spec.Kind) return STATUS_OBJECT_TYPE_MISMATCH;
  } else {
    if (OpenOnly) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The object enters the table only once it is complete. If its event can't be made, the return
    // drops it and no name is left behind.
    o = std::make_shared<NamedObject>(Spec, key, Security);
    if (Spec.Kind == NamedObjectKind::Event) {
      o->Event_ = hostlink::MakeSharedEvent(Spec.ManualReset, Spec.Signalled, &o->EventFd_);
      if (!o->Event_) return STATUS_INSUFFICIENT_RESOURCES;
    }
    o->Count_ = Spec.Count;
    if (Spec.Kind == NamedObjectKind::Mutex && Spec.Signalled) {
      o->Owner_ = Caller;
      o->Recursion_ = 1;
    }
    Names_[key] = o;
  }
  // Counted only on success, so a kind mismatch must not be followed by Release.
  ++o->Users_;
  *Object = o;
  return STATUS_SUCCESS;
}

void NamedObjects::Release(const std::shared_ptr<NamedObject>& Object) {
  std::lock_guard<std::mutex> g(Lock_);
  // The name goes with the last user even if someone still holds the pointer. A later Open of that
  // name then makes a new object.
  if (--Object->Users_ == 0) Names_.erase(Object->Key_);
}

NTSTATUS NamedObjects::SetEvent(NamedObject& O) {
  if (O.Kind() != NamedObjectKind::Event) return STATUS_OBJECT_TYPE_MISMATCH;
  std::unique_lock<std::mutex> g(Lock_);
  hostlink::SetSharedEvent(*O.Event_);
  SatisfyWaiters(g);
  return STATUS_SUCCESS;
}

NTSTATUS NamedObjects::EventSet(NamedObject& O) {
  if (O.Kind() != NamedObjectKind::Event) return STATUS_OBJECT_TYPE_MISMATCH;
  std::unique_lock<std::mutex> g(Lock_);
  // The program has already set the shared state, so only the waits are left to serve.
  SatisfyWaiters(g);
  return STATUS_SUCCESS;
}

NTSTATUS NamedObjects::ResetEvent(NamedObject& O) {
  if (O.Kind() != NamedObjectKind::Event) return STATUS_OBJECT_TYPE_MISMATCH;
  // Clearing an event can't make a wait possible, so no waiters are looked at and the table's lock
  // isn't needed.
  hostlink::ResetSharedEvent(*O.Event_);
  return STATUS_SUCCESS;
}

NTSTATUS NamedObjects::ReleaseMutex(NamedObject& O, const ObjectOwner& Caller) {
  if (O.Kind() != NamedObjectKind::Mutex) return STATUS_OBJECT_TYPE_MISMATCH;
  std::unique_lock<std::mutex> g(Lock_);
  // Owner_ keeps its old value after the last release, so Recursion_ must be tested as well to
  // know that the mutex is owned.
  if (O.Recursion_ == 0 || !(O.Owner_ == Caller)) return STATUS_MUTANT_NOT_OWNED;
  if (--O.Recursion_ == 0) SatisfyWaiters(g);
  return STATUS_SUCCESS;
}

NTSTATUS NamedObjects::ReleaseSemaphore(NamedObject& O, LONG Count, LONG* Previous) {
  if (O.Kind() != NamedObjectKind::Semaphore) return STATUS_OBJECT_TYPE_MISMATCH;
  std::unique_lock<std::mutex> g(Lock_);
  // Subtracting from the limit avoids the overflow that adding to the count could cause. With a
  // limit of 5 and a count of 3, releasing 2 passes (3 > 3 is false) and releasing 3 fails (3 >
  // 2).
  if (Count <= 0 || O.Count_ > O.Spec_.Limit - Count) return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
  *Previous = O.Count_;
  O.Count_ += Count;
  SatisfyWaiters(g);
  return STATUS_SUCCESS;
}

bool NamedObjects::CanTakeLocked(const NamedObject& O, const ObjectOwner& Caller) const {
  switch (O.Kind()) {
    case NamedObjectKind::Event: return hostlink::SharedEventIsSet(*O.Event_);
    case NamedObjectKind::Semaphore: return O.Count_ > 0;
    case NamedObjectKind::Mutex: return O.Recursion_ == 0 || O.Owner_ == Caller;
  }
  return false;
}

bool NamedObjects::TakeLocked(NamedObject& O, const ObjectOwner& Caller) {
  switch (O.Kind()) {
    case NamedObjectKind::Event: return false;
    case NamedObjectKind::Semaphore:
      // The caller must have checked CanTakeLocked under the same lock, or the count would go
      // below zero.
      --O.Count_;
      return false;
    case NamedObjectKind::Mutex: {
      O.Owner_ = Caller;
      ++O.Recursion_;
      // The abandoned mark is cleared as it is read, so just one wait is told.
      const bool abandoned = O.Abandoned_;
      O.Abandoned_ = false;
      return abandoned;
    }
  }
  return false;
}

NTSTATUS NamedObjects::TryTakeLocked(NamedWaiter& W) {
  auto canTake = [&](NamedObject* o) { return CanTakeLocked(*o, W.Caller); };
  auto isEvent = [](NamedObject* o) { return o->Kind() == NamedObjectKind::Event; };
  if (W.WatchOnly) {
    // For a wait on all, the first position stands for the whole set, giving STATUS_WAIT_0.
    // Otherwise the position found is the index in the status.
    auto it = W.All ? (std::all_of(W.Objects.begin(), W.Objects.end(), canTake) ? W.Objects.begin() : W.Objects.end())
                    : std::find_if(W.Objects.begin(), W.Objects.end(), canTake);
    if (it == W.Objects.end()) return STATUS_PENDING;
    return W.Gone && W.Gone() ? STATUS_CANCELLED : STATUS_WAIT_0 + static_cast<NTSTATUS>(it - W.Objects.begin());
  }
  if (W.All) {
    // Nothing is taken until every object looks free, so a failed try leaves mutexes and
    // semaphores untouched.
    if (!std::all_of(W.Objects.begin(), W.Objects.end(), canTake)) return STATUS_PENDING;
    if (W.Gone && W.Gone()) return STATUS_CANCELLED;
    // The events first: a program may take one meanwhile, and then the events taken so far
    // are set again and nothing else is taken.
    std::vector<NamedObject*> taken;
    for (NamedObject* o : W.Objects) {
      if (!isEvent(o)) continue;
      if (!hostlink::TakeSharedEvent(*o->Event_)) {
        for (NamedObject* t : taken) hostlink::SetSharedEvent(*t->Event_);
        return STATUS_PENDING;
      }
      taken.push_back(o);
    }
    bool abandoned = false;
    // Mutexes and semaphores change only under the lock, so what was found free above still is,
    // and this step can't fail halfway.
    for (NamedObject* o : W.Objects)
      if (!isEvent(o)) abandoned |= TakeLocked(*o, W.Caller);
    return abandoned ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0;
  }
  for (size_t i = 0; i < W.Objects.size(); ++i) {
    if (!canTake(W.Objects[i])) continue;
    if (W.Gone && W.Gone()) return STATUS_CANCELLED;
    if (isEvent(W.Objects[i])) {
      // A program may have taken the event since it was looked at. The search then goes on to the
      // next object instead of failing.
      if (hostlink::TakeSharedEvent(*W.Objects[i]->Event_)) return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
      continue;
    }
    const NTSTATUS base = TakeLocked(*W.Objects[i], W.Caller) ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0;
    // The lowest free index wins. An abandoned mutex at index 2 gives STATUS_ABANDONED_WAIT_0 + 2.
    return base + static_cast<NTSTATUS>(i);
  }
  return STATUS_PENDING;
}

void NamedObjects::SatisfyWaiters(std::unique_lock<std::mutex>& Held) {
  std::vector<std::pair<NamedWaiter*, NTSTATUS>> satisfied;
  for (auto it = Waiters_.begin(); it != Waiters_.end();) {
    // A waiter whose program is gone stays until its own thread sees that and ends the wait.
    const NTSTATUS s = TryTakeLocked(**it);
    if (s == STATUS_PENDING || s == STATUS_CANCELLED) {
      ++it;
      continue;
    }
    (*it)->Satisfied_ = true;
    CountHostWaiter(**it, -1);
    satisfied.emplace_back(*it, s);
    // Waits are tried in queue order, each against what the earlier ones left: a semaphore raised
    // by 1 satisfies the first wait on it alone, and the others stay queued.
    it = Waiters_.erase(it);
  }
  if (satisfied.empty()) return;
  Held.unlock();
  for (auto& [w, s] : satisfied) w->Answer(s);
  // The lock was free while the answers were sent, so the table may have changed. Callers
  // therefore do this as their last step.
  Held.lock();
  // Each waiter's thread stays in Wait until this, so the waiter outlives its answer.
  for (auto& [w, s] : satisfied) {
    w->Answered_ = true;
    w->Done_.notify_all();
  }
}

NTSTATUS NamedObjects::Wait(NamedWaiter& W, std::chrono::milliseconds Timeout, bool* Answered) {
  *Answered = false;
  if (W.Objects.empty()) return STATUS_INVALID_PARAMETER;
  // The deadline is fixed once, so being woken early doesn't lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  std::unique_lock<std::mutex> g(Lock_);
  if (Cut_) return STATUS_CANCELLED;
  NTSTATUS now = TryTakeLocked(W);
  if (now != STATUS_PENDING) return now;
  // Counted first, then looked at again: a program that set an event before it could see the
  // count has set it where this look sees it.
  CountHostWaiter(W, +1);
  now = TryTakeLocked(W);
  if (now != STATUS_PENDING) {
    CountHostWaiter(W, -1);
    return now;
  }
  Waiters_.push_back(&W);
  for (;;) {
    // Tested before Cut_ and the deadline: the objects have already been taken for this wait, so
    // reporting a timeout would lose them.
    if (W.Satisfied_) {
      // No deadline applies here, because the answering thread still uses W until Answered_ is
      // set.
      W.Done_.wait(g, [&] { return W.Answered_; });
      *Answered = true;
      return STATUS_SUCCESS;
    }
    if (Cut_ || std::chrono::steady_clock::now() >= deadline) {
      Waiters_.erase(std::find(Waiters_.begin(), Waiters_.end(), &W));
      CountHostWaiter(W, -1);
      return Cut_ ? STATUS_CANCELLED : STATUS_TIMEOUT;
    }
    W.Done_.wait_until(g, deadline);
  }
}

NTSTATUS NamedObjects::Wait(const std::vector<NamedObject*>& Objects, bool All, const ObjectOwner& Caller,
                            std::chrono::milliseconds Timeout) {
  NamedWaiter w;
  w.Objects = Objects;
  w.All = All;
  w.Caller = Caller;
  NTSTATUS given = STATUS_TIMEOUT;
  // The answer may come from another thread, which writes to this function's local variable. That
  // works because Wait doesn't return before the answer has been given.
  w.Answer = [&](NTSTATUS Status) { given = Status; };
  bool answered = false;
  const NTSTATUS s = Wait(w, Timeout, &answered);
  return answered ? given : s;
}

void NamedObjects::CountHostWaiter(const NamedWaiter& W, int Delta) {
  // A Delta of -1 becomes the largest uint32_t, and the addition wraps: a count of 3 goes to 2.
  for (NamedObject* o : W.Objects)
    if (o->Event_) std::atomic_ref<uint32_t>(o->Event_->HostWaiters).fetch_add(static_cast<uint32_t>(Delta));
}

template <typename Predicate>
void NamedObjects::AbandonOwnedBy(Predicate Ended) {
  std::unique_lock<std::mutex> g(Lock_);
  for (auto& [key, weak] : Names_) {
    std::shared_ptr<NamedObject> o = weak.lock();
    if (!o || o->Kind() != NamedObjectKind::Mutex || o->Recursion_ == 0 || !Ended(o->Owner_)) continue;
    // The mutex becomes free at once, however many times its owner had taken it. Waiters are
    // served only after the loop, since SatisfyWaiters lets go of the lock and Names_ could change
    // under the iteration.
    o->Recursion_ = 0;
    o->Abandoned_ = true;
  }
  SatisfyWaiters(g);
}

void NamedObjects::ProcessEnded(uint32_t ProcessId) {
  AbandonOwnedBy([&](const ObjectOwner& Owner) { return Owner.ProcessId == ProcessId; });
}

void NamedObjects::ThreadEnded(const ObjectOwner& Thread) {
  AbandonOwnedBy([&](const ObjectOwner& Owner) { return Owner == Thread; });
}

void NamedObjects::Cut() {
  std::lock_guard<std::mutex> g(Lock_);
  // Nothing here sets it back, so later waits are cancelled at once. Queued waits remove
  // themselves when they wake.
  Cut_ = true;
  for (NamedWaiter* w : Waiters_) w->Done_.notify_all();
}
