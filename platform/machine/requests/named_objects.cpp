#include "requests/named_objects.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kGlobalPrefix[] = "Global\\";
constexpr char kLocalPrefix[] = "Local\\";
constexpr size_t kMaxNameChars = 260;

// The table's key of a name seen from a session; empty when the name is not one.
std::string KeyOf(uint32_t SessionId, const std::string& Name) {
  auto starts = [&](const char* Prefix) { return Name.compare(0, std::strlen(Prefix), Prefix) == 0; };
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
  return scope + rest;
}

}  // namespace

NTSTATUS NamedObjects::Open(uint32_t SessionId, const std::string& Name, const NamedObjectSpec& Spec, bool OpenOnly,
                            const ObjectOwner& Caller, std::shared_ptr<NamedObject>* Object, bool* Existed,
                            const ObjectSecurity& Security) {
  const std::string key = KeyOf(SessionId, Name);
  if (key.empty()) return STATUS_OBJECT_NAME_INVALID;
  if (!OpenOnly && Spec.Kind == NamedObjectKind::Semaphore &&
      (Spec.Limit <= 0 || Spec.Count < 0 || Spec.Count > Spec.Limit))
    return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(Lock_);
  auto it = Names_.find(key);
  std::shared_ptr<NamedObject> o = it == Names_.end() ? nullptr : it->second.lock();
  *Existed = o != nullptr;
  if (o) {
    if (o->Kind() != Spec.Kind) return STATUS_OBJECT_TYPE_MISMATCH;
  } else {
    if (OpenOnly) return STATUS_OBJECT_NAME_NOT_FOUND;
    o = std::make_shared<NamedObject>(Spec, key, Security);
    o->EventSet_ = Spec.Kind == NamedObjectKind::Event && Spec.Signalled;
    o->Count_ = Spec.Count;
    if (Spec.Kind == NamedObjectKind::Mutex && Spec.Signalled) {
      o->Owner_ = Caller;
      o->Recursion_ = 1;
    }
    Names_[key] = o;
  }
  ++o->Users_;
  *Object = o;
  return STATUS_SUCCESS;
}

void NamedObjects::Release(const std::shared_ptr<NamedObject>& Object) {
  std::lock_guard<std::mutex> g(Lock_);
  if (--Object->Users_ == 0) Names_.erase(Object->Key_);
}

NTSTATUS NamedObjects::SetEvent(NamedObject& O) {
  if (O.Kind() != NamedObjectKind::Event) return STATUS_OBJECT_TYPE_MISMATCH;
  {
    std::lock_guard<std::mutex> g(Lock_);
    O.EventSet_ = true;
  }
  // Told once the lock is free, so that a woken waiter does not block again on it at once.
  Changed_.notify_all();
  return STATUS_SUCCESS;
}

NTSTATUS NamedObjects::ResetEvent(NamedObject& O) {
  if (O.Kind() != NamedObjectKind::Event) return STATUS_OBJECT_TYPE_MISMATCH;
  std::lock_guard<std::mutex> g(Lock_);
  O.EventSet_ = false;
  return STATUS_SUCCESS;
}

NTSTATUS NamedObjects::ReleaseMutex(NamedObject& O, const ObjectOwner& Caller) {
  if (O.Kind() != NamedObjectKind::Mutex) return STATUS_OBJECT_TYPE_MISMATCH;
  {
    std::lock_guard<std::mutex> g(Lock_);
    if (O.Recursion_ == 0 || !(O.Owner_ == Caller)) return STATUS_MUTANT_NOT_OWNED;
    if (--O.Recursion_ != 0) return STATUS_SUCCESS;
  }
  Changed_.notify_all();
  return STATUS_SUCCESS;
}

NTSTATUS NamedObjects::ReleaseSemaphore(NamedObject& O, LONG Count, LONG* Previous) {
  if (O.Kind() != NamedObjectKind::Semaphore) return STATUS_OBJECT_TYPE_MISMATCH;
  {
    std::lock_guard<std::mutex> g(Lock_);
    if (Count <= 0 || O.Count_ > O.Spec_.Limit - Count) return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    *Previous = O.Count_;
    O.Count_ += Count;
  }
  Changed_.notify_all();
  return STATUS_SUCCESS;
}

bool NamedObjects::CanTakeLocked(const NamedObject& O, const ObjectOwner& Caller) const {
  switch (O.Kind()) {
    case NamedObjectKind::Event: return O.EventSet_;
    case NamedObjectKind::Semaphore: return O.Count_ > 0;
    case NamedObjectKind::Mutex: return O.Recursion_ == 0 || O.Owner_ == Caller;
  }
  return false;
}

bool NamedObjects::TakeLocked(NamedObject& O, const ObjectOwner& Caller) {
  switch (O.Kind()) {
    case NamedObjectKind::Event:
      if (!O.Spec_.ManualReset) O.EventSet_ = false;
      return false;
    case NamedObjectKind::Semaphore:
      --O.Count_;
      return false;
    case NamedObjectKind::Mutex: {
      O.Owner_ = Caller;
      ++O.Recursion_;
      const bool abandoned = O.Abandoned_;
      O.Abandoned_ = false;
      return abandoned;
    }
  }
  return false;
}

NTSTATUS NamedObjects::Wait(const std::vector<NamedObject*>& Objects, bool All, const ObjectOwner& Caller,
                            std::chrono::milliseconds Timeout, const std::function<bool()>& Gone) {
  if (Objects.empty()) return STATUS_INVALID_PARAMETER;
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  std::unique_lock<std::mutex> g(Lock_);
  for (;;) {
    if (Cut_) return STATUS_CANCELLED;
    if (All) {
      if (std::all_of(Objects.begin(), Objects.end(), [&](NamedObject* o) { return CanTakeLocked(*o, Caller); })) {
        if (Gone && Gone()) return STATUS_CANCELLED;
        bool abandoned = false;
        for (NamedObject* o : Objects) abandoned |= TakeLocked(*o, Caller);
        return abandoned ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0;
      }
    } else {
      for (size_t i = 0; i < Objects.size(); ++i) {
        if (!CanTakeLocked(*Objects[i], Caller)) continue;
        if (Gone && Gone()) return STATUS_CANCELLED;
        const NTSTATUS base = TakeLocked(*Objects[i], Caller) ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0;
        return base + static_cast<NTSTATUS>(i);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return STATUS_TIMEOUT;
    Changed_.wait_until(g, deadline);
  }
}

template <typename Predicate>
void NamedObjects::AbandonOwnedBy(Predicate Ended) {
  std::lock_guard<std::mutex> g(Lock_);
  for (auto& [key, weak] : Names_) {
    std::shared_ptr<NamedObject> o = weak.lock();
    if (!o || o->Kind() != NamedObjectKind::Mutex || o->Recursion_ == 0 || !Ended(o->Owner_)) continue;
    o->Recursion_ = 0;
    o->Abandoned_ = true;
  }
  Changed_.notify_all();
}

void NamedObjects::ProcessEnded(uint32_t ProcessId) {
  AbandonOwnedBy([&](const ObjectOwner& Owner) { return Owner.ProcessId == ProcessId; });
}

void NamedObjects::ThreadEnded(const ObjectOwner& Thread) {
  AbandonOwnedBy([&](const ObjectOwner& Owner) { return Owner == Thread; });
}

void NamedObjects::Cut() {
  std::lock_guard<std::mutex> g(Lock_);
  Cut_ = true;
  Changed_.notify_all();
}
