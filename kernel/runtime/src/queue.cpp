// The runtime's message queue: three-word messages in write order, one blocked reader, timed
// reads. Nodes are recycled through one free list shared by all queues.
#include <runtime/memory.h>
#include <runtime/sync.h>

#include "queue_nodes.h"

// Passes messages from writers to a reader through a linked list of nodes per queue. A write
// appends at Tail and wakes the registered reader; a read takes from Head or registers itself and
// blocks. Blocking gives up the system lock, which is what lets a writer in, and the reader then
// looks at Head again. Nodes that were read go to the shared free list, from which later writes
// take them.
static QueueNode* nodeFreeList = nullptr;  // guarded by the system lock

void QueueReleaseFreeNodes() {
  while (QueueNode* n = nodeFreeList) {
    nodeFreeList = n->Next;
    Rtl::free(n);
  }
}

static ULONG LowTimer() { return static_cast<ULONG>(GetTimer()); }

static ULONG Remaining(ULONG Deadline) {
  // The signed difference survives a wrap of the 32-bit timer: deadline 5 at time 0xFFFFFFFB
  // leaves 10.
  LONG left = static_cast<LONG>(Deadline - LowTimer());
  return left > 0 ? static_cast<ULONG>(left) : 0;
}

ZEVRTL_API Queue* QueueAlloc() {
  auto* q = static_cast<Queue*>(Rtl::malloc(sizeof(Queue)));
  Semaphore* lock = SemAlloc();
  if (!q || !lock) {
    Rtl::free(q);
    SemFree(lock);
    return nullptr;
  }
  q->Tag = QUEUE_TAG;
  q->Head = nullptr;
  // Tail points to the link that the next write fills, so an empty queue needs no special case.
  q->Tail = &q->Head;
  q->Reader = nullptr;
  q->ReaderLock = lock;
  return q;
}

ZEVRTL_API VOID QueueFree(Queue* Q) {
  if (!Q) return;
  // Reads without waiting move the remaining nodes to the free list.
  while (QueueReadTimeout(Q, 0, 0, nullptr, nullptr, nullptr)) {
  }
  SemFree(Q->ReaderLock);
  Q->Tag = 0;
  Rtl::free(Q);
}

ZEVRTL_API ULONG QueueWrite(Queue* Q, ULONG_PTR Word1, ULONG_PTR Word2, ULONG_PTR Word3) {
  QueueNode* n = nodeFreeList;
  if (n) {
    nodeFreeList = n->Next;
  } else {
    n = static_cast<QueueNode*>(Rtl::malloc(sizeof(QueueNode)));
    if (!n) return 0;
  }
  n->Word1 = Word1;
  n->Word2 = Word2;
  n->Word3 = Word3;
  n->Next = nullptr;
  *Q->Tail = n;
  Q->Tail = &n->Next;
  if (SystemContext* r = Q->Reader) {
    // Cleared before the wake-up, so a second write before the reader runs does not unblock it
    // again.
    Q->Reader = nullptr;
    ThreadUnblock(r);
  }
  return 1;
}

ZEVRTL_API UCHAR QueueReadTimeout(Queue* Q, ULONG Flags, ULONG Milliseconds, PULONG_PTR Out1,
                                  PULONG_PTR Out2, PULONG_PTR Out3) {
  ULONG w = (Flags & QUEUE_WAIT) ? Milliseconds : 0;
  bool haveDeadline = false;
  ULONG deadline = 0;
  for (;;) {
    if (QueueNode* n = Q->Head) {
      if (Out1) *Out1 = n->Word1;
      if (Out2) *Out2 = n->Word2;
      if (Out3) *Out3 = n->Word3;
      if (!(Flags & QUEUE_PEEK)) {
        Q->Head = n->Next;
        // Tail pointed into the node just removed, which is about to be recycled.
        if (!Q->Head) Q->Tail = &Q->Head;
        n->Next = nodeFreeList;
        nodeFreeList = n;
      }
      return 1;
    }
    if (w == WAIT_FOREVER) {
      SemLock(Q->ReaderLock);
      // A message may have arrived while this thread waited for the reader lock; blocking then
      // could miss it.
      if (!Q->Head) {
        Q->Reader = ThreadActive();
        ThreadBlock(0);
      }
      SemUnlock(Q->ReaderLock);
      continue;
    }
    if (w == 0) return 0;
    if (!haveDeadline) {
      // Set once, so repeated waits share one time limit instead of starting it anew.
      deadline = LowTimer() + Milliseconds;
      haveDeadline = true;
    }
    w = Remaining(deadline);
    if (SemLockTimeout(Q->ReaderLock, w)) {
      if (!Q->Head) {
        Q->Reader = ThreadActive();
        // Time spent getting the reader lock counts against the limit.
        w = Remaining(deadline);
        UCHAR r = ThreadBlockTimeout(w);
        if (Q->Reader) {
          Q->Reader = nullptr;  // no writer came
        } else if (!r) {
          ThreadBlock(1);  // the writer's wake-up came after the time-out
        }
      }
      SemUnlock(Q->ReaderLock);
    }
    // Even at 0 the loop checks Head once more before it gives up.
    w = Remaining(deadline);
  }
}

ZEVRTL_API UCHAR QueueRead(Queue* Q, ULONG Flags, PULONG_PTR Out1, PULONG_PTR Out2, PULONG_PTR Out3) {
  return QueueReadTimeout(Q, Flags, WAIT_FOREVER, Out1, Out2, Out3);
}
