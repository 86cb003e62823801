// A routine and its context that the host or a test sets for the stand-in to call.
#pragma once
#include <nt/types.h>

#include <mutex>
#include <utility>

namespace nt {

template <typename Routine>
class HookSlot {
 public:
  void Set(Routine R, PVOID Context) {
    std::lock_guard<std::mutex> g(Lock_);
    Routine_ = R;
    Context_ = Context;
  }
  std::pair<Routine, PVOID> Get() {
    std::lock_guard<std::mutex> g(Lock_);
    return {Routine_, Context_};
  }

 private:
  std::mutex Lock_;
  Routine Routine_ = nullptr;
  PVOID Context_ = nullptr;
};

}  // namespace nt
