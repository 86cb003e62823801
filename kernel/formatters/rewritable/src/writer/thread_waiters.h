// Threads waiting, inside the system lock, for a condition another thread's work makes true.
#pragma once

#include <runtime/thread.h>

namespace udfm {

// Each waiter's entry lives on its own stack, so any number of threads can wait; WakeAll wakes
// them all and a wake-up that finds the condition false just waits again.
class ThreadWaiters {
 public:
  template <typename Condition>
  void WaitUntil(Condition Done) {
    Entry self{ThreadActive(), nullptr};
    while (!Done()) {
      self.Next = head_;
      head_ = &self;
      ThreadBlock(0);
      // Woken by something else than WakeAll: leave the list before looking again.
      for (Entry** w = &head_; *w; w = &(*w)->Next) {
        if (*w != &self) continue;
        *w = self.Next;
        break;
      }
    }
  }

  ULONG Count() const {
    ULONG n = 0;
    for (const Entry* w = head_; w; w = w->Next) n++;
    return n;
  }

  void WakeAll() {
    Entry* list = head_;
    head_ = nullptr;
    while (list) {
      Entry* next = list->Next;
      ThreadUnblock(list->Thread);
      list = next;
    }
  }

 private:
  struct Entry {
    SystemContext* Thread;
    Entry* Next;
  };
  Entry* head_ = nullptr;
};

}  // namespace udfm
