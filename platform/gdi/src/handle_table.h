// Handles of one kind: numbers counted up from a first value in steps of 4, never addresses, so
// that a stale or made-up handle is looked up and refused rather than followed. Callers hold
// the library's lock.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace gdi {

template <typename T>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t first) : next_(first) {}
  uintptr_t Add(std::shared_ptr<T> item) {
    uintptr_t handle = next_;
    next_ += 4;
    items_.emplace(handle, std::move(item));
    return handle;
  }
  std::shared_ptr<T> Find(uintptr_t handle) const {
    auto it = items_.find(handle);
    return it == items_.end() ? nullptr : it->second;
  }
  void Remove(uintptr_t handle) { items_.erase(handle); }
  template <typename Predicate>
  bool Any(Predicate predicate) const {
    for (const auto& [handle, item] : items_)
      if (predicate(*item)) return true;
    return false;
  }

 private:
  std::unordered_map<uintptr_t, std::shared_ptr<T>> items_;
  uintptr_t next_;
};

}  // namespace gdi
